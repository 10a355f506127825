/*
 * Turns durations, moments, hex digests and free text into short display strings. All of these are
 * pure except ago, which reads the system clock and hands the reading to ago_at. Two private
 * helpers serve the rest: whole rounds floats for the time texts, and scalar_start turns a count
 * of UTF-8 scalar values into a byte offset, so that cuts in valid UTF-8 land on character
 * boundaries.
 */
#include "ui/format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "quillmere/text.hpp"

namespace quillmere::desktop::ui {
namespace {

// Whole number of a float, ties to even (the default rounding mode of the FPU).
long long whole(double x) {
  // Under that mode 44.5 gives 44 and 45.5 gives 46.
  return std::llrint(x);
}

std::size_t scalar_start(std::string_view s, std::size_t count) {
  // Byte offset of the count-th scalar value of valid UTF-8 (or s.size()).
  std::size_t i = 0;
  // Each pass steps over one lead byte and then any continuation bytes (10xxxxxx). For "é1" (C3 A9
  // 31) and count 1 the result is 2. A count past the end stops at s.size().
  while (i < s.size() && count > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return i;
}

}  // namespace

std::string format_eta(float seconds) {
  // Everything under 1.5 s, negatives included, gets the fixed text, so 1.4 never reads as "1
  // seconds".
  if (seconds < 1.5f) return "about a second";
  if (seconds < 90.0f) return fmt::format("about {} seconds", whole(seconds));
  // From 90 s on, minutes are rounded up: 90 s gives ceil(1.5) = 2 and 150 s gives 3. 89.6 s still
  // takes the seconds branch and reads "about 90 seconds".
  return fmt::format("about {} minutes", whole(std::ceil(seconds / 60.0f)));
}

std::string eta_words(float seconds) {
  if (seconds < 1.5f) return "1 s";
  if (seconds < 90.0f) return fmt::format("{} s", whole(seconds));
  return fmt::format("{} min", whole(std::ceil(seconds / 60.0f)));
}

std::string short_eta(float seconds) {
  // Uses the same thresholds as eta_words, so 61 s gives "~61 s" and 100 s gives "~2 min".
  return "~" + eta_words(seconds);
}

std::string ago_at(std::int64_t moment, std::int64_t now) {
  // A negative clock reading is treated as unknown rather than producing a large gap.
  if (now < 0) return "just now";
  // A moment later than now counts as zero elapsed, so clock skew shows "just now".
  const std::int64_t d = now > moment ? now - moment : 0;
  if (d < 60) return "just now";
  // Units are truncated, not rounded: 3599 s gives "59 min ago" and 90000 s gives "1 days ago".
  if (d < 3600) return fmt::format("{} min ago", d / 60);
  if (d < 86'400) return fmt::format("{} h ago", d / 3600);
  return fmt::format("{} days ago", d / 86'400);
}

std::string ago(std::int64_t moment) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return ago_at(moment, now);
}

std::string short_hash(std::string_view hex) {
  const std::size_t n = count_scalars(hex);
  if (n <= 20) return std::string(hex);
  // For a 64-digit digest a = 8, b = 16 and tail = 60, giving 8 + 8 digits, an ellipsis and the
  // last 4. Because n > 20, tail starts at scalar 17 or later, so the groups never overlap.
  const std::size_t a = scalar_start(hex, 8), b = scalar_start(hex, 16),
                    tail = scalar_start(hex, n - 4);
  return fmt::format("{} {} \u2026 {}", hex.substr(0, a), hex.substr(a, b - a), hex.substr(tail));
}

std::string trunc(std::string_view text, std::size_t n) {
  if (count_scalars(text) <= n) return std::string(text);
  // The cut falls at the byte offset of the n-th scalar, so the result has n scalars plus the
  // ellipsis. With n = 0, non-empty text becomes just "…".
  return std::string(text.substr(0, scalar_start(text, n))) + "\u2026";
}

}  // namespace quillmere::desktop::ui
