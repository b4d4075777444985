#!/usr/bin/env bash
# The whole Windows program under Wine on a virtual display, as a user meets
# it: qor-desktop.exe starts vovi.exe beside it and shows its tray icon; a
# left click shows the sheet inside the screen; a second launch with a
# pairing link hands it over and ends; "Open qor's browser" starts the
# panel's browser, which does not run before; "Quit qor" from the tray's
# menu ends the host with 0 and vovi with it. The engine is the tests'
# stand-in runtime, which logs the environments (the engine's browser
# processes) it makes and ends. Run by scripts/test-windows inside
# xvfb-run, with WINEPREFIX and the Wine server already set up.
set -uo pipefail
bin=$1
wine=$2
log=$(mktemp)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=host/tests/windows/wine_checks.sh
. "$here/wine_checks.sh"
# This program's vovi, as Wine names it (other Wine programs may run a vovi too).
program_dir="Z:$(cd "$bin" && pwd | tr / '\\')"
vovi_running() {
  local p
  for p in $(pgrep -f 'vovi[.]exe'); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -qF "$program_dir\\vovi.exe" && return 0
  done
  return 1
}

engines=$(mktemp)
standin=$(cd "$bin/../host/tests/windows/standin-runtime" && pwd)
export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(win_path "$standin")
export QOR_STANDIN_LOG
QOR_STANDIN_LOG=$(win_path "$engines")
# The engine's browser processes running: made and not yet ended.
engines_running() { echo $(( $(grep -c ' made ' "$engines") - $(grep -c ' ended$' "$engines") )); }
panel_engine() { grep -q ' made .*remote-debugging-port' "$engines"; }

started=$(date +%s%N)
QOR_LOG=debug "$wine" "$bin/qor-desktop.exe" >/dev/null 2>"$log" &
host=$!
check "the tray shows an icon" 'wait_for 60 "grep -q \"the tray icon is in the notification area\" \"$log\" && [[ -n \$(tray) ]]"'
echo "start to tray icon: $(( ($(date +%s%N) - started) / 1000000 )) ms"
check "vovi.exe beside it is started and answers" 'wait_for 30 "grep -q \"the host signed the hello\" \"$log\" && vovi_running"'
check "the engine starts for the host's own pages" 'wait_for 20 "grep -q \" made .*WebView2 scheme qor-app\" \"$engines\""'
sleep 2
echo "engine environments at rest: $(engines_running)"
check "at rest the panel's browser, with its debugging endpoint, does not run" '! panel_engine'

click_icon 1
sheet_geometry() {
  xwininfo -root -tree | awk '/"qor": \("qor-desktop.exe"/ && $0 ~ /426x662|42[0-9]x6[4-9][0-9]/ {print; exit}'
}
check "a left click shows the 420 x 640 sheet" 'wait_for 10 "[[ -n \$(sheet_geometry) ]]"'
check "the sheet lies inside the screen" '[[ $(sheet_geometry) =~ \+([0-9]+)\+([0-9]+)[[:space:]] ]]'

handed=$(date +%s%N)
"$wine" "$bin/qor-desktop.exe" "qor://pair?code=launch-test" >/dev/null 2>&1
second=$?
# A launch that only hands its link over: Wine's own cost of starting a program, near enough.
echo "a second launch, start to end: $(( ($(date +%s%N) - handed) / 1000000 )) ms"
check "a second launch hands its pairing link over and ends with 0" '[[ $second -eq 0 ]]'
check "the pairing link reaches vovi" 'wait_for 10 "grep -q \"received deeplink\" \"$log\""'

# "Open qor's browser", three items up from the menu's end.
open_browser_from_menu() {
  click_icon 3
  sleep 1
  xdotool key Up Up Up
  sleep 0.3
  xdotool key Return
}
for _ in 1 2 3; do
  open_browser_from_menu
  wait_for 10 panel_engine && break
done
check "\"Open qor's browser\" starts the panel's browser" 'panel_engine'
echo "engine environments with the panel open: $(engines_running)"

quit_and_wait "$host"
check "Quit qor ends the host with 0" '[[ $ended == 0 ]]'
check "and vovi with it" 'wait_for 10 "! vovi_running"'
status=0
report launch "$log" || status=1
rm -f "$log" "$engines"
exit "$status"
