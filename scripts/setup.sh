#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds.
#   scripts/setup.sh [build-dir [extra cmake arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ ninja-build clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsqlite3-dev libssl-dev libarchive-tools binutils lua5.4 zlib1g-dev
          libpam0g-dev libpam-wrapper libnss-wrapper sqlite3 util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

build=${1:-build}
shift || true
mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja "$@" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "setup.sh: configuring $build failed; the output above is kept in $build/configure.log" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
