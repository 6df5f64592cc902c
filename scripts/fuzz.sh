#!/usr/bin/env bash
# `make fuzz`: builds every target of tests/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for FUZZ_SECONDS (default 60).
#
# New inputs that reach new code are kept in a cache folder (FUZZ_CACHE_DIR, default
# ~/.cache/lockwarden-fuzz/<target>), never in the tree; the committed corpus in
# tests/fuzz/corpus/<target> is read as seeds. A crash leaves its input in
# <build>/crashes/ and prints the one command that reproduces it. Exit 1 when any target found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cache=${FUZZ_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/lockwarden-fuzz}
only=${FUZZ_TARGETS:-}  # space-separated target names, e.g. "Unzip HexText"; default all

CC=clang-15 CXX=clang++-15 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLOCKWARDEN_FUZZ=ON -DLOCKWARDEN_GUI=OFF -DBUILD_TESTING=OFF -DLOCKWARDEN_BENCH=OFF -DLOCKWARDEN_STUB=OFF \
  -DLOCKWARDEN_SANITIZE=address,undefined -DLOCKWARDEN_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

mkdir -p "$build/crashes" "$build/logs"

# One target per core at a time: each is single-threaded, and the run's length is what CI pays.
fuzz_one() {
  local binary=$1 name=$2
  local log="$build/logs/$name.log"
  mkdir -p "$cache/$name"
  # Hangs count as findings: no input of ours may take seconds.
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$name-" "$cache/$name" "tests/fuzz/corpus/$name" \
       >"$log" 2>&1; then
    echo 0 >"$build/logs/$name.status"
  else
    echo 1 >"$build/logs/$name.status"
  fi
}

names=()
slots=$(nproc)
for binary in "$build"/tests/fuzz/*Fuzz; do
  name=$(basename "$binary" Fuzz)
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
  names+=("$name")
  rm -f "$build/logs/$name.status"
  echo "== $name: ${seconds} s"
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  fuzz_one "$binary" "$name" &
done
wait

failed=()
summary=()
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  if [ "$(cat "$build/logs/$name.status" 2>/dev/null)" != 0 ]; then
    failed+=("$name")
    echo "== $name found something:"
    tail -n 40 "$log"
    for artifact in "$build/crashes/$name-"*; do
      if [ -e "$artifact" ]; then echo "reproduce: $build/tests/fuzz/${name}Fuzz $artifact"; fi
    done
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1 || true)
  # A target that failed at once has no such lines; that must not end the summary.
  edges=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  rate=$(( ${execs:-0} / seconds ))
  summary+=("$(printf '%-22s %10s runs %8s/s %6s edges' "$name" "${execs:-?}" "$rate" "${edges:-?}")")
done

printf '%s\n' "" "fuzz summary (${seconds} s each):" "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
