/*
 * Lists the application's screens as one-byte values numbered 0 to 13, and declares a lookup from
 * a screen to a C string.
 */
#pragma once

#include <cstdint>

namespace quillmere::desktop {

enum class Screen : std::uint8_t {
  Home = 0,
  Send = 1,
  Paste = 2,
  Preflight = 3,
  Codes = 4,
  FastOffer = 5,
  FastTransfer = 6,
  Receive = 7,
  Review = 8,
  Settings = 9,
  Help = 10,
  Password = 11,
  BrowserSend = 12,
  BrowserReceive = 13,
};

const char* screen_name(Screen s);

}  // namespace quillmere::desktop
