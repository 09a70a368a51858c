#!/usr/bin/env bash
# Builds the libraries and the znb host, then runs znb with the given arguments
# (default: options, which starts the library and prints the options it ends
# with).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target znb
[ $# -gt 0 ] || set -- options
exec "$root/build/bin/znb" "$@"
