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
failed=()
summary=()
for binary in "$build"/tests/fuzz/*Fuzz; do
  name=$(basename "$binary" Fuzz)
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
  mkdir -p "$cache/$name"
  log="$build/logs/$name.log"
  echo "== $name: ${seconds} s"
  # Hangs count as findings: no input of ours may take seconds.
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$name-" "$cache/$name" "tests/fuzz/corpus/$name" \
       >"$log" 2>&1; then
    :
  else
    failed+=("$name")
    tail -n 40 "$log"
    for artifact in "$build/crashes/$name-"*; do
      [ -e "$artifact" ] && echo "reproduce: $binary $artifact"
    done
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  edges=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  rate=$(( ${execs:-0} / seconds ))
  summary+=("$(printf '%-22s %10s runs %8s/s %6s edges' "$name" "${execs:-?}" "$rate" "${edges:-?}")")
done

printf '%s\n' "" "fuzz summary (${seconds} s each):" "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
