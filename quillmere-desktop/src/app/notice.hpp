#pragma once
// The status line: a message and its tone, both chosen where the message is made. The tone picks
// the banner's colours; nothing reads the words to find it.

#include <cstdint>
#include <string>
#include <utility>

namespace quillmere::desktop {

// The four looks of the status banner.
enum class Tone : std::uint8_t { Error, Busy, Success, Neutral };

struct Notice {
  Tone tone = Tone::Neutral;
  std::string text;

  static Notice error(std::string t) { return {Tone::Error, std::move(t)}; }
  static Notice busy(std::string t) { return {Tone::Busy, std::move(t)}; }
  static Notice success(std::string t) { return {Tone::Success, std::move(t)}; }
  static Notice neutral(std::string t) { return {Tone::Neutral, std::move(t)}; }

  bool empty() const { return text.empty(); }
  void clear() { *this = {}; }
  friend bool operator==(const Notice&, const Notice&) = default;
};

}  // namespace quillmere::desktop
