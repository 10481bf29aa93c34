#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Run as root on Debian 12; safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  zlib1g-dev libminizip-dev liblz4-dev liblzma-dev libdeflate-dev libutfcpp-dev
  libgdal-dev libproj-dev libgeos-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  gdal-bin python3-gdal python3-numpy python3-scipy
  proj-bin proj-data
  libxml2-utils time procps
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
