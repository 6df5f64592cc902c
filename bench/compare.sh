#!/usr/bin/env bash
# Whole-process figures for lockwarden-cli next to the standard tools that do the same work:
# openssl enc for AES-256-CBC, shred for wiping, cp -r and openssl per file for a folder, GNU
# time for peak memory; and sealed files beside AES-256-CBC.
# Usage: bash bench/compare.sh BUILD_DIR   (about a minute on two cores when idle)
# COMPARE_ROUNDS (default 5, at most 15) sets how many interleaved runs each timing takes.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
if [ ! -x "$1/src/cli/lockwarden-cli" ]; then
  echo "compare.sh: $1/src/cli/lockwarden-cli not found; build it first (make build)" >&2
  exit 2
fi
# Absolute, because everything below runs inside the scratch folder.
cli="$(cd "$1" && pwd)/src/cli/lockwarden-cli"
for tool in openssl shred python3 cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (make deps)" >&2; exit 2; }
done

rounds="${COMPARE_ROUNDS:-5}"
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 1 ] || [ "$rounds" -gt 15 ]; then
  echo "compare.sh: COMPARE_ROUNDS must be 1 to 15" >&2
  exit 2
fi
wipe_rounds=$(( rounds < 3 ? rounds : 3 ))
size_mib=256

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-compare.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The key and IV lockwarden-cli derives from this password, computed independently so that
# openssl gets exactly the same cipher parameters.
export LOCKWARDEN_PASSWORD="lockwarden benchmark password"
read -r key iv < <(python3 -c '
import hashlib, os
block = hashlib.pbkdf2_hmac("sha512", os.environ["LOCKWARDEN_PASSWORD"].encode(), b"", 8000, 64)
print(block[:32].hex(), block[32:48].hex())')
[ ${#key} -eq 64 ] && [ ${#iv} -eq 32 ] || fail "could not derive the key and IV with python3"

echo "== Machine =="
echo "cores:   $(nproc)"
echo "cpu:     $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "openssl: $(openssl version)"
echo "kernel:  $(uname -r)"
echo "scratch: $(df --output=fstype "$work" | tail -n1) filesystem"
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# Seconds of wall-clock time of one command. Dirty pages of earlier runs are written out first
# (sync, untimed) so each run starts from the same state and pays only for its own writes; the
# page cache itself is kept warm.
timings=timings
: >"$timings"
measure() {
  local label=$1; shift
  sync
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v l="$label" \
    'BEGIN { printf "%s %.6f\n", l, e - s }' >>"$timings"
}

median() {
  awk -v l="$1" '$1 == l { print $2 }' "$timings" | sort -g |
    awk '{ v[NR] = $1 }
         END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# openssl_aes IN OUT [-d]: openssl with exactly the key and IV lockwarden-cli derives.
ossl_aes=(-aes-256-cbc -K "$key" -iv "$iv")
openssl_aes() {
  openssl enc "${@:3}" "${ossl_aes[@]}" -in "$1" -out "$2"
}
openssl_aes_sync() {
  openssl_aes "$@"
  sync "$2"
}
# --quiet: into a terminal the progress line would otherwise mix with the figures.
lw_aes=(-a aes --double-size --force --quiet)

# Runs the named steps once per round, starting each round one step further along, so that no
# tool always goes first or always follows the heaviest writer.
interleave() {
  local count=$1; shift
  local steps=("$@") n=$# r i
  for (( r = 0; r < count; r++ )); do
    for (( i = 0; i < n; i++ )); do
      "${steps[(r + i) % n]}"
    done
  done
}

row() {
  awk -v op="$1" -v tool="$2" -v s="$3" -v mib="$4" \
    'BEGIN { printf "%-8s %-36s %9.3f %9.1f\n", op, tool, s, mib / s }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

plain=plain.bin
head -c "$((size_mib << 20))" /dev/urandom >"$plain"

# Outputs are removed before each run so that no tool pays for replacing an existing file;
# replacing is timed on its own below, since lockwarden-cli then flushes the new file to the
# disk before it takes the old one's place.
enc_lw()   { rm -f lw.enc;   measure enc_lw "$cli" encrypt "$plain" -o lw.enc "${lw_aes[@]}"; }
enc_ossl() { rm -f ossl.enc; measure enc_ossl openssl_aes "$plain" ossl.enc; }
enc_sync() { rm -f sync.enc; measure enc_sync openssl_aes_sync "$plain" sync.enc; }
dec_lw()   { rm -f lw.dec;   measure dec_lw "$cli" decrypt lw.enc -o lw.dec "${lw_aes[@]}"; }
dec_ossl() { rm -f ossl.dec; measure dec_ossl openssl_aes lw.enc ossl.dec -d; }
dec_sync() { rm -f sync.dec; measure dec_sync openssl_aes_sync lw.enc sync.dec -d; }
enc_replace() { measure enc_replace "$cli" encrypt "$plain" -o lw.enc "${lw_aes[@]}"; }

echo "== AES-256-CBC, $size_mib MiB random file: median of $rounds interleaved runs, warm cache =="
interleave "$rounds" enc_lw enc_ossl enc_sync
cmp -s lw.enc ossl.enc && cmp -s lw.enc sync.enc ||
  fail "lockwarden-cli and openssl encrypted the same file with the same key and IV differently"
echo "encrypt: outputs identical"
rm -f ossl.enc sync.enc

interleave "$rounds" dec_lw dec_ossl dec_sync
interleave "$rounds" enc_replace
for out in lw ossl sync; do
  cmp -s "$out.dec" "$plain" || fail "$out.dec differs from the original"
done
echo "decrypt: outputs identical"
rm -f ./*.enc ./*.dec

printf '%-8s %-36s %9s %9s\n' operation tool seconds MiB/s
for op in enc dec; do
  name=$([ "$op" = enc ] && echo encrypt || echo decrypt)
  row "$name" "lockwarden-cli, new file" "$(median "${op}_lw")" "$size_mib"
  row "$name" "openssl enc" "$(median "${op}_ossl")" "$size_mib"
  row "$name" "openssl enc && sync FILE" "$(median "${op}_sync")" "$size_mib"
done
row encrypt "lockwarden-cli, replacing (fsync)" "$(median enc_replace)" "$size_mib"
echo "ratio lockwarden-cli / openssl (above 1: lockwarden-cli slower)"
for op in enc dec; do
  name=$([ "$op" = enc ] && echo encrypt || echo decrypt)
  echo "$name: vs openssl enc $(ratio "$(median "${op}_lw")" "$(median "${op}_ossl")")x"
done
echo "encrypt, replacing an existing file: vs openssl enc && sync" \
  "$(ratio "$(median enc_replace)" "$(median enc_sync)")x"
echo

# Sealed files beside AES-256 on the same file. The key derivation (Argon2id, about a second
# and 256 MiB by default, whatever the file) is timed apart: at the cheapest cost a reader
# accepts (8 MiB, one pass) it takes milliseconds, which leaves the stream; the default cost is
# timed on an empty file.
echo "== Sealed files, the same $size_mib MiB file: median of $rounds interleaved runs =="
cheap=(--kdf-memory 8 --kdf-passes 1)
: >empty.bin
enc_aes()    { rm -f aes.enc;    measure enc_aes "$cli" encrypt "$plain" -o aes.enc "${lw_aes[@]}"; }
enc_sealed() { rm -f sealed.enc; measure enc_sealed "$cli" encrypt --sealed "${cheap[@]}" "$plain" -o sealed.enc; }
enc_full()   { rm -f full.enc;   measure enc_full "$cli" encrypt --sealed "$plain" -o full.enc; }
kdf_only()   { rm -f empty.enc;  measure kdf_only "$cli" encrypt --sealed empty.bin -o empty.enc; }
dec_aes()    { rm -f aes.dec;    measure dec_aes "$cli" decrypt aes.enc -o aes.dec "${lw_aes[@]}"; }
dec_sealed() { rm -f sealed.dec; measure dec_sealed "$cli" decrypt sealed.enc -o sealed.dec; }
interleave "$rounds" enc_aes enc_sealed enc_full kdf_only
interleave "$rounds" dec_aes dec_sealed
cmp -s sealed.dec "$plain" || fail "the sealed file did not decrypt to the original"
cmp -s aes.dec "$plain" || fail "the AES file did not decrypt to the original"
echo "decrypt: outputs identical to the original"
printf '%-8s %-36s %9s %9s\n' operation tool seconds MiB/s
row encrypt "AES-256-CBC" "$(median enc_aes)" "$size_mib"
row encrypt "sealed, cheapest derivation" "$(median enc_sealed)" "$size_mib"
row encrypt "sealed, default derivation" "$(median enc_full)" "$size_mib"
row decrypt "AES-256-CBC" "$(median dec_aes)" "$size_mib"
row decrypt "sealed, cheapest derivation" "$(median dec_sealed)" "$size_mib"
printf '%-8s %-36s %9.3f\n' derive "default derivation (empty file)" "$(median kdf_only)"
echo "ratio sealed / AES-256, Argon2id aside: encrypt" \
  "$(ratio "$(median enc_sealed)" "$(median enc_aes)")x, decrypt" \
  "$(ratio "$(median dec_sealed)" "$(median dec_aes)")x"
echo "ratio sealed / AES-256, default derivation included: encrypt" \
  "$(ratio "$(median enc_full)" "$(median enc_aes)")x"
rm -f ./*.enc ./*.dec empty.bin "$plain"
echo

# Zeros are as good as random data here: the memory a streaming cipher needs does not depend
# on what it reads, and they cost nothing to make. GNU time runs programs, not shell functions,
# so openssl is spelled out.
echo "== Peak resident memory on a 1 GiB file (GNU time %M) =="
head -c 1G /dev/zero >big.bin
peak_mib() {
  /usr/bin/time -f %M -o peak "$@" >/dev/null
  awk '{ printf "%.1f", $1 / 1024 }' peak
}
peak_row() {
  printf '%-8s %-36s %9s\n' "$1" "$2" "$3"
}
peak_row operation tool "peak MiB"
peak_row encrypt lockwarden-cli "$(peak_mib "$cli" encrypt big.bin -o big.enc "${lw_aes[@]}")"
peak_row encrypt "openssl enc" "$(peak_mib openssl enc "${ossl_aes[@]}" -in big.bin -out ossl.enc)"
rm -f ossl.enc
peak_row decrypt lockwarden-cli "$(peak_mib "$cli" decrypt big.enc -o big.dec "${lw_aes[@]}")"
peak_row decrypt "openssl enc -d" \
  "$(peak_mib openssl enc -d "${ossl_aes[@]}" -in big.enc -out ossl.dec)"
cmp -s big.bin big.dec || fail "the 1 GiB file did not decrypt to itself"
rm -f big.enc big.dec ossl.dec
# Argon2id's memory (256 MiB by default) is the one thing a sealed file adds.
peak_row encrypt "lockwarden-cli --sealed" \
  "$(peak_mib "$cli" encrypt --sealed big.bin -o big.enc)"
peak_row decrypt "lockwarden-cli, sealed file" "$(peak_mib "$cli" decrypt big.enc -o big.dec)"
cmp -s big.bin big.dec || fail "the sealed 1 GiB file did not decrypt to itself"
rm -f big.*
echo

echo "== Secure wipe of a $size_mib MiB file: median of $wipe_rounds interleaved runs =="
head -c "$((size_mib << 20))" /dev/urandom >wipe-source.bin
# Each run gets a fresh copy; measure's sync puts the copy on the disk before the clock starts,
# so the wipe pays only for its own writes.
wipe_lw() {
  cp wipe-source.bin victim.bin
  measure wipe_lw "$cli" wipe victim.bin --yes
  [ ! -e victim.bin ] || fail "lockwarden-cli wipe left the file in place"
}
wipe_shred() {
  cp wipe-source.bin victim.bin
  measure wipe_shred shred -n1 -u victim.bin
  [ ! -e victim.bin ] || fail "shred left the file in place"
}
interleave "$wipe_rounds" wipe_lw wipe_shred
printf '%-8s %-36s %9s %9s\n' operation tool seconds MiB/s
row wipe "lockwarden-cli wipe --yes" "$(median wipe_lw)" "$size_mib"
row wipe "shred -n1 -u" "$(median wipe_shred)" "$size_mib"
echo "ratio lockwarden-cli / shred: $(ratio "$(median wipe_lw)" "$(median wipe_shred)")x"
echo

folder_files=2000
echo "== Folder of $folder_files files of 4 KiB, AES-256 =="
mkdir -p folder-src
for (( i = 0; i < folder_files; i++ )); do
  head -c 4096 /dev/urandom >"folder-src/file$i.txt"
done

# Against copying the same folder with cp -r: the least any tool that reads every file and
# writes a new one for it can do. Each run starts from a fresh copy (made and synced untimed).
folder_lw() {
  rm -rf folder-lw
  cp -r folder-src folder-lw
  measure folder_lw "$cli" folder encrypt folder-lw -a aes --double-size --quiet
  [ "$(find folder-lw -name '*.lwd' | wc -l)" -eq "$folder_files" ] ||
    fail "lockwarden-cli did not encrypt every file of the folder"
}
folder_cp() {
  rm -rf folder-cp
  measure folder_cp cp -r folder-src folder-cp
}
interleave "$rounds" folder_lw folder_cp
echo "median of $rounds interleaved runs:"
printf '%-8s %-36s %9s\n' operation tool seconds
printf '%-8s %-36s %9.3f\n' folder "lockwarden-cli folder encrypt" "$(median folder_lw)"
printf '%-8s %-36s %9.3f\n' folder "cp -r" "$(median folder_cp)"
echo "ratio lockwarden-cli / cp -r: $(ratio "$(median folder_lw)" "$(median folder_cp)")x"

# A folder batch derives its key once; a per-file tool pays the 8000-round derivation, and a
# process start, for every file. One run each: the per-file loop takes half a minute.
rm -rf folder-lw folder-cp
mkdir -p folder-ossl
cp -r folder-src folder-lw
cp folder-src/* folder-ossl/
folder_lw_once() { measure folder_lw_once "$cli" folder encrypt folder-lw -a aes --double-size --quiet; }
folder_ossl_loop() {
  local f
  for f in folder-ossl/*.txt; do
    openssl enc -aes-256-cbc -pbkdf2 -iter 8000 -pass env:LOCKWARDEN_PASSWORD -in "$f" -out "$f.enc"
  done
}
folder_ossl() { measure folder_ossl folder_ossl_loop; }
interleave 1 folder_lw_once folder_ossl
[ "$(find folder-lw -name '*.lwd' | wc -l)" -eq "$folder_files" ] ||
  fail "lockwarden-cli did not encrypt every file of the folder"
[ "$(find folder-ossl -name '*.enc' | wc -l)" -eq "$folder_files" ] ||
  fail "openssl did not encrypt every file of the folder"
printf '%-8s %-36s %9s\n' operation tool seconds
printf '%-8s %-36s %9.3f\n' folder "lockwarden-cli folder encrypt" "$(median folder_lw_once)"
printf '%-8s %-36s %9.3f\n' folder "openssl enc -pbkdf2, each file" "$(median folder_ossl)"
echo "speed-up of lockwarden-cli over openssl per file: $(ratio "$(median folder_ossl)" "$(median folder_lw_once)")x"
rm -rf folder-src folder-lw folder-ossl
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
