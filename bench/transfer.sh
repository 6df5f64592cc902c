#!/usr/bin/env bash
# A 256 MiB file transfer between two lockwarden-cli processes on loopback, set beside the
# protocol's own bound measured in the same run: one 1024-byte block and its 2-byte reply per
# round trip, with no file or cipher (BM_TransferPingPong). Peak memory (RSS) of both sides
# from GNU time.
# Usage: bash bench/transfer.sh BUILD_DIR   (BUILD_DIR configured with -DLOCKWARDEN_BENCH=ON)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
cli="$build/src/cli/lockwarden-cli"
bench="$build/bench/lockwarden_bench"
for tool in "$cli" "$bench" /usr/bin/time cmp python3; do
  command -v "$tool" >/dev/null || { echo "transfer.sh: $tool is missing" >&2; exit 2; }
done
size_mib="${TRANSFER_MIB:-256}"

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-transfer.XXXXXX")
receiver=""
cleanup() {
  if [ -n "$receiver" ]; then kill -TERM "$receiver" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export LOCKWARDEN_HOME="$work/home" LOCKWARDEN_PASSWORD="transfer benchmark"
mkdir -p "$LOCKWARDEN_HOME"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/payload.bin"

echo "protocol bound: 1024-byte blocks, one round trip each (BM_TransferPingPong)"
"$bench" --benchmark_filter='^BM_TransferPingPong' --benchmark_min_time=3 \
  --benchmark_format=json > "$work/pingpong.json"
bound=$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(b["bytes_per_second"] / 1048576)' "$work/pingpong.json")

/usr/bin/time -f '%M' -o "$work/receiver.rss" \
  "$cli" transfer receive --port 0 --bind 127.0.0.1 > "$work/receiver.out" 2> "$work/receiver.err" &
timer=$!
for _ in $(seq 100); do
  grep -q 'Ctrl-C stops' "$work/receiver.err" 2>/dev/null && break
  sleep 0.1
done
receiver=$(ps -o pid= --ppid "$timer" | tr -d ' ')
port=$(sed -n 's/.*on port \([0-9]*\) .*/\1/p' "$work/receiver.err")
[ -n "$port" ] || { echo "transfer.sh: the receiver did not start" >&2; cat "$work/receiver.err" >&2; exit 1; }

start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/sender.rss" \
  "$cli" transfer send "$work/payload.bin" 127.0.0.1 --port "$port" > "$work/sender.out"
end=$(date +%s.%N)
for _ in $(seq 100); do
  grep -q 'Connection closed' "$work/receiver.out" && break
  sleep 0.1
done
kill -TERM "$receiver"
receiver=""
wait "$timer" || true
cmp "$work/payload.bin" "$LOCKWARDEN_HOME/Downloads/payload.bin"

python3 - "$size_mib" "$start" "$end" "$bound" "$(tail -1 "$work/sender.rss")" "$(tail -1 "$work/receiver.rss")" <<'PY'
import sys
mib, start, end, bound, sender_kib, receiver_kib = sys.argv[1:]
seconds = float(end) - float(start)
speed = float(mib) / seconds
print(f"transfer of {mib} MiB: {seconds:.2f} s, {speed:.1f} MiB/s")
print(f"protocol bound (ping-pong of 1024-byte blocks): {float(bound):.1f} MiB/s")
print(f"transfer / bound: {speed / float(bound):.2f}")
print(f"peak RSS: sender {int(sender_kib) / 1024:.1f} MiB, receiver {int(receiver_kib) / 1024:.1f} MiB")
PY
