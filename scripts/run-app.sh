#!/usr/bin/env bash
# Runs the desktop application when it is built, otherwise shows the command-line help.
set -euo pipefail
build=${1:-build}
if [ -x "$build/quillmere/quillmere" ]; then
  exec "$build/quillmere/quillmere"
fi
exec "$build/quillmere-cli/quillmere-cli" --help
