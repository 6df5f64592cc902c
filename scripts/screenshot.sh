#!/usr/bin/env bash
# Takes docs/images/main-window.png: the main window on a virtual screen, with a file named on
# the command line so that the fields show what a user sees after opening one.
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
program="$(realpath "$build_dir/src/app/lockwarden")"
output="docs/images/main-window.png"
title="Lockwarden v3.0a"

# The program's settings, folders and sample file live in a folder of this run only; its name
# is fixed so that the picture shows the same path every time.
work="${TMPDIR:-/tmp}/lockwarden-screenshot"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export LOCKWARDEN_HOME="$work/app" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/Documents"
echo "Quarterly figures" > "$work/Documents/Report.pdf"
mkdir -p "$(dirname "$output")"

xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24" \
  bash -c '
    program="$1" title="$2" output="$3" file="$4"
    "$program" "$file" &
    pid=$!
    # Up to 30 s for the window to be mapped, then a moment for it to be painted.
    for _ in $(seq 60); do
      xwininfo -name "$title" >/dev/null 2>&1 && break
      sleep 0.5
    done
    sleep 1
    import -window "$title" "$output"
    kill "$pid"
  ' _ "$program" "$title" "$output" "$work/Documents/Report.pdf"

echo "Wrote $output"
