# Helpers of the shell tests that drive qor under Wine: checks that count,
# waiting, the prefix's folders and registry, and the tray as xdotool sees
# it. Sourced; expects $wine.
passed=0
failed=0
check() {
  if eval "$2"; then
    passed=$((passed + 1)); echo "ok: $1"
  else
    failed=$((failed + 1)); echo "FAILED: $1"
  fi
}
# The run's end: the host's log when a check failed, then the count; fails
# when a check did. $1 names the run, $2 the log.
report() {
  if ((failed > 0)); then
    echo "--- the host's last log"; cat "$2"
  fi
  echo "windows $1: $passed passed, $failed failed"
  ((failed == 0))
}
# Waits up to $1 seconds for a condition.
wait_for() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do eval "$*" && return 0; sleep 0.2; done
  return 1
}

# Sets $ended to the exit code of a background process that should end
# within $2 seconds; one that does not is ended, and $ended is "running".
ended_code() {
  if ! wait_for "$2" "! kill -0 $1 2>/dev/null"; then
    kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; ended=running; return
  fi
  wait "$1"; ended=$?
}

# A folder of the prefix's user (LOCALAPPDATA, APPDATA) in Windows' form.
win_folder() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
win_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# A registry value's data ($2 the name, none for the default value).
reg_value() {
  local out
  if [[ $# -eq 1 ]]; then out=$("$wine" reg query "$1" /ve 2>/dev/null); else out=$("$wine" reg query "$1" /v "$2" 2>/dev/null); fi
  printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    \{0,1\}//p' | head -n 1
}
reg_has() { "$wine" reg query "$1" /v "$2" >/dev/null 2>&1; }
reg_exists() { "$wine" reg query "$1" >/dev/null 2>&1; }

# The program as the installer lays it out, running.
installed_running() { pgrep -f 'Programs.qor.qor-desktop\.exe' >/dev/null; }

tray() { xdotool search --name "Wine System Tray" 2>/dev/null | head -n 1; }
# Wine shows its tray window only while it holds an icon.
tray_shown() { [[ -n $(xdotool search --onlyvisible --name "Wine System Tray" 2>/dev/null) ]]; }
# The icon sits at the tray's left end; a window may cover the tray.
click_icon() {
  local t; t=$(tray)
  xdotool windowraise "$t"
  eval "$(xdotool getwindowgeometry --shell "$t")"
  xdotool mousemove $((X + 9)) $((Y + 9)) click "$1"
}
# Quits a host this test started from its menu and sets $ended to its exit
# code, trying the menu again when a click went astray (the tray's icon can
# move while another program's leaves it).
quit_and_wait() {
  for _ in 1 2 3; do
    quit_from_menu
    wait_for 10 "! kill -0 $1 2>/dev/null" && break
  done
  ended_code "$1" 1
}
# The same for the installed program that an installer started.
quit_installed() {
  for _ in 1 2 3; do
    quit_from_menu
    wait_for 10 "! installed_running" && return 0
  done
  return 1
}
# "Quit qor", the menu's last item.
quit_from_menu() {
  click_icon 3
  sleep 1
  xdotool key Up
  sleep 0.3
  xdotool key Return
}
