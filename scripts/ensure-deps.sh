#!/usr/bin/env bash
# Runs install-deps.sh only when a package the build needs is missing, so repeated
# `make` calls do not hit the package index every time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list() { sed -n "/^$1=(/,/^)/p" "$here/install-deps.sh" | sed '1d;$d' | sed 's/#.*//' | tr ' ' '\n' | sed '/^$/d'; }
mapfile -t wanted < <(list packages; list arm64_packages | sed 's/$/:arm64/')
missing=0
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing=1
    break
  fi
done
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing=1
[ -e /opt/quillmere-arm64/usr/lib/aarch64-linux-gnu/libvips-cpp.so.42 ] || missing=1
[ -e /opt/quillmere-libcxx/lib/libqrcodegencpp.a ] || missing=1
if [ "$missing" = 1 ]; then
  "$here/install-deps.sh"
fi
