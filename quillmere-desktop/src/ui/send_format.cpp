/*
 * Computes the on-screen size of the codes texture and the text lines for the send screens and the
 * recent list. These are plain functions with no state. The only one that reads anything outside
 * its arguments is the one-argument recent_details, which reads the clock.
 */
#include "ui/send_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "ui/format.hpp"

namespace quillmere::desktop::ui {

CodesFit fit_codes(float tw, float th, float aw, float ah, float pixels_per_point) {
  CodesFit out;
  // A zero or negative size on either side returns the defaults: scale 1, width and height 0.
  if (tw <= 0 || th <= 0 || aw <= 0 || ah <= 0) return out;
  const float fit = std::min(aw / tw, ah / th);
  // The ratio is held at 0.5 or more, so k / p never divides by zero.
  const float p = std::max(pixels_per_point, 0.5f);
  const float k = std::floor(p * fit);
  out.scale = fit;
  // Example: a 100×100 texture in a 250×300 area at p 1.5 gives fit 2.5 and k = floor(3.75) = 3.
  // Since 100·3/1.5 = 200 ≤ 250, the scale becomes 2 and each texel covers 3 pixels. The 0.05
  // allows for float rounding.
  if (k >= 1 && tw * k / p <= aw + 0.05f && th * k / p <= ah + 0.05f) out.scale = k / p;
  out.width = std::min(tw * out.scale, aw);
  out.height = std::min(th * out.scale, ah);
  return out;
}

std::string stats_line(const PreflightInfo& info) {
  std::string out;
  if (info.file_count >= 2) out = fmt::format("{} files  ·  ", info.file_count);
  out += format_bytes(info.payload_len);
  // Shown only when compression saved more than 5 %; 128-bit to stay exact for any size.
  __extension__ using u128 = unsigned __int128;
  // Example: a payload of 1000 and a packed size of 940 give 94000 < 95000, so the compressed size
  // is shown; a packed size of 960 is not shown.
  if (static_cast<u128>(info.pack_len) * 100 < static_cast<u128>(info.payload_len) * 95)
    out += "  ·  " + format_bytes(info.pack_len) + " after compression";
  return out;
}

std::string_view mode_word(Method method) {
  switch (method) {
    case Method::Fast:
      return "Wi-Fi";
    case Method::Paper:
      return "paper";
    case Method::Light:
      break;
  }
  // Method::Light, and any value outside the named cases, end up here.
  return "codes";
}

std::string recent_details(const RecentItem& item, std::int64_t now) {
  std::vector<std::string> parts;
  parts.emplace_back(item.sent ? "↗ Sent" : "↙ Received");
  if (item.is_protected) parts.emplace_back("protected");
  if (item.file_count >= 2) parts.push_back(fmt::format("{} files", item.file_count));
  parts.push_back(format_bytes(item.bytes));
  parts.emplace_back(mode_word(item.method));
  parts.push_back(ago_at(static_cast<std::int64_t>(item.at), now));
  return fmt::format("{}", fmt::join(parts, "  ·  "));
}

std::string recent_details(const RecentItem& item) {
  // Uses the current wall-clock seconds as `now`.
  return recent_details(item, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace quillmere::desktop::ui
