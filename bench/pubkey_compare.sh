#!/usr/bin/env bash
# Whole-process figures of the public-key commands:
#  - a 1 GiB file encrypted to a 2048-bit public key (encrypt --to) next to the plain AES-256
#    file encryption of the same file: time and peak resident memory;
#  - RSA-4096 key generation (keygen) next to openssl genrsa 4096.
# Usage: bash bench/pubkey_compare.sh BUILD_DIR
# PUBKEY_ROUNDS (default 5, 1 to 15) sets the runs per figure; each figure is their median.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/src/cli/lockwarden-cli" ]; then
  echo "usage: $0 BUILD_DIR (with src/cli/lockwarden-cli built)" >&2
  exit 2
fi
cli="$(cd "$1" && pwd)/src/cli/lockwarden-cli"
for tool in openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "pubkey_compare.sh: $tool is missing" >&2; exit 2; }
done
rounds="${PUBKEY_ROUNDS:-5}"
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 1 ] || [ "$rounds" -gt 15 ]; then
  echo "pubkey_compare.sh: PUBKEY_ROUNDS must be 1 to 15" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-pubkey.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
export LOCKWARDEN_HOME="$work/home"
export LOCKWARDEN_PASSWORD="lockwarden benchmark password"
mkdir -p "$LOCKWARDEN_HOME"

echo "cores: $(nproc)  load: $(cut -d' ' -f1-3 /proc/loadavg)  $(openssl version)"

# label command...: one run's wall seconds and peak resident KiB appended to runs.txt.
: >runs.txt
run() {
  local label=$1; shift
  sync
  /usr/bin/time -f "$label %e %M" -a -o runs.txt "$@" >/dev/null
}
# label column: the median of that column over the label's runs.
median() {
  awk -v l="$1" -v c="$2" '$1 == l { print $c }' runs.txt | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

"$cli" keygen --owner Bench --bits 2048 >/dev/null
kpub="$LOCKWARDEN_HOME/RSA_keys/Bench_2048.kpub"
kpriv="$LOCKWARDEN_HOME/RSA_keys/Bench_2048.kpriv"
head -c $((1 << 30)) /dev/urandom >plain.bin

# Each output is removed before the other command runs: a 1 GiB result left in the page cache
# makes the next run pay for reclaiming it, which showed as system time on whichever ran second.
for (( r = 0; r < rounds; r++ )); do
  rm -f plain.lwd hybrid.lwd
  run plain "$cli" encrypt plain.bin -o plain.lwd -a aes --double-size
  rm -f plain.lwd
  run hybrid "$cli" encrypt plain.bin -o hybrid.lwd -a aes --double-size --to "$kpub"
done
# The hybrid file must still be whole: decrypt it once and compare.
run hybrid_decrypt "$cli" decrypt hybrid.lwd -o back.bin -a aes --double-size --key "$kpriv"
cmp -s plain.bin back.bin || { echo "FAIL: the hybrid file did not decrypt to the input" >&2; exit 1; }
rm -f back.bin plain.bin plain.lwd hybrid.lwd

for (( r = 0; r < rounds; r++ )); do
  run keygen "$cli" keygen --owner Bench4096 --bits 4096 --force
  run genrsa openssl genrsa -out genrsa.pem 4096
done

printf '\n1 GiB file, AES-256 (median of %d)        seconds  peak RSS KiB\n' "$rounds"
printf '  %-38s %8s %12s\n' "encrypt (password)" "$(median plain 2)" "$(median plain 3)"
printf '  %-38s %8s %12s\n' "encrypt --to 2048-bit key" "$(median hybrid 2)" "$(median hybrid 3)"
printf '  %-38s %8s %12s\n' "decrypt --key (one run)" "$(median hybrid_decrypt 2)" \
  "$(median hybrid_decrypt 3)"
awk -v h="$(median hybrid 2)" -v p="$(median plain 2)" \
  'BEGIN { printf "  hybrid / plain time: %.2f\n", h / p }'
printf '\nRSA-4096 key generation (median of %d)   seconds\n' "$rounds"
printf '  %-38s %8s\n' "lockwarden-cli keygen --bits 4096" "$(median keygen 2)"
printf '  %-38s %8s\n' "openssl genrsa 4096" "$(median genrsa 2)"
awk -v k="$(median keygen 2)" -v o="$(median genrsa 2)" \
  'BEGIN { printf "  keygen / genrsa: %.2f\n", k / o }'
