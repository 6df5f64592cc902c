#!/usr/bin/env bash
# Installs the Debian package the way a user does, with apt, into a clean Debian 12 root made
# by debootstrap, and checks it there: lockwarden-cli --version, a self-decrypting executable
# made by the installed CLI and run, the window started offscreen. Then it removes and purges
# the package and checks that nothing of it is left: none of its files, no file named after
# it, and no mention of it in the MIME, desktop and icon caches or below /etc.
#
# It downloads Debian 12 and the package's dependencies (a few hundred MB) from the mirror
# this machine's apt uses, so it is run by hand, not by CI.
#
# usage: scripts/check-package-install.sh [BUILD_DIR]   (default build-release; run as root;
#                                                        the package is made first if missing)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-release}
case $build in /*) ;; *) build=$repo/$build ;; esac

fail() { echo "check-package-install: $*" >&2; exit 1; }
say() { echo "check-package-install: $*"; }

[ "$(id -u)" -eq 0 ] || fail "debootstrap, chroot and mount need root"

shopt -s nullglob
debs=("$build"/lockwarden_*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  make -C "$repo" --no-print-directory package BUILD_DIR="$build" >/dev/null
  debs=("$build"/lockwarden_*.deb)
fi
[ ${#debs[@]} -eq 1 ] || fail "expected one lockwarden_*.deb in $build, found ${#debs[@]}"
deb=${debs[0]}

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap \
    >/dev/null 2>&1 || fail "cannot install debootstrap"
fi

# The mirrors this machine's apt reads Debian 12 and its security updates from.
mirror_of() {
  apt-get indextargets --format '$(BASE_URI)' "Codename: $1" 'Created-By: Packages' |
    head -n 1 | sed "s#dists/$1/\$##"
}
mirror=$(mirror_of bookworm)
security=$(mirror_of bookworm-security)
[ -n "$mirror" ] || fail "this machine's apt has no source for Debian 12 (bookworm); run apt-get update"

work=$(mktemp -d /var/tmp/lockwarden-install.XXXXXX)
root=$work/root
cleanup() {
  for mount in "$root/dev" "$root/proc"; do
    if mountpoint -q "$mount"; then umount "$mount" || umount -l "$mount"; fi
  done
  # /dev of this machine is bound into the root while it runs: never delete through a mount.
  if findmnt -R -n -o TARGET "$root" >/dev/null 2>&1; then
    echo "check-package-install: $root still has mounts; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

start=$SECONDS
say "making a Debian 12 root (debootstrap --variant=minbase)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
# Nothing a package installs may start a service in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
say "root made in $((SECONDS - start)) s"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

mkdir -p "$root/tmp/package"
cp "$deb" "$root/tmp/package/"
package=/tmp/package/$(basename "$deb")
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update failed"; }
start=$SECONDS
in_root apt-get install -y -q "$package" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; fail "apt-get install of the package failed"; }
installed=$(grep -c '^Setting up ' "$work/apt.log" || true)
say "apt installed the package and $((installed - 1)) others in $((SECONDS - start)) s"
[ "$(in_root dpkg-query -W -f '${Status}' lockwarden)" = "install ok installed" ] ||
  fail "dpkg does not list lockwarden as installed"
in_root dpkg-query -L lockwarden >"$work/files"
# The triggers of the recommended packages made the MIME and desktop caches know our type and
# entry; the checks after the purge then prove they were taken out again.
[ -f "$root/usr/share/mime/application/x-lockwarden.xml" ] ||
  fail "the MIME cache has no application/x-lockwarden after the install"
grep -q '^application/x-lockwarden=lockwarden.desktop;' "$root/usr/share/applications/mimeinfo.cache" ||
  fail "the desktop cache does not offer lockwarden.desktop for application/x-lockwarden"

version=$(in_root lockwarden-cli --version)
[[ $version == "lockwarden-cli "* ]] || fail "lockwarden-cli --version printed '$version'"
say "$version"

# A self-decrypting executable made by the installed CLI, run in another folder.
in_root /bin/sh -euc '
  mkdir -p /tmp/try/maker /tmp/try/receiver
  head -c 200000 /dev/urandom > /tmp/try/maker/plans.bin
  printf "correct horse\n" > /tmp/try/password
  cd /tmp/try/maker
  lockwarden-cli sfx plans.bin -o plans.run --password-file /tmp/try/password > /dev/null
  mv plans.run /tmp/try/receiver/
  cd /tmp/try/receiver
  ./plans.run --text --password-file /tmp/try/password > /dev/null
  cmp /tmp/try/maker/plans.bin /tmp/try/receiver/plans.bin' ||
  fail "the self-decrypting executable made in the root did not give back the file"
say "self-decrypting executable made and run: the file came back whole"

# The window starts offscreen: the program folder it makes once its self-check has passed and
# the main window exists is the sign; it must still be running then, until we stop it.
install -d -m 700 "$root/tmp/try/run"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/try/home LANG=C.UTF-8 \
  LOCKWARDEN_HOME=/tmp/try/home/app XDG_RUNTIME_DIR=/tmp/try/run QT_QPA_PLATFORM=offscreen \
  lockwarden >"$work/window.log" 2>&1 &
window=$!
for _ in $(seq 600); do
  [ -d "$root/tmp/try/home/app/Settings" ] && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$window" 2>/dev/null; then
  status=0
  wait "$window" || status=$?
  fail "the window ended by itself with status $status: $(cat "$work/window.log")"
fi
[ -d "$root/tmp/try/home/app/Settings" ] || { kill "$window"; fail "the window did not start in 60 s"; }
kill "$window"
status=0
wait "$window" || status=$?
[ "$status" -eq 143 ] || fail "the window ended with status $status, not by our SIGTERM"
if grep -qi "error" "$work/window.log"; then fail "the window reported: $(cat "$work/window.log")"; fi
say "the window started offscreen and ran until stopped"
rm -rf "$root/tmp/try"

in_root apt-get remove -y -q lockwarden >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log" >&2; fail "apt-get remove failed"; }
[ ! -e "$root/usr/bin/lockwarden-cli" ] || fail "apt-get remove left /usr/bin/lockwarden-cli"
# apt no longer knows a package installed from a file once it is removed; dpkg purges it.
in_root dpkg --purge lockwarden >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log" >&2; fail "dpkg --purge failed"; }
rm -rf "$root/tmp/package"
status=$(in_root dpkg-query -W -f '${Status}' lockwarden 2>/dev/null || true)
case $status in ""|"unknown ok not-installed") ;; *) fail "dpkg still lists lockwarden: $status" ;; esac

# Every file of the package is gone; a folder may stay only while another package owns it.
left=()
while IFS= read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then
    continue
  fi
  left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
named=$(find "$root" -xdev \( -path "$root/proc" -o -path "$root/dev" -o -path "$root/var/log" \
          -o -path "$root/var/cache/apt" -o -path "$root/var/lib/apt/lists" \) -prune -o \
          -iname '*lockwarden*' -print | sed "s#^$root##")
[ -z "$named" ] || fail "files named after the package are left: $named"
caches=()
for place in etc usr/share/applications usr/share/mime usr/share/icons var/lib/dpkg/info; do
  [ -e "$root/$place" ] && caches+=("$root/$place")
done
mentions=$(grep -rla lockwarden "${caches[@]}" | sed "s#^$root##" || true)
[ -z "$mentions" ] || fail "still mentioned after purge: $mentions"
say "removed and purged: $(wc -l <"$work/files") paths of the package gone, no file named after it, no cache or /etc entry left"
