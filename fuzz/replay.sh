#!/usr/bin/env bash
# Runs a fuzz target once on every file of the given folders (seeds, past findings) and fails
# when any of them fails: the regression test of a target.
#   replay.sh FUZZER DIR...
set -euo pipefail
fuzzer=$1
shift
files=()
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$dir" -type f ! -name '*.md' ! -name stamp -print0 | sort -z)
done
if [ ${#files[@]} -eq 0 ]; then
  echo "no inputs in $*" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Stacks with function names and lines (the sanitizers only look for the symbolizer by name).
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}
# Given files rather than folders, libFuzzer runs each once and does not fuzz.
"$fuzzer" -timeout=30 "${files[@]}" 2>&1 | tail -n 3
exit "${PIPESTATUS[0]}"
