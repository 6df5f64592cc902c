#!/usr/bin/env bash
# Takes the pictures of docs/images/: the main window (with a file named on the command line,
# so that the fields show what a user sees after opening one), the password manager, the
# steganography window with a picture loaded and the settings dialog, each on a virtual screen
# in a run of its own. The windows are opened the way a user opens them: from the menus, by
# keyboard.
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
program="$(realpath "$build_dir/src/app/lockwarden")"
images="$(pwd)/docs/images"
main_title="Lockwarden v3.0a"

# The program's settings, folders and sample files live in a folder of this run only; its name
# is fixed so that the pictures show the same paths every time.
work="${TMPDIR:-/tmp}/lockwarden-screenshot"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export LOCKWARDEN_HOME="$work/app" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/Documents" "$images"
echo "Quarterly figures" > "$work/Documents/Report.pdf"
# A picture for the steganography window: a colour gradient, like a photograph's sky.
convert -size 480x320 gradient:'#3a6ea5-#f4d58d' "$work/Documents/Holiday.png"

# shoot OUTPUT WINDOW_TITLE [KEYS...]: starts the program, presses KEYS in the main window
# ("type:TEXT" types TEXT, "wait:TITLE" waits for that window), waits for WINDOW_TITLE and
# takes its picture.
shoot() {
  xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24" bash -c '
    set -euo pipefail
    program="$1" file="$2" main="$3" output="$4" title="$5"
    shift 5
    wait_for() {
      # Up to 30 s for the window to be mapped, then a moment for it to be painted.
      for _ in $(seq 60); do
        xwininfo -name "$1" >/dev/null 2>&1 && break
        sleep 0.5
      done
      sleep 1
    }
    "$program" "$file" &
    pid=$!
    wait_for "$main"
    # No window manager runs here: the main window is given the keyboard directly.
    xdotool search --name "^$main\$" windowfocus --sync
    sleep 0.5
    for key in "$@"; do
      case "$key" in
        type:*) xdotool type --delay 20 "${key#type:}" ;;
        wait:*) wait_for "${key#wait:}" ;;
        *) xdotool key "$key" ;;
      esac
      sleep 0.3
    done
    wait_for "$title"
    import -window "$title" "$output"
    kill "$pid"
  ' _ "$program" "$work/Documents/Report.pdf" "$main_title" "$images/$1" "$2" "${@:3}"
  # Pictures in the manual stay small: 8-bit colour is plenty for a window.
  convert "$images/$1" -colors 256 PNG8:"$images/$1"
  echo "Wrote docs/images/$1"
}

shoot main-window.png "$main_title"
shoot settings.png "Lockwarden settings" alt+o Return
shoot passwords-manager.png "Passwords Manager" \
  alt+t Down Down Down Down Down Return
shoot steganography.png "Steganography - Hide a file inside an image" \
  alt+t Return "wait:Steganography - Hide a file inside an image" space \
  "wait:Select image file" ctrl+a "type:$work/Documents/Holiday.png" Return
