#pragma once
// The page and the scripts it loads, built into the program (embed_assets.py).

#include <cstddef>
#include <string_view>

namespace quillmere::browser {

struct EmbeddedAsset {
  std::string_view name, type, bytes;
};
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace quillmere::browser
