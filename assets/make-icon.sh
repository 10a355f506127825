#!/usr/bin/env bash
# Renders quillmere-icon.svg to the 512 x 512 PNG the program embeds (librsvg through libvips).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/render.cpp" <<'CPP'
#include <vips/vips8>
int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) || argc != 3) return 1;
  auto img = vips::VImage::new_from_file(argv[1], vips::VImage::option()->set("dpi", 72.0));
  img.pngsave(argv[2], vips::VImage::option()->set("compression", 9)->set("strip", true));
  return 0;
}
CPP
g++ -std=c++17 -O1 "$tmp/render.cpp" -o "$tmp/render" $(pkg-config --cflags --libs vips-cpp)
"$tmp/render" quillmere-icon.svg quillmere-icon.png
