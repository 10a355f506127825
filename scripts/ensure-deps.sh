#!/usr/bin/env bash
# Runs install-deps.sh only when a package the build needs is missing, so repeated
# `make` calls do not hit the package index every time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(sed -n '/^packages=(/,/^)/p' "$here/install-deps.sh" | sed '1d;$d' | sed 's/#.*//' | tr ' ' '\n' | sed '/^$/d')
missing=0
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing=1
    break
  fi
done
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing=1
if [ "$missing" = 1 ]; then
  "$here/install-deps.sh"
fi
