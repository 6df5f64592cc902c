#!/usr/bin/env bash
# Checks the self-decrypting program where the receiver runs it: installs BUILD_DIR into a
# scratch prefix, strips the installed lockwarden-cli as a package would, makes a
# self-decrypting executable of a 1 KiB file, and decrypts it inside a chroot that holds only
# the C library's loader, libc and libm (and /proc); then the same with a sealed payload. Also fills a small disk to check that a
# full disk is reported as such. Prints the executable's size and its ldd.
#
#   scripts/check-stub-chroot.sh BUILD_DIR
#
# Needs root (chroot, mount); without it the check is skipped with a message.
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "check-stub-chroot: skipped, chroot and mount need root"
  exit 0
fi

# Found before the environment is emptied for the run inside.
chroot=$(command -v chroot || echo /usr/sbin/chroot)
work=$(mktemp -d)
root="$work/root"
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  mountpoint -q "$work/full" && umount "$work/full"
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cli="$work/prefix/bin/lockwarden-cli"
strip "$cli"

head -c 1024 /dev/urandom >"$work/one.bin"
printf 'receiver password\n' >"$work/password"
LOCKWARDEN_PASSWORD='receiver password' "$cli" sfx "$work/one.bin" -o "$work/one.exe"
size=$(stat -c %s "$work/one.exe")
echo "self-decrypting executable of a 1 KiB file: $size bytes"
if [ "$size" -ge $((3 * 1024 * 1024)) ]; then
  echo "check-stub-chroot: FAILED, the executable is not under 3 MiB" >&2
  exit 1
fi
echo "ldd of the executable:"
ldd "$work/one.exe" | sed 's/ (0x[0-9a-f]*)//; s/^/  /'

# The root: the loader, libc and libm, copied from where this system keeps them.
mkdir -p "$root/proc" "$root/sfx"
for library in $(ldd "$work/one.exe" | grep -o '/[^ ]*'); do
  case "$(basename "$library")" in
    ld-linux*|libc.so.*|libm.so.*) ;;
    *) echo "check-stub-chroot: FAILED, the executable needs $library" >&2; exit 1 ;;
  esac
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
mount -t proc proc "$root/proc"
cp "$work/one.exe" "$root/sfx/one.exe"
if ! env -i PATH=/ "$chroot" "$root" /sfx/one.exe --text <"$work/password"; then
  echo "check-stub-chroot: FAILED, the executable did not decrypt inside the chroot" >&2
  exit 1
fi
cmp "$root/sfx/one.bin" "$work/one.bin"
echo "chroot with only the C library: decrypted, contents identical"

# A sealed payload: libsodium is linked in, and starts without /dev or anything else there.
LOCKWARDEN_PASSWORD='receiver password' "$cli" sfx --sealed "$work/one.bin" -o "$work/sealed.exe"
rm "$root/sfx/one.bin"
cp "$work/sealed.exe" "$root/sfx/sealed.exe"
if ! env -i PATH=/ "$chroot" "$root" /sfx/sealed.exe --text <"$work/password"; then
  echo "check-stub-chroot: FAILED, the sealed executable did not decrypt inside the chroot" >&2
  exit 1
fi
cmp "$root/sfx/one.bin" "$work/one.bin"
echo "chroot with only the C library: sealed payload decrypted, contents identical"

# A full disk: the file that cannot be written is reported as such, not as a wrong password,
# and nothing half-written stays.
head -c $((1024 * 1024)) /dev/urandom >"$work/big.bin"
LOCKWARDEN_PASSWORD='receiver password' "$cli" sfx "$work/big.bin" -o "$work/big.exe"
mkdir "$work/full"
mount -t tmpfs -o size=$(( $(stat -c %s "$work/big.exe") + 256 * 1024 )) tmpfs "$work/full"
cp "$work/big.exe" "$work/full/"
status=0
env -u DISPLAY "$work/full/big.exe" <"$work/password" 2>"$work/full.err" || status=$?
if [ "$status" -ne 3 ] || ! grep -q 'could not be written' "$work/full.err" ||
   [ "$(ls -A "$work/full")" != "big.exe" ]; then
  echo "check-stub-chroot: FAILED, a full disk was not reported as such (status $status)" >&2
  cat "$work/full.err" >&2
  exit 1
fi
echo "full disk: reported as \"$(head -n 3 "$work/full.err" | tr '\n' ' ')\""
