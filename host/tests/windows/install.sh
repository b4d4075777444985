#!/usr/bin/env bash
# The installer under Wine, as a user meets it: a passive install in a fresh
# prefix lays out the program, its Start-menu shortcut, the qor:// links and
# the entry among the user's programs, and starts qor; the installed program
# shows its tray icon and quits from its menu with 0; installing again over a
# running copy asks it to quit, lays the files out again and starts the new
# one; the uninstaller stops qor and leaves nothing behind. Run by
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

echo "installer: $(stat -c %s "$setup") bytes"
started=$(date +%s%N)
"$wine" "$setup" /passive >/dev/null 2>&1
code=$?
echo "passive install, start to end: $(( ($(date +%s%N) - started) / 1000000 )) ms"
check "a passive install ends with 0" '[[ $code -eq 0 ]]'
check "the program's folder holds qor-desktop.exe, vovi.exe, the engine's loader and the uninstaller" \
  '[[ -f $dir/qor-desktop.exe && -f $dir/vovi.exe && -f $dir/WebView2Loader.dll && -f $dir/uninstall.exe ]]'
check "the Start menu has its shortcut" '[[ -f $shortcut ]]'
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
quit_and_wait $host
check "and quits from its tray menu with 0" '[[ $ended == 0 ]]'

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

# The uninstaller stops the running qor and takes everything away.
"$wine" "$dir/uninstall.exe" /S >/dev/null 2>&1
check "uninstalling stops qor" 'wait_for 30 "! installed_running"'
check "and removes the program's folder" 'wait_for 30 "[[ ! -e $dir ]]"'
check "the shortcut is gone" '[[ ! -e $shortcut ]]'
check "the qor:// links are gone" '! reg_exists "$scheme"'
check "the entry among the user's programs is gone" '! reg_exists "$entry"'
check "vovi.exe is not left running" 'wait_for 10 "! pgrep -f \"vovi\\.exe\" >/dev/null"'

status=0
report install "$log" || status=1
rm -f "$log"
exit "$status"
