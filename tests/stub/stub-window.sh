#!/usr/bin/env bash
# The self-decrypting program's own window, used as its receiver would: under a virtual X
# server the password is typed, Enter decrypts, the result lands beside the executable, Close
# and Quit end the program with exit 0. Then a wrong password: an error box, nothing written.
# Every wait is bounded, so a window that never shows fails the test instead of hanging it.
#   stub-window.sh LOCKWARDEN_CLI
set -euo pipefail
cli=$1
password='sent separately'
work=$(mktemp -d)
xpid= pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "stub-window: $*" >&2; exit 1; }

head -c 70000 /dev/urandom > "$work/plans.txt"
cp "$work/plans.txt" "$work/expected"
mkdir "$work/sent"
LOCKWARDEN_PASSWORD=$password "$cli" sfx "$work/plans.txt" -o "$work/sent/plans.exe" >/dev/null
rm "$work/plans.txt"

# A display number nobody uses; the server is ready once its socket is there.
for n in $(seq 120 180); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=$n; break; }
done
[ -n "${display:-}" ] || fail "no free display number"
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X$display" ] || fail "the virtual X server did not start"
export DISPLAY=":$display"

# The titles of the visible windows, for a wait that failed.
shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    printf "'%s' " "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}
# Waits for a visible window titled exactly $1 and gives it the keyboard.
window() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) ||
    fail "no window '$1'; visible: $(shown)"
  xdotool windowfocus --sync "$id"
  echo "$id"
}
# Waits, bounded, for the program to end and checks its exit code.
ended() {
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" -eq "$1" ] || fail "exit code $code, expected $1"
}

# The right password: the processing window ("Completed" once done) closes with its Return
# button, and the password window stays for another try until Quit.
(cd "$work/sent" && exec ./plans.exe >/dev/null) &
pid=$!
window "Lockwarden decrypt content" >/dev/null
xdotool type --delay 10 "$password"
xdotool key Return
for _ in $(seq 300); do [ -f "$work/sent/plans.txt" ] && break; sleep 0.1; done
[ -f "$work/sent/plans.txt" ] || fail "no decrypted file"
window "Completed" >/dev/null
xdotool key Return
window "Lockwarden decrypt content" >/dev/null
xdotool key alt+q
ended 0
cmp -s "$work/expected" "$work/sent/plans.txt" || fail "the decrypted file differs"

# A wrong password: the error box, then the processing window, and nothing new beside the
# executable.
rm "$work/sent/plans.txt"
(cd "$work/sent" && exec ./plans.exe >/dev/null) &
pid=$!
window "Lockwarden decrypt content" >/dev/null
xdotool type --delay 10 "not the password"
xdotool key Return
window "Error decrypting file" >/dev/null
xdotool key Return
window "Completed" >/dev/null
xdotool key Return
window "Lockwarden decrypt content" >/dev/null
xdotool key alt+q
ended 0
[ "$(ls "$work/sent")" = "plans.exe" ] || fail "files left beside the executable: $(ls "$work/sent")"
echo "stub-window: passed"
