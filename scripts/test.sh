#!/usr/bin/env bash
# Builds everything (libraries, znb, tests, benchmarks) with warnings as errors
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZNB_WERROR=ON >/dev/null
cmake --build "$root/build"
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$(nproc)"
