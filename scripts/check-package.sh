#!/usr/bin/env bash
# Checks the Debian package as Debian and a user would get it: lintian must report no error and
# no warning; then it unpacks the package into a temporary root, runs the installed
# lockwarden-cli, makes a self-decrypting executable with it and runs that, starts the
# installed program's registration and its window, and validates the installed desktop files.
# Every ELF file must be built hardened (scripts/check-hardening.sh), and the service's unit
# must keep its sandbox and start (scripts/check-service-unit.sh).
#
# usage: scripts/check-package.sh [BUILD_DIR]   (default build-release; the package is built
#                                                there first when it has none)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-release}
case $build in /*) ;; *) build=$repo/$build ;; esac

fail() { echo "check-package: $*" >&2; exit 1; }

shopt -s nullglob
debs=("$build"/lockwarden_*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" -j "$(nproc)"
    (cd "$build" && cpack -G DEB >/dev/null)
  else
    make -C "$repo" --no-print-directory package BUILD_DIR="$build"
  fi
  debs=("$build"/lockwarden_*.deb)
fi
[ ${#debs[@]} -eq 1 ] ||
  fail "expected one lockwarden_*.deb in $build, found ${#debs[@]} (remove the older ones)"
deb=${debs[0]}

work=$(realpath "$(mktemp -d)")  # as the programs see their own path
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# The helper libraries are private plug-ins, not public libraries: nothing in the package's
# scripts or triggers runs ldconfig for them.
if grep -rqs ldconfig "$work/control"; then
  fail "the package's maintainer scripts or triggers call ldconfig: $(grep -rls ldconfig "$work/control" | xargs -n1 basename | tr '\n' ' ')"
fi

# Debian's own checks: an error or a warning fails; the informational tags are shown.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"
status=0
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || status=$?
sed 's/^/lintian: /' "$work/lintian"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings on $(basename "$deb")"

# Everything an install promises is in the package.
for file in \
  usr/bin/lockwarden usr/bin/lockwarden-cli usr/bin/lockwarden-service \
  usr/libexec/lockwarden/lockwarden-stub \
  usr/lib/lockwarden/helpers/liblockwarden-freeimage.so usr/lib/lockwarden/helpers/liblockwarden-curl.so \
  usr/share/applications/lockwarden.desktop usr/share/mime/packages/lockwarden.xml \
  usr/share/metainfo/org.lockwarden.Lockwarden.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/lockwarden.svg \
  usr/share/icons/hicolor/48x48/apps/lockwarden.png \
  usr/share/icons/hicolor/128x128/apps/lockwarden.png \
  usr/share/icons/hicolor/256x256/apps/lockwarden.png \
  usr/share/man/man1/lockwarden.1.gz usr/share/man/man1/lockwarden-cli.1.gz \
  usr/share/man/man8/lockwarden-service.8.gz \
  usr/share/doc/lockwarden/Lockwarden_manual.txt usr/share/doc/lockwarden/copyright \
  usr/share/doc/lockwarden/changelog.Debian.gz \
  usr/lib/systemd/system/lockwarden-service.service; do
  [ -s "$root/$file" ] || fail "the package lacks /$file"
done
for program in usr/bin/lockwarden usr/bin/lockwarden-cli usr/bin/lockwarden-service \
               usr/libexec/lockwarden/lockwarden-stub; do
  [ -x "$root/$program" ] || fail "/$program is not executable"
done

# The changelog's newest entry is this very version.
package_version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(zcat "$root/usr/share/doc/lockwarden/changelog.Debian.gz" |
                    sed -n '1s/^lockwarden (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$package_version" ] ||
  fail "the changelog's newest entry is '$changelog_version', the package is $package_version"

# Stripped, yet still carrying the self-decrypting program (used below).
for program in usr/bin/lockwarden usr/bin/lockwarden-cli usr/bin/lockwarden-service \
               usr/libexec/lockwarden/lockwarden-stub; do
  sections=$(readelf -SW "$root/$program")
  if grep -qE ' \.symtab | \.debug_' <<<"$sections"; then fail "/$program is not stripped"; fi
  case $program in
    */lockwarden|*/lockwarden-cli)
      grep -q ' lockwarden_stub ' <<<"$sections" || fail "/$program lost its lockwarden_stub section" ;;
  esac
done

# Built as Debian's hardening policy builds a package (dpkg-buildflags hardening=+all): every
# ELF file has its relocations read-only before it runs (RELRO with BIND_NOW), no executable
# stack and the stack protector; the programs are position-independent; and whatever calls a
# libc function that has a checked form calls at least some checked ones (_FORTIFY_SOURCE), the
# rule of devscripts' hardening-check. The functions that have a checked form are those this
# machine's libc exports as __NAME_chk.
libc=$(gcc -print-file-name=libc.so.6)
fortifiable=$(readelf --dyn-syms -W "$libc" | awk '$8 ~ /^__.*_chk(@|$)/ { sub(/@.*/, "", $8); print $8 }' |
              sed 's/^__\(.*\)_chk$/\1/' | sort -u)
[ -n "$fortifiable" ] || fail "found no checked function in $libc"
bash "$repo/scripts/check-hardening.sh" "$fortifiable" "$root" \
  usr/bin/lockwarden usr/bin/lockwarden-cli usr/bin/lockwarden-service \
  usr/libexec/lockwarden/lockwarden-stub \
  usr/lib/lockwarden/helpers/liblockwarden-freeimage.so \
  usr/lib/lockwarden/helpers/liblockwarden-curl.so || fail "the package is not built hardened"
elves=$(cd "$root" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print | wc -l)
[ "$elves" -eq 6 ] || fail "the package holds $elves ELF files; scripts/check-package.sh checks 6"

# The service's unit keeps its sandbox, and the installed program starts under its command line.
status=0
bash "$repo/scripts/check-service-unit.sh" "$root/usr/lib/systemd/system/lockwarden-service.service" \
  "$root/usr/bin/lockwarden-service" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "the service's unit does not pass"

cli=$root/usr/bin/lockwarden-cli
version=$("$cli" --version)
[ "$version" = "lockwarden-cli ${package_version%-*}" ] ||
  fail "lockwarden-cli --version printed '$version' in package version $package_version"

# The helper libraries are loaded from beside the unpacked programs (lib/lockwarden/helpers
# next to bin, not the machine's /usr), and only by the commands that use them: the loader's
# own report (LD_DEBUG=libs) names every library each command loads.
helpers=$root/usr/lib/lockwarden/helpers
loaded_by() {  # loaded_by NAME COMMAND...: runs the command, its loader report in $work/NAME
  local name=$1; shift
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/$name.loader LOCKWARDEN_HOME=$work/cli-home \
    LOCKWARDEN_SERVICE=http://127.0.0.1:1/ LOCKWARDEN_PASSWORD=package-check "$@"
}
loaded() {  # loaded NAME LIBRARY: whether the command NAME loaded LIBRARY (a path or a name)
  cat "$work/$1".loader.* | grep -qF "calling init: $2"
}
out=$(loaded_by stego "$cli" stego capacity "$repo/tests/vectors/stego/plain.png") ||
  fail "lockwarden-cli stego capacity failed with the installed helper: $out"
[ "$out" = $'width: 30\nheight: 20\ncapacity: 200' ] || fail "stego capacity printed '$out'"
loaded stego "$helpers/liblockwarden-freeimage.so" ||
  fail "stego capacity did not load the picture helper from $helpers"
if loaded stego "$helpers/liblockwarden-curl.so"; then fail "stego capacity loaded the web helper"; fi
status=0
out=$(loaded_by forum "$cli" forum get package-check 2>&1) || status=$?
# Nothing listens on port 1: the request was made (libcurl loaded) and failed to connect.
[ "$status" -eq 1 ] || fail "lockwarden-cli forum get ended with $status: $out"
loaded forum "$helpers/liblockwarden-curl.so" ||
  fail "forum get did not load the web helper from $helpers"
if loaded forum "$helpers/liblockwarden-freeimage.so"; then fail "forum get loaded the picture helper"; fi
out=$(loaded_by version "$cli" --version) || fail "lockwarden-cli --version failed: $out"
for library in liblockwarden- libfreeimage libcurl; do
  if cat "$work"/version.loader.* | grep -qF "$library"; then
    fail "lockwarden-cli --version loaded $library"
  fi
done
for program in usr/bin/lockwarden usr/bin/lockwarden-cli; do
  if readelf -dW "$root/$program" | grep -qE 'RPATH|RUNPATH'; then
    fail "/$program has a library search path"
  fi
  if readelf -dW "$root/$program" | grep -qE 'NEEDED.*(libfreeimage|libcurl)'; then
    fail "/$program links FreeImage or libcurl instead of loading their helpers"
  fi
done

# A self-decrypting executable made by the installed CLI, run somewhere else.
mkdir "$work/maker" "$work/receiver"
head -c 100000 /dev/urandom > "$work/maker/plans.bin"
printf 'correct horse\n' > "$work/password"
(cd "$work/maker" && "$cli" sfx plans.bin -o plans.run --password-file "$work/password" >/dev/null)
mv "$work/maker/plans.run" "$work/receiver/"
(cd "$work/receiver" && env -u DISPLAY -u WAYLAND_DISPLAY ./plans.run --text \
   --password-file "$work/password" >/dev/null)
cmp -s "$work/maker/plans.bin" "$work/receiver/plans.bin" ||
  fail "the self-decrypting executable did not give back the file"

# The program itself starts: its per-user registration runs before any window.
home=$work/home
XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_DATA_DIRS=$root/usr/share \
  "$root/usr/bin/lockwarden" -RegServerPerUser
grep -q "^Exec=\"$root/usr/bin/lockwarden\" %f$" "$home/data/applications/lockwarden.desktop" ||
  fail "the installed program did not register itself"

# The window comes up (its libraries load and its self-check passes) and stays until stopped.
status=0
out=$(LOCKWARDEN_HOME=$home/app XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
      XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/lockwarden" 2>&1) ||
  status=$?
[ "$status" -eq 124 ] || fail "the installed program ended with status $status: $out"
if grep -qi "error" <<<"$out"; then fail "the installed program reported: $out"; fi

# The validators report nothing on the installed files.
out=$(desktop-file-validate "$root/usr/share/applications/lockwarden.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/org.lockwarden.Lockwarden.metainfo.xml" 2>&1) ||
  fail "appstreamcli: $out"
if grep -qE '^[EWI]: ' <<<"$out"; then fail "appstreamcli: $out"; fi
xmllint --noout "$root/usr/share/mime/packages/lockwarden.xml" ||
  fail "the MIME type is not well-formed"

size=$(stat -c %s "$deb")
echo "check-package: $(basename "$deb") ($((size / 1024)) KiB) installs and works"
