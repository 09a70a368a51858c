#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (see fuzz/README.md).
#
#   scripts/fuzz.sh build                  configure and build build-fuzz/
#   scripts/fuzz.sh replay                 run every target over its corpus once
#   scripts/fuzz.sh run SECONDS [TARGET..] fuzz each target (all by default)
#
# Targets are named without their "fuzz_" prefix (uri, config_file, ...).
# `run` fuzzes a scratch copy of each corpus, so the repository's seeds stay
# as they are; a crashing input is kept in build-fuzz/crashes/<target>/.
# Environment: ZNB_FUZZ_JOBS (build jobs, default 2), ZNB_FUZZ_RSS_MB
# (memory limit per target, default 2048).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
corpus="$root/fuzz/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
rss="${ZNB_FUZZ_RSS_MB:-2048}"

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

all_targets() {
  local dir
  for dir in "$corpus"/*/; do basename "$dir"; done
}

binary() {  # <target>
  local bin="$build/bin/fuzz_$1"
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: no target '$1' (run 'scripts/fuzz.sh build' first?)" >&2
    exit 1
  fi
  echo "$bin"
}

cmd_build() {
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZNB_WERROR=ON -DZNB_SANITIZE=address -DZNB_BUILD_FUZZ=ON -DZNB_BUILD_TESTS=OFF \
    -DZNB_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  local targets=()
  local t
  for t in $(all_targets); do targets+=("fuzz_$t"); done
  cmake --build "$build" -j "${ZNB_FUZZ_JOBS:-2}" --target "${targets[@]}"
}

cmd_replay() {
  local t failed=0
  for t in $(all_targets); do
    local bin
    bin="$(binary "$t")"
    echo "== replay $t ($(find "$corpus/$t" -type f | wc -l) inputs)"
    # Given files rather than a directory, libFuzzer runs each once and stops.
    if ! find "$corpus/$t" -type f -print0 | xargs -0 -r "$bin" -rss_limit_mb="$rss" >"$build/replay-$t.log" 2>&1; then
      echo "fuzz.sh: $t failed on its corpus; see $build/replay-$t.log" >&2
      tail -n 30 "$build/replay-$t.log" >&2
      failed=1
    fi
  done
  return "$failed"
}

cmd_run() {
  [ $# -ge 1 ] || usage
  local seconds="$1"
  shift
  local targets=("$@")
  [ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)
  local t failed=0
  printf '%-14s %12s %8s %8s\n' target executions cov ft
  for t in "${targets[@]}"; do
    local bin scratch crashes log
    bin="$(binary "$t")"
    scratch="$build/scratch/$t"
    crashes="$build/crashes/$t"
    log="$build/run-$t.log"
    rm -rf "$scratch"
    mkdir -p "$scratch" "$crashes"
    cp -R "$corpus/$t/." "$scratch/"
    local status=0
    "$bin" "$scratch" -max_total_time="$seconds" -rss_limit_mb="$rss" -timeout=25 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1 || status=$?
    # The final stats: "stat::number_of_executed_units: N"; cov and ft from
    # the last status line ("#N ... cov: C ft: F ...").
    local execs cov ft
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)"
    ft="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)"
    printf '%-14s %12s %8s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}"
    if [ "$status" -ne 0 ]; then
      echo "fuzz.sh: $t stopped with status $status; inputs kept in $crashes, log $log" >&2
      grep -A 20 -m 1 'ERROR\|fuzz: \|deadly signal' "$log" >&2 || tail -n 30 "$log" >&2
      failed=1
    fi
  done
  return "$failed"
}

[ $# -ge 1 ] || usage
command="$1"
shift
case "$command" in
  build) cmd_build "$@" ;;
  replay) cmd_replay "$@" ;;
  run) cmd_run "$@" ;;
  *) usage ;;
esac
