#!/usr/bin/env bash
# Builds everything (libraries, znb, tests, benchmarks) with warnings as errors
# and runs every test; then checks that no secret leaked into what the tests
# left behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZNB_WERROR=ON >/dev/null
cmake --build "$root/build"
# The tests' temporary folder starts empty, so the check sees this run only.
rm -rf "$root/build/test-tmp" && mkdir -m 1777 "$root/build/test-tmp"
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$(nproc)"
"$root/scripts/check_secret_canary.sh" "$root/build"
