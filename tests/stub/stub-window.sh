#!/usr/bin/env bash
# The self-decrypting program's own window, used as its receiver would: under a virtual X
# server the password is typed, Enter decrypts, the result lands beside the executable, Close
# and Quit end the program with exit 0. Then a wrong password: an error box, a window that
# does not say "Completed", none of the library's words, nothing written. Then a large payload
# stopped while it decrypts: nothing is left. Every wait is bounded, so a window that never
# shows fails the test instead of hanging it.
#   stub-window.sh LOCKWARDEN_CLI HOLD_WRITE_LIBRARY
set -euo pipefail
cli=$1
hold=$2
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

# A wrong password: the error box over a processing window titled for the error, none of the
# library's words on the program's output, and nothing new beside the executable.
rm "$work/sent/plans.txt"
(cd "$work/sent" && exec ./plans.exe >"$work/said" 2>&1) &
pid=$!
window "Lockwarden decrypt content" >/dev/null
xdotool type --delay 10 "not the password"
xdotool key Return
window "Error decrypting file" >/dev/null
xdotool key Return
window "Decryption error" >/dev/null
xdotool key Return
window "Lockwarden decrypt content" >/dev/null
xdotool key alt+q
ended 0
[ "$(ls "$work/sent")" = "plans.exe" ] || fail "files left beside the executable: $(ls "$work/sent")"
if grep -q -e 'StreamTransformationFilter' -e 'PKCS' "$work/said"; then
  fail "the library's words reached the recipient: $(cat "$work/said")"
fi

# A large payload stopped while it decrypts: its first chunk is held on its way to the disk
# (HOLD_WRITE_LIBRARY) while Cancel is pressed; once let go, the decryption stops at the next
# chunk, the window says so, and nothing of the file is left.
mkdir "$work/large"
head -c $((8 * 1024 * 1024)) /dev/urandom > "$work/large.bin"
LOCKWARDEN_PASSWORD=$password "$cli" sfx "$work/large.bin" -o "$work/large/large.exe" >/dev/null
(cd "$work/large" && LOCKWARDEN_HOLD_MARKER="$work/held" LD_PRELOAD="$hold" \
   ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
   exec ./large.exe >/dev/null) &
pid=$!
window "Lockwarden decrypt content" >/dev/null
xdotool type --delay 10 "$password"
xdotool key Return
for _ in $(seq 300); do [ -e "$work/held" ] && break; sleep 0.1; done
[ -e "$work/held" ] || fail "the decryption never wrote its first chunk"
window "Decrypting" >/dev/null
xdotool key alt+c
rm "$work/held"
window "Cancelled" >/dev/null
xdotool key Return
window "Lockwarden decrypt content" >/dev/null
xdotool key alt+q
ended 0
[ "$(ls -A "$work/large")" = "large.exe" ] ||
  fail "a stopped decryption left files: $(ls -A "$work/large")"
echo "stub-window: passed"
