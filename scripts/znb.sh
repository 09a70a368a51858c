#!/usr/bin/env bash
# Builds the libraries and the znb host, then runs znb with the given arguments
# (default: --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target znb
[ $# -gt 0 ] || set -- --help
exec "$root/build/bin/znb" "$@"
