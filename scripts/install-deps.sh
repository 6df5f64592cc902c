#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcrypto++-dev libsodium-dev
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev
  libfreeimage-dev libzip-dev libcli11-dev libmicrohttpd-dev libasio-dev
  libsqlite3-dev libcurl4-openssl-dev libpq-dev postgresql zlib1g-dev libssl-dev libzxcvbn-dev
  libfltk1.3-dev clang-15 libfuzzer-15-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool shared-mime-info desktop-file-utils imagemagick x11-utils
  openssl zip unzip time
  python3 python3-pycryptodome python3-botan python3-nacl python3-ecdsa python3-base58 python3-pil
  rhash appstream libxml2-utils dpkg-dev file lintian
  systemd iproute2 util-linux
)

# Only `make bench` needs the tools it compares against; a test machine does without them.
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light wrk hyperfine)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
