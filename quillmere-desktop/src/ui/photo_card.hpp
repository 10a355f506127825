#pragma once
// The large-photo card of the preflight screen: the question (size, quality, remember) or, once
// the smaller copy is in use, what is being sent. It only reports what was clicked; the caller
// applies the outcome to the state right after drawing it.

#include <cstdint>
#include <functional>
#include <optional>

#include "photo/photo.hpp"

namespace quillmere::desktop::ui {

struct PhotoCardOutcome {
  std::optional<std::uint8_t> size;     // a new size was picked: store it and shrink again
  std::optional<std::uint8_t> quality;  // a new quality was picked: likewise
  bool remember = false;                // the "Remember my choice" box as it now stands
  bool use = false;                     // "Use smaller": apply_smaller(by user)
  bool keep = false;                    // "Keep original" / "Send the original"
  bool help = false;                    // open help at "photos"
};

// `eta` gives the estimated seconds to send a number of bytes at the current speed (by codes);
// `codes_send_smaller` says whether codes and paper now carry the smaller copy.
PhotoCardOutcome draw_photo_card(const photo::PhotoState& state, float width,
                                 const std::function<float(std::uint64_t)>& eta,
                                 bool codes_send_smaller = true);

}  // namespace quillmere::desktop::ui
