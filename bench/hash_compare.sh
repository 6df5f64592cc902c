#!/usr/bin/env bash
# The digest report of a large file: `lockwarden-cli hash` next to rhash computing the same
# seven digests, on the same file in the same run, with peak memory from GNU time.
# Usage: bash bench/hash_compare.sh BUILD_DIR
# HASH_SIZE_MIB (default 1024) sets the file size, COMPARE_ROUNDS (default 5, 1 to 15) how many
# interleaved runs each median takes.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
cli="$(cd "$1" && pwd)/src/cli/lockwarden-cli"
[ -x "$cli" ] || { echo "hash_compare.sh: $cli not found; build it first" >&2; exit 2; }
for tool in rhash /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "hash_compare.sh: $tool is missing (make deps)" >&2; exit 2; }
done
rounds="${COMPARE_ROUNDS:-5}"
size_mib="${HASH_SIZE_MIB:-1024}"
[[ "$rounds" =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] && [ "$rounds" -le 15 ] ||
  { echo "hash_compare.sh: COMPARE_ROUNDS must be 1 to 15" >&2; exit 2; }
[[ "$size_mib" =~ ^[0-9]+$ ]] && [ "$size_mib" -ge 1 ] ||
  { echo "hash_compare.sh: HASH_SIZE_MIB must be a positive number" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-hash.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"

rhash_args=(--sha256 --sha512 --sha1 --ripemd160 --md5 --md4 --crc32)

echo "== Machine =="
echo "cores: $(nproc)"
echo "cpu:   $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "rhash: $(rhash --version)"
echo "load:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >data.bin
cat data.bin >/dev/null  # both tools then read from a warm page cache

# Both must give the same seven values (the report shows CRC-32 low byte first).
ours=$("$cli" hash --quiet data.bin | tr -d '\r' | sed -n 's/^[A-Z0-9]*: //p' | tr 'A-F' 'a-f' | tr '\n' ' ')
theirs=$(rhash --printf='%{sha-256} %{sha-512} %{sha1} %{ripemd160} %{md5} %{md4} %{crc32}' data.bin)
crc=${theirs##* }
theirs="${theirs% *} ${crc:6:2}${crc:4:2}${crc:2:2}${crc:0:2} "
[ "$ours" = "$theirs" ] || { echo "FAIL: the digests differ" >&2; echo "$ours" >&2; echo "$theirs" >&2; exit 1; }

timings=timings
: >"$timings"
measure() {
  local label=$1; shift
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v l="$label" 'BEGIN { printf "%s %.6f\n", l, e - s }' >>"$timings"
}
median() {
  awk -v l="$1" '$1 == l { print $2 }' "$timings" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for ((i = 0; i < rounds; i++)); do
  if ((i % 2)); then
    measure rhash rhash "${rhash_args[@]}" data.bin
    measure lockwarden "$cli" hash --quiet data.bin
  else
    measure lockwarden "$cli" hash --quiet data.bin
    measure rhash rhash "${rhash_args[@]}" data.bin
  fi
done
ours_s=$(median lockwarden)
rhash_s=$(median rhash)

ours_kib=$(/usr/bin/time -f %M "$cli" hash --quiet data.bin 2>&1 >/dev/null | tail -n1)
rhash_kib=$(/usr/bin/time -f %M rhash "${rhash_args[@]}" data.bin 2>&1 >/dev/null | tail -n1)

echo "== Seven digests of a ${size_mib} MiB file (median of $rounds, warm cache) =="
awk -v o="$ours_s" -v r="$rhash_s" -v m="$size_mib" 'BEGIN {
  printf "lockwarden-cli hash   %7.2f s  %7.1f MiB/s\n", o, m / o
  printf "rhash (same digests)  %7.2f s  %7.1f MiB/s\n", r, m / r
  printf "ratio lockwarden/rhash %.2f\n", o / r }'
echo "peak memory: lockwarden-cli $((ours_kib / 1024)) MiB, rhash $((rhash_kib / 1024)) MiB"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
