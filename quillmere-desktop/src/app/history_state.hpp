#pragma once
// The history on the home screen (recent items, their thumbnails, the filter) and the help
// screen's open topics.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/pending_types.hpp"
#include "app/texture.hpp"

namespace quillmere::desktop {

struct HistoryState {
  std::vector<RecentItem> items;
  // Thumbnails by item id, uploaded before drawing; no value: the item has none.
  std::map<std::string, std::optional<Texture>> thumbs;
  std::uint8_t filter = 0;  // 0 all, 1 received, 2 sent

  // Forgets the list and its pictures (the kept copies are the store's).
  void reset() {
    items.clear();
    thumbs.clear();
  }
};

struct HelpState {
  std::vector<std::string> open;     // topics unfolded
  std::optional<std::string> topic;  // to scroll to in the next frame
};

}  // namespace quillmere::desktop
