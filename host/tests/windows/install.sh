#!/usr/bin/env bash
# The installer under Wine, as a user meets it: a passive install in a fresh
# prefix lays out the program, its Start-menu shortcut, the qor:// links and
# the entry among the user's programs, and starts qor; the installed program
# shows its tray icon and quits from its menu with 0; installing again over a
# running copy asks it to quit, lays the files out again and starts the new
# one; once paired, qor starts at sign-in, and an install over it keeps
# that; the uninstaller stops qor and leaves nothing behind. Run by
# scripts/test-windows inside xvfb-run, with WINEPREFIX and the Wine server
# already set up, before anything else has put qor in the prefix.
set -uo pipefail
setup=$1
wine=$2
here=$(dirname "$0")
# shellcheck source=host/tests/windows/wine_checks.sh
. "$here/wine_checks.sh"

local_app=$(win_folder LOCALAPPDATA)
dir_win="$local_app\\Programs\\qor"
dir=$(unix_path "$dir_win")
exe_win="$dir_win\\qor-desktop.exe"
shortcut=$(unix_path "$(win_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\qor.lnk")
scheme='HKCU\Software\Classes\qor'
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.qor.desktop.host'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
starts_at_sign_in() { [[ $(reg_value "$run_key" qor) == "\"$exe_win\" --at-sign-in" ]]; }
# The program run from the build folder earlier in this prefix (launch.sh)
# paired and took the start at sign-in for itself; a user installing qor
# has none of that.
"$wine" reg delete "$run_key" /v qor /f >/dev/null 2>&1
rm -f "$(unix_path "$(win_folder APPDATA)\\app.qor.desktop.host\\sign-in-start.json")"

echo "installer: $(stat -c %s "$setup") bytes"
started=$(date +%s%N)
"$wine" "$setup" /passive >/dev/null 2>&1
code=$?
echo "passive install, start to end: $(( ($(date +%s%N) - started) / 1000000 )) ms"
check "a passive install ends with 0" '[[ $code -eq 0 ]]'
check "the program's folder holds qor-desktop.exe, vovi.exe, the engine's loader and the uninstaller" \
  '[[ -f $dir/qor-desktop.exe && -f $dir/vovi.exe && -f $dir/WebView2Loader.dll && -f $dir/uninstall.exe ]]'
check "the Start menu has its shortcut" '[[ -f $shortcut ]]'
# The taskbar identity the program gives itself, in the shortcut's
# properties as UTF-16 text.
app_id_utf16=$(printf 'app.qor.desktop.host' | iconv -f utf-8 -t utf-16le | od -An -tx1 | tr -d ' \n')
if od -An -tx1 "$shortcut" | tr -d ' \n' | grep -q "$app_id_utf16"; then
  echo "ok: the shortcut carries the program's taskbar identity"
else
  echo "note: the shortcut carries no taskbar identity (this Wine's link object keeps no properties)"
fi
check "qor:// opens the installed program" \
  '[[ $(reg_value "$scheme\\shell\\open\\command") == "\"$exe_win\" \"%1\"" &&
     $(reg_value "$scheme") == "URL:app.qor.desktop.host protocol" &&
     $(reg_value "$scheme\\DefaultIcon") == "$exe_win,0" ]] && reg_has "$scheme" "URL Protocol"'
check "the user's programs list qor with its uninstaller" \
  '[[ $(reg_value "$entry" DisplayName) == qor && $(reg_value "$entry" UninstallString) == "\"$dir_win\\uninstall.exe\"" ]]'
check "the passive install starts qor, and its tray icon shows" 'wait_for 60 "installed_running && tray_shown"'

# The copy the installer started quits from its menu; then the test's own.
check "the started copy quits from its tray menu" quit_installed
log=$(mktemp)
QOR_LOG=debug "$wine" "$dir/qor-desktop.exe" >/dev/null 2>"$log" &
host=$!
check "the installed qor-desktop.exe shows its tray icon" 'wait_for 60 "tray_shown && grep -q \"the tray icon is in the notification area\" \"$log\""'
check "it starts the vovi.exe beside it" 'wait_for 30 "grep -q \"the host signed the hello\" \"$log\""'
# Paired, it starts with the user's session from then on. (The device
# may be paired already: the stand-in's credential outlives an uninstall,
# and then the copy the installer started has turned it on.)
"$wine" "$dir/qor-desktop.exe" "qor://pair?code=install-test" >/dev/null 2>&1
check "once paired, the Run value starts the installed program with the sign-in argument" 'wait_for 60 starts_at_sign_in'
quit_and_wait $host
check "and quits from its tray menu with 0" '[[ $ended == 0 ]]'

# Started from its Start-menu shortcut it has no standard error: the same
# lines go to a file of the user's own.
log_file=$(unix_path "$local_app\\app.qor.desktop.host\\logs\\qor.log")
QOR_LOG=debug "$wine" start /unix "$shortcut" >/dev/null 2>&1
check "started from the Start menu, it keeps its log in the local data folder" \
  'wait_for 60 "grep -q \"the tray icon is in the notification area\" \"$log_file\""'
check "that copy quits from its tray menu" quit_installed

# Installed again over a running copy: the running host is asked to quit.
QOR_LOG=debug "$wine" "$dir/qor-desktop.exe" >/dev/null 2>"$log" &
host=$!
wait_for 60 "grep -q \"the tray icon is in the notification area\" \"$log\""
rm -f "$shortcut" "$dir/uninstall.exe"
started=$(date +%s%N)
"$wine" "$setup" /passive >/dev/null 2>&1
code=$?
echo "passive install over a running copy, start to end: $(( ($(date +%s%N) - started) / 1000000 )) ms"
check "installing over a running copy ends with 0" '[[ $code -eq 0 ]]'
ended_code $host 20
check "the running copy was asked to quit and ended with 0" '[[ $ended == 0 ]]'
check "the files are laid out again" '[[ -f $shortcut && -f $dir/uninstall.exe && -f $dir/qor-desktop.exe ]]'
check "the new copy runs and shows its tray icon" 'wait_for 60 "installed_running && tray_shown"'
check "the install over it keeps the start at sign-in" starts_at_sign_in

# The engine's data for the host's own pages, as the running copy made it.
engine_data=$(unix_path "$local_app\\app.qor.desktop.host\\WebView2")
check "the host's own pages keep their engine data in its local folder" 'wait_for 10 "[[ -d \"$engine_data\" ]]"'
touch "$engine_data/standin-file" 2>/dev/null

# The uninstaller stops the running qor and takes everything away.
"$wine" "$dir/uninstall.exe" /S >/dev/null 2>&1
check "uninstalling stops qor" 'wait_for 30 "! installed_running"'
check "and removes the program's folder" 'wait_for 30 "[[ ! -e $dir ]]"'
check "the shortcut is gone" '[[ ! -e $shortcut ]]'
check "the qor:// links are gone" '! reg_exists "$scheme"'
check "the entry among the user's programs is gone" '! reg_exists "$entry"'
check "the start at sign-in is gone" '! reg_has "$run_key" qor'
check "so is the log" '[[ ! -e $log_file ]]'
check "the engine's data for qor's pages is gone" 'wait_for 30 "[[ ! -e \"$engine_data\" ]]"'
check "vovi.exe is not left running" 'wait_for 10 "! pgrep -f \"vovi\\.exe\" >/dev/null"'

status=0
report install "$log" || status=1
rm -f "$log"
exit "$status"
