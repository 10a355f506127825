#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev git
  clang-19 libclang-rt-19-dev  # fuzz targets (libFuzzer)
  ccache  # a second build of the same sources, in any clone, is taken from its cache
  # core libraries
  libzstd-dev libsodium-dev libargon2-dev nlohmann-json3-dev zlib1g-dev libfmt-dev
  libturbojpeg0-dev libqrcodegencpp-dev libzxing-dev libzbar-dev libvips-dev
  libmicrohttpd-dev libarchive-dev  # the browser carrier: pages served to phones, folders as ZIP
  # desktop
  libglfw3-dev libimgui-dev libstb-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libavahi-client-dev libgtk-3-dev libx11-dev libxext-dev libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  b3sum python3 python3-spake2 python3-dissononce zbar-tools qpdf poppler-utils
  xvfb xauth x11-apps imagemagick xdotool
  chromium  # the browser carrier's pages, driven headless by playwright-core
  avahi-daemon avahi-utils dbus iproute2 desktop-file-utils
  libvips-tools  # icon sizes for installation (vipsthumbnail)
)

need_node=0
command -v node >/dev/null 2>&1 || need_node=1
command -v npm >/dev/null 2>&1 || need_node=1
if [ "$need_node" = 1 ]; then packages+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
. "$(dirname "$0")/apt-guard.sh"
$SUDO apt-get update
apt_install_guarded "${packages[@]}"
