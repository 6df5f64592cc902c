#!/usr/bin/env bash
# Checks ELF files for what Debian's hardening flags leave in them, with readelf alone:
# RELRO and BIND_NOW, a stack that is not executable, the stack protector (a call to
# __stack_chk_fail), position independence for programs, and fortified libc calls where the
# file calls a function that has a checked form. Prints one line per file and fault.
#
# usage: scripts/check-hardening.sh FORTIFIABLE ROOT FILE...
#   FORTIFIABLE  the names of the libc functions that have a __NAME_chk form, one a line
#   ROOT         the folder the FILEs are relative to
set -euo pipefail

fortifiable=$1
root=$2
shift 2
faults=0
fault() { echo "check-hardening: /$1: $2" >&2; faults=$((faults + 1)); }

for file in "$@"; do
  elf=$root/$file
  before=$faults
  [ -f "$elf" ] || { fault "$file" "missing"; continue; }
  header=$(readelf -hW "$elf")
  segments=$(readelf -lW "$elf")
  dynamic=$(readelf -dW "$elf")
  imports=$(readelf --dyn-syms -W "$elf" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)

  grep -q ' GNU_RELRO ' <<<"$segments" || fault "$file" "no RELRO segment (-Wl,-z,relro)"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fault "$file" "no BIND_NOW (-Wl,-z,now)"
  stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$segments")
  [ -n "$stack" ] || fault "$file" "no GNU_STACK segment: the stack would be executable"
  case $stack in *E*) fault "$file" "executable stack" ;; esac
  grep -qx '__stack_chk_fail' <<<"$imports" || fault "$file" "no stack protector (-fstack-protector-strong)"
  if grep -q 'Type: *EXEC' <<<"$header"; then
    fault "$file" "not position-independent (-fPIE -pie)"
  elif ! grep -q 'Type: *DYN' <<<"$header"; then
    fault "$file" "neither a program nor a shared object"
  fi
  case $file in
    *.so) ;;
    *) grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" || fault "$file" "a program without the PIE flag (-pie)" ;;
  esac
  checked=$(grep -E '^__.*_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' || true)
  unchecked=$(grep -Fxf <(printf '%s\n' "$fortifiable") <<<"$imports" || true)
  if [ -n "$unchecked" ] && [ -z "$checked" ]; then
    fault "$file" "calls $(tr '\n' ' ' <<<"$unchecked")but no checked function (-D_FORTIFY_SOURCE=2 with -O)"
  fi
  [ "$faults" -ne "$before" ] || echo "check-hardening: /$file: hardened${checked:+ (fortified: $(wc -l <<<"$checked") checked calls)}"
done
[ "$faults" -eq 0 ]
