#!/usr/bin/env bash
# Installs what the 64-bit ARM build (make test-arm) and the clang/libc++ build (make test-libcxx)
# need, beside what scripts/install-deps.sh installs. Safe to run again.
set -euo pipefail

packages=(
  libc++-19-dev libc++abi-19-dev  # the libc++ build
  g++-aarch64-linux-gnu qemu-user-static  # the 64-bit ARM build
)

# The libraries of the core and the CLI for 64-bit ARM (make test-arm), installed beside the amd64
# ones (multiarch). Only packages that install side by side, never in place of an amd64 one:
# libzbar-dev:arm64 pulls in libmagick++-dev:arm64, which would replace the amd64 one, so only
# ZBar's runtime is installed, and the build uses it with the shared header
# (cmake/QuillmereCross.cmake); libvips-dev likewise, so libvips' headers are the amd64 ones.
arm64_packages=(
  libzstd-dev libsodium-dev libargon2-dev zlib1g-dev libfmt-dev libturbojpeg0-dev
  libqrcodegencpp-dev libzxing-dev libzbar0 libgtest-dev libgmock-dev libglib2.0-dev
)
# libvips42:arm64 needs libopenslide0:arm64, which cannot be installed beside the amd64 one: both
# are unpacked (not installed) into this folder, which the ARM build links against and qemu reads
# first (-L); everything else they need is installed.
arm64_unpacked=(libvips42 libopenslide0)
ARM64_UNPACKED=/opt/quillmere-arm64

# qrcodegen for the libc++ build (make test-libcxx): Debian's library is built against libstdc++,
# so its source package is compiled once more with clang and libc++ into this folder.
LIBCXX_PREFIX=/opt/quillmere-libcxx

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends --no-remove "${packages[@]}"
# --no-remove: fail rather than trade an amd64 package for its arm64 build.
mapfile -t unpacked_deps < <(apt-cache depends "${arm64_unpacked[@]/%/:arm64}" |
  awk '$1 == "Depends:" && $2 !~ /^</ {print $2}' | sort -u |
  grep -vxF -f <(printf '%s:arm64\n' "${arm64_unpacked[@]}"))
$SUDO apt-get install -y --no-install-recommends --no-remove "${arm64_packages[@]/%/:arm64}" \
  "${unpacked_deps[@]}"
if [ ! -e "$ARM64_UNPACKED/usr/lib/aarch64-linux-gnu/libvips-cpp.so.42" ]; then
  debs=$(mktemp -d)
  (cd "$debs" && apt-get download "${arm64_unpacked[@]/%/:arm64}")
  $SUDO mkdir -p "$ARM64_UNPACKED"
  for deb in "$debs"/*.deb; do $SUDO dpkg-deb -x "$deb" "$ARM64_UNPACKED"; done
  rm -rf "$debs"
fi

if [ ! -e "$LIBCXX_PREFIX/lib/libqrcodegencpp.a" ]; then
  src=$(mktemp -d)
  # The machine's own Debian sources, as source entries, in a private list.
  mkdir -p "$src/parts" "$src/lists/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$src/parts/$(basename "$f")"
  done
  if [ -e /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$src/parts/main.list"
  fi
  apt_src=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$src/parts"
           -o "Dir::State::Lists=$src/lists")
  $SUDO apt-get "${apt_src[@]}" update
  # Only the upstream tarball is needed; a missing Debian patch set does not matter here.
  (cd "$src" && $SUDO apt-get "${apt_src[@]}" source --download-only qr-code-generator) || true
  tar -xzf "$src"/qr-code-generator_*.orig.tar.gz -C "$src" --wildcards '*/cpp/qrcodegen.*'
  $SUDO mkdir -p "$LIBCXX_PREFIX/include" "$LIBCXX_PREFIX/lib/pkgconfig"
  clang++-19 -stdlib=libc++ -std=c++17 -O2 -c "$src"/*/cpp/qrcodegen.cpp -o "$src/qrcodegen.o"
  $SUDO ar rcs "$LIBCXX_PREFIX/lib/libqrcodegencpp.a" "$src/qrcodegen.o"
  $SUDO cp "$src"/*/cpp/qrcodegen.hpp "$LIBCXX_PREFIX/include/"
  printf '%s\n' "Name: qrcodegencpp" "Description: qrcodegen built with libc++" "Version: 1.8.0" \
    "Libs: -L$LIBCXX_PREFIX/lib -lqrcodegencpp" "Cflags: -I$LIBCXX_PREFIX/include" |
    $SUDO tee "$LIBCXX_PREFIX/lib/pkgconfig/qrcodegencpp.pc" >/dev/null
  $SUDO rm -rf "$src"
fi
