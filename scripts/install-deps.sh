#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config      # toolchain
  clang libclang-rt-dev                 # sanitizer builds
  libgtest-dev libgmock-dev             # tests
  libbenchmark-dev                      # benchmarks
  libicu-dev                            # Unicode properties, case mapping, encodings
  liblog4cxx-dev                        # logging
  python3                               # test-data generators
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
