#pragma once
// Texts and sizes of the send screens and the recent list, as pure functions.

#include <string>
#include <string_view>

#include "app/pending_types.hpp"

namespace quillmere::desktop::ui {

// How large the codes are drawn in an area (points): at k / p when every texel can cover
// exactly k physical pixels, else at the plain fit; never larger than the area.
struct CodesFit {
  float scale = 1, width = 0, height = 0;
};
CodesFit fit_codes(float tex_w, float tex_h, float area_w, float area_h, float pixels_per_point);

// "{n} files  ·  {payload}  ·  {packed} after compression", the parts as they apply.
std::string stats_line(const PreflightInfo& info);

// "codes", "Wi-Fi" or "paper": how a method is named on the screens.
std::string_view mode_word(Method method);

// The details line of a recent item: direction, protection, files, size, method, age.
std::string recent_details(const RecentItem& item, std::int64_t now);
std::string recent_details(const RecentItem& item);

}  // namespace quillmere::desktop::ui
