#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets: small valid inputs, plus a few that each parser
# must refuse. Run from the tree's top with a built lockwarden-cli:
#   bash tests/fuzz/make_seeds.sh build/src/cli/lockwarden-cli
# Seeds only steer the fuzzer; the targets' checks do not depend on them.
set -euo pipefail
cli=$(realpath "$1")
corpus=$(realpath "$(dirname "$0")")/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LOCKWARDEN_PASSWORD="fuzzing password"

mkdir -p "$corpus"/{AppendedFile,TripleDesContainer,HexText,MessageDecrypt,FileDecrypt,Unzip,CliInput}

# Appended-file containers: host | name length | name | payload | host size | magic.
python3 - "$corpus/AppendedFile" <<'PY'
import struct, sys, os
out = sys.argv[1]
def container(host, name, payload):
    return host + struct.pack('<I', len(name)) + name + payload + struct.pack('<I', len(host)) + b'0wardn9'
open(os.path.join(out, 'plain'), 'wb').write(container(b'HOST', b'a.txt', b'hello'))
open(os.path.join(out, 'dotdot-name'), 'wb').write(container(b'HOST', b'../x', b'hello'))
open(os.path.join(out, 'empty-payload'), 'wb').write(container(b'', b'n', b''))
open(os.path.join(out, 'offset-past-end'), 'wb').write(b'xy' + struct.pack('<I', 1000) + b'0wardn9')
PY

# .lwd files for every algorithm and key length: the first byte picks the key as the target
# does (index, plus 5 for the long key).
printf 'sixteen bytes!!!and a bit more' > "$work/plain"
algorithms=(aes serpent twofish blowfish 3des)
for i in 0 1 2 3 4; do
  for long in 0 1; do
    flag=(); [ $long = 1 ] && flag=(--double-size)
    "$cli" encrypt -a "${algorithms[$i]}" "${flag[@]}" -o "$work/f.lwd" --force "$work/plain"
    selector=$((i + 5 * long))
    { printf "\\x$(printf %02x $selector)"; cat "$work/f.lwd"; } > "$corpus/FileDecrypt/${algorithms[$i]}-$long"
    { printf "\\x$(printf %02x $selector)"; printf 'hello' | "$cli" encrypt-message -a "${algorithms[$i]}" "${flag[@]}"; } \
      > "$corpus/MessageDecrypt/${algorithms[$i]}-$long"
  done
done
"$cli" encrypt -a 3des -o "$work/t.lwd" --force "$work/plain"
cp "$work/t.lwd" "$corpus/TripleDesContainer/file"
printf '' > "$work/empty"
"$cli" encrypt -a 3des -o "$work/e.lwd" --force "$work/empty"
cp "$work/e.lwd" "$corpus/TripleDesContainer/empty-plaintext"

printf '0A1b\r\nzz3' > "$corpus/HexText/mixed"
printf 'DEADBEEF' > "$corpus/HexText/upper"
printf '' > "$corpus/HexText/empty"

# Archives: an ordinary one, one with a ".." entry, one holding a symbolic link.
python3 - "$corpus/Unzip" <<'PY'
import sys, os, zipfile, stat
out = sys.argv[1]
with zipfile.ZipFile(os.path.join(out, 'plain.zip'), 'w') as z:
    z.writestr('index.html', '<p>hi</p>')
    z.writestr('sub/a.txt', 'a')
with zipfile.ZipFile(os.path.join(out, 'dotdot.zip'), 'w') as z:
    z.writestr('../escape.txt', 'x')
with zipfile.ZipFile(os.path.join(out, 'link.zip'), 'w') as z:
    info = zipfile.ZipInfo('link')
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, '/etc/passwd')
PY

printf 'password\n' > "$corpus/CliInput/plain"
printf 'abc\r\nmore' > "$corpus/CliInput/short-crlf"
printf '' > "$corpus/CliInput/empty"
python3 -c "import sys; sys.stdout.buffer.write(('\u00e9' * 60 + '\n').encode())" > "$corpus/CliInput/long-utf8"

# Picture headers: the GIF vectors without the "GIF89a" that the target puts in front, and a
# header whose colour table runs past the end.
mkdir -p "$corpus/PictureHeader"
for gif in lying_65535.gif honest.gif; do
  tail -c +7 "$(dirname "$0")/../vectors/stego/$gif" > "$corpus/PictureHeader/$gif"
done
printf '\x05\x00\x03\x00\x80\x00\x00' > "$corpus/PictureHeader/table-then-nothing"

# Sealed files at the cheapest cost, without the "LWSEAL" the target puts in front.
mkdir -p "$corpus/SealedFile"
for size in 0 1000 65537; do
  head -c "$size" /dev/urandom > "$work/s$size"
  "$cli" encrypt --sealed --kdf-memory 8 --kdf-passes 1 -o "$work/s$size.lwd" --force "$work/s$size"
  tail -c +7 "$work/s$size.lwd" > "$corpus/SealedFile/size-$size"
done
