#!/usr/bin/env bash
# Whole-process figures for the steganography commands on a 6000 x 4000 picture:
#   - decoding the picture once (lockwarden-cli stego capacity, and ImageMagick for reference);
#   - searching it when it holds nothing (every start row, all six modes);
#   - hiding a 1 MiB file in it and finding it again.
# Wall-clock seconds and peak resident memory from GNU time, median of STEGO_ROUNDS runs.
# Usage: bash bench/stego.sh BUILD_DIR   (a few minutes on two cores)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/src/cli/lockwarden-cli" ]; then
  echo "usage: $0 BUILD_DIR (with src/cli/lockwarden-cli built)" >&2
  exit 2
fi
cli="$(cd "$1" && pwd)/src/cli/lockwarden-cli"
rounds="${STEGO_ROUNDS:-3}"
for tool in /usr/bin/python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "stego.sh: $tool is missing (make deps)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-stego.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
export LOCKWARDEN_PASSWORD="lockwarden benchmark password"

# A photograph-like picture: smooth gradients with grain, so the PNG is neither trivially
# small nor pure noise.
/usr/bin/python3 - <<'PY'
from PIL import Image, ImageChops
w, h = 6000, 4000
grain = Image.effect_noise((w, h), 24)
red = ImageChops.add(Image.linear_gradient("L").resize((w, h)), grain, 1.0, -96)
green = ImageChops.add(Image.radial_gradient("L").resize((w, h)), grain, 1.0, -96)
blue = ImageChops.add(Image.linear_gradient("L").rotate(90).resize((w, h)), grain, 1.0, -96)
Image.merge("RGB", (red, green, blue)).save("photo.png")
PY
head -c 1048576 /dev/urandom > secret.bin

# "seconds peak_KiB" of one run of the command.
measure() {
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt || {
    local code=$?
    # find exits 1 when nothing is hidden: that is the run we want to time.
    [ "$code" -eq 1 ] || { cat err.txt >&2; exit 1; }
  }
  cat time.txt
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() {
  local label="$1"; shift
  local times=() peaks=()
  for _ in $(seq "$rounds"); do
    read -r t m < <(measure "$@")
    times+=("$t"); peaks+=("$m")
  done
  printf '%-44s %8s s %10s KiB\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)"
}

echo "picture: 6000 x 4000, $(stat -c %s photo.png) bytes PNG; rounds: $rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
report "decode once (stego capacity)" "$cli" stego capacity photo.png
if command -v convert >/dev/null; then
  report "decode once (convert x.png ppm:/dev/null)" convert photo.png ppm:/dev/null
fi
report "search, nothing hidden (stego find)" "$cli" stego find photo.png
report "hide 1 MiB, 1 bit (stego hide)" "$cli" stego hide photo.png secret.bin -o out.png -f
mkdir extracted
report "find and extract 1 MiB (stego find --extract)" \
  "$cli" stego find out.png --extract -o extracted -f
cmp -s secret.bin extracted/secret.bin || { echo "FAIL: extracted file differs" >&2; exit 1; }
