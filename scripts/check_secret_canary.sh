#!/usr/bin/env bash
# After a test run: fails when the secret canary (the password the tests use,
# tests/testing/secret_canary.h) appears in anything the suite left behind:
# ctest's logs (every test's output, error texts included), the tests'
# temporary folder (TMPDIR, set to <build>/test-tmp for every test) and any
# other log file in the build tree. Names each file that holds it.
# Usage: scripts/check_secret_canary.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: check_secret_canary.sh BUILD_DIR}" && pwd)"
canary=$(sed -n 's/^#define ZNB_SECRET_CANARY "\(.*\)"$/\1/p' "$root/tests/testing/secret_canary.h")
if [ -z "$canary" ]; then
  echo "check_secret_canary: no canary in tests/testing/secret_canary.h" >&2
  exit 2
fi

places=()
for dir in "$build/Testing" "$build/test-tmp"; do
  [ -d "$dir" ] && places+=("$dir")
done
# Log files elsewhere in the build tree (the build's own bookkeeping aside).
while IFS= read -r -d '' file; do
  places+=("$file")
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -path "$build/Testing" -prune -o \
  -path "$build/test-tmp" -prune -o -type f \( -name '*.log' -o -name '*.log.*' \) -print0)

if [ ${#places[@]} -eq 0 ]; then
  echo "check_secret_canary: nothing to search in $build (run the tests first)" >&2
  exit 2
fi
# -a: binary files too (a directory database, a core dump); -r: folders.
leaks=$(grep -r -l -a -F -- "$canary" "${places[@]}" || true)
if [ -n "$leaks" ]; then
  echo "check_secret_canary: the secret canary leaked into:" >&2
  printf '%s\n' "$leaks" | sed 's/^/  /' >&2
  exit 1
fi
echo "check_secret_canary: no secret in ${#places[@]} searched place(s)"
