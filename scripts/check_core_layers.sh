#!/usr/bin/env bash
# Fails when a folder of the core library includes a private header of a
# folder above it. The layer order is read from the comment at the top of
# core/CMakeLists.txt (lines "#   <folder>  <what it holds>", lowest first),
# so the order is written down in one place. A core folder missing from that
# list fails too: a new folder has to be given its place.
# Usage: scripts/check_core_layers.sh [SOURCE_DIR]
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
core="$root/core"

mapfile -t order < <(sed -n 's/^#   \([a-z_]*\)  .*/\1/p' "$core/CMakeLists.txt")
if [ ${#order[@]} -eq 0 ]; then
  echo "check_core_layers: no layer order in core/CMakeLists.txt" >&2
  exit 2
fi
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
for dir in "$core"/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]+set}" ]; then
    echo "check_core_layers: core/$folder has no place in the layer order of core/CMakeLists.txt" >&2
    status=1
  fi
done

# Every '#include "core/<folder>/..."' (or <...>) in a core source or header.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  from=${file#"$core/"}
  from=${from%%/*}
  to=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core\/\([a-z_]*\)\/.*/\1/p' <<<"$text")
  [ -n "$to" ] || continue
  [ -n "${rank[$from]+set}" ] || continue
  if [ -z "${rank[$to]+set}" ]; then
    echo "${file#"$root/"}:$line: includes core/$to, which has no place in the layer order" >&2
    status=1
  elif [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
    echo "${file#"$root/"}:$line: core/$from includes a header of core/$to, a layer above it" >&2
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/' "$core" \
  --include='*.cc' --include='*.h' --include='*.cpp' --include='*.hpp' || true)

if [ $status -eq 0 ]; then
  echo "check_core_layers: core's ${#order[@]} layers include only downward (${order[*]})"
fi
exit $status
