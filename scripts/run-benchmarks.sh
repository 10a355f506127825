#!/usr/bin/env bash
# Runs every benchmark program of the build and keeps their JSON results beside the build.
set -euo pipefail
build=${1:-build}
out="$build/bench-results"
mkdir -p "$out"
status=0
while IFS= read -r prog; do
  name=$(basename "$prog")
  echo "== $name"
  if ! "$prog" --benchmark_out="$out/$name.json" --benchmark_out_format=json; then
    echo "benchmark $name failed" >&2
    status=1
  fi
done < <(find "$build" -type f -perm -u+x -name '*_bench' | sort)
exit $status
