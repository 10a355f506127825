#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a short while, two at a time, and fails when any
# target finds a crash, a sanitizer report, a leak, a timeout or a broken property.
#   run-smoke.sh BUILD_DIR [SECONDS] [JOBS]
# Each target starts from its generated seeds and its past findings (regressions/<target>/);
# what it learns stays in BUILD_DIR/corpus/<target>/, a finding goes to BUILD_DIR/findings/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}
jobs=${3:-2}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Stacks with function names and lines (the sanitizers only look for the symbolizer by name).
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}

run_one() {
  local name=$1 dict=${2:-}
  local corpus=$build/corpus/$name findings=$build/findings/$name log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
              -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$here/dicts/$dict.dict")
  local dirs=("$corpus" "$build/seeds/$name")
  [ -d "$here/regressions/$name" ] && dirs+=("$here/regressions/$name")
  if "$build/fuzz-$name" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    local execs cov ft
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
    printf '%-24s ok    %8s exec/s  cov %6s  ft %6s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}"
  else
    printf '%-24s FOUND a fault, log %s\n' "$name" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz property broken|.*runtime error|artifact_prefix)' "$log" | head -n 8 | sed 's/^/    /'
    echo "    reproduce: $build/fuzz-$name FILE; keep it as a test: copy FILE into $here/regressions/$name/"
    return 1
  fi
}
export -f run_one
export here build seconds

echo "fuzzing each target for ${seconds}s under ASan+UBSan"
xargs -a "$build/targets.txt" -P "$jobs" -L 1 bash -c 'run_one "$@"' _
