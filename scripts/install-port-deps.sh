#!/usr/bin/env bash
# Installs what the 64-bit ARM build (make test-arm) and the clang/libc++ build (make test-libcxx)
# need, beside what scripts/install-deps.sh installs. Safe to run again.
set -euo pipefail

packages=(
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
  libmicrohttpd-dev libarchive-dev  # the browser carrier's server and ZIP
)
# libvips42:arm64 needs libopenslide0:arm64, which cannot be installed beside the amd64 one: both
# are unpacked (not installed) into this folder, which the ARM build links against and qemu reads
# first (-L); everything else they need is installed.
arm64_unpacked=(libvips42 libopenslide0)
ARM64_UNPACKED=/opt/quillmere-arm64

# The libc++ build (make test-libcxx) uses LLVM's C++ library 19. Debian's libc++1-19 conflicts
# with the libc++1-14 a machine with clang 14 already has, so installing it would remove that one:
# its packages are unpacked (not installed) into $LIBCXX_PREFIX/llvm instead, which
# cmake/clang-libcxx.cmake compiles, links and runs against. qrcodegen, which Debian builds
# against libstdc++, is compiled from its source package with clang and that libc++ into
# $LIBCXX_PREFIX as well.
LIBCXX_PREFIX=/opt/quillmere-libcxx
libcxx_unpacked=(libc++1-19 libc++abi1-19 libunwind-19 libc++-19-dev libc++abi-19-dev
                 libunwind-19-dev)
LIBCXX_ROOT=$LIBCXX_PREFIX/llvm
LIBCXX_LLVM=$LIBCXX_ROOT/usr/lib/llvm-19

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
. "$(dirname "$0")/apt-guard.sh"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update
# The guard also stops rather than trade an amd64 package for its arm64 build.
apt_install_guarded "${packages[@]}"
mapfile -t unpacked_deps < <(apt-cache depends "${arm64_unpacked[@]/%/:arm64}" |
  awk '$1 == "Depends:" && $2 !~ /^</ {print $2}' | sort -u |
  grep -vxF -f <(printf '%s:arm64\n' "${arm64_unpacked[@]}"))
apt_install_guarded "${arm64_packages[@]/%/:arm64}" "${unpacked_deps[@]}"
if [ ! -e "$ARM64_UNPACKED/usr/lib/aarch64-linux-gnu/libvips-cpp.so.42" ]; then
  debs=$(mktemp -d)
  (cd "$debs" && apt-get download "${arm64_unpacked[@]/%/:arm64}")
  $SUDO mkdir -p "$ARM64_UNPACKED"
  for deb in "$debs"/*.deb; do $SUDO dpkg-deb -x "$deb" "$ARM64_UNPACKED"; done
  rm -rf "$debs"
fi

if [ ! -e "$LIBCXX_LLVM/lib/libc++.so.1" ]; then
  debs=$(mktemp -d)
  (cd "$debs" && apt-get download "${libcxx_unpacked[@]}")
  $SUDO mkdir -p "$LIBCXX_ROOT"
  for deb in "$debs"/*.deb; do $SUDO dpkg-deb -x "$deb" "$LIBCXX_ROOT"; done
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
  clang++-19 -stdlib=libc++ -nostdinc++ -isystem "$LIBCXX_LLVM/include/c++/v1" -std=c++17 -O2 \
    -c "$src"/*/cpp/qrcodegen.cpp -o "$src/qrcodegen.o"
  $SUDO ar rcs "$LIBCXX_PREFIX/lib/libqrcodegencpp.a" "$src/qrcodegen.o"
  $SUDO cp "$src"/*/cpp/qrcodegen.hpp "$LIBCXX_PREFIX/include/"
  printf '%s\n' "Name: qrcodegencpp" "Description: qrcodegen built with libc++" "Version: 1.8.0" \
    "Libs: -L$LIBCXX_PREFIX/lib -lqrcodegencpp" "Cflags: -I$LIBCXX_PREFIX/include" |
    $SUDO tee "$LIBCXX_PREFIX/lib/pkgconfig/qrcodegencpp.pc" >/dev/null
  $SUDO rm -rf "$src"
fi
