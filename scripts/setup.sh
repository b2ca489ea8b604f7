#!/usr/bin/env bash
# Installs what building and testing needs (Debian packages), once.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
      libbenchmark-dev libcli11-dev binutils groff-base pkg-config libicu-dev
      libuchardet-dev nlohmann-json3-dev rapidjson-dev libxml2-dev libgumbo-dev python3 chromium
      python3-dask python3-distributed cmark-gfm w3m html2text
      libarchive-dev zlib1g-dev wget libwbxml2-utils zip unzip zstd xz-utils bzip2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
