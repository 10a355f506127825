#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev git
  clang-19 libclang-rt-19-dev  # fuzz targets (libFuzzer)
  libc++-19-dev libc++abi-19-dev  # the libc++ build (make test-libcxx)
  g++-aarch64-linux-gnu qemu-user-static  # the 64-bit ARM build (make test-arm)
  # core libraries
  libzstd-dev libsodium-dev libargon2-dev nlohmann-json3-dev zlib1g-dev libfmt-dev
  libturbojpeg0-dev libqrcodegencpp-dev libzxing-dev libzbar-dev libvips-dev
  # desktop
  libglfw3-dev libimgui-dev libstb-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libavahi-client-dev libgtk-3-dev libx11-dev libxext-dev libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  b3sum python3 python3-spake2 zbar-tools qpdf poppler-utils
  xvfb xauth x11-apps imagemagick xdotool
  avahi-daemon avahi-utils dbus iproute2 desktop-file-utils
  libvips-tools  # icon sizes for installation (vipsthumbnail)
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

need_node=0
command -v node >/dev/null 2>&1 || need_node=1
command -v npm >/dev/null 2>&1 || need_node=1
if [ "$need_node" = 1 ]; then packages+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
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
