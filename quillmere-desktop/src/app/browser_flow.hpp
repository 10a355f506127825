#pragma once
// The phone-or-browser flow's state: the link another device opens (its code on screen), what the
// server reports while the other device downloads or uploads, and when it started moving bytes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/texture.hpp"
#include "quillmere/browser/server.hpp"

namespace quillmere::desktop {

// One offer to a browser as the application holds it: its server, asked for its state each frame
// and stopped when the flow ends.
class BrowserSession {
 public:
  virtual ~BrowserSession() = default;
  virtual ::quillmere::browser::ServerStatus status() = 0;
  virtual void stop() = 0;
};

// A running offer and what the screen shows of it.
struct BrowserLink {
  std::shared_ptr<BrowserSession> session;
  std::string url;          // http://ADDRESS:PORT/TOKEN#KEY
  std::string fingerprint;  // 64 hexadecimal digits; empty for uploads
};

struct BrowserFlow {
  bool receiving = false;
  // Sending: the offer is made on a worker (a selection is read for its fingerprint); answers
  // of an older start carry another number and are dropped.
  std::uint64_t start_id = 0;
  bool preparing = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> reading;  // bytes read, in all
  std::shared_ptr<std::atomic<bool>> stop_reading;
  // The running offer.
  std::optional<BrowserLink> link;
  std::optional<Texture> code_texture;
  std::filesystem::path dest;  // receiving: where uploads land
  ::quillmere::browser::ServerStatus last;
  // When bytes first moved, for the rate and the time left.
  std::optional<std::chrono::steady_clock::time_point> moving_since;
  std::uint64_t moved_at_start = 0;
  // The arrival is being recorded (receiving, after the page said it was done).
  bool recording = false;

  bool active() const { return preparing || link.has_value() || recording; }
  // Ends the offer: the server stops, a reading under way stops, later answers are dropped.
  void reset() {
    ++start_id;
    if (stop_reading) stop_reading->store(true);
    stop_reading.reset();
    if (link && link->session) link->session->stop();
    link.reset();
    code_texture.reset();
    preparing = false;
    reading.reset();
    last = {};
    moving_since.reset();
    moved_at_start = 0;
    recording = false;
    receiving = false;
  }
};

// Physical pixels per module of the link's code.
inline constexpr std::uint32_t kBrowserModulePx = 6;

// The rate since bytes began to move (bytes per second) and the seconds left at it; none before
// a rate can be told (under a second, or nothing moved yet).
struct BrowserPace {
  double rate = 0;
  float secs_left = 0;
};
std::optional<BrowserPace> browser_pace(const BrowserFlow& b,
                                        std::chrono::steady_clock::time_point now);

// "an iPhone", "an Android phone", "a Mac", ... from a browser's User-Agent; "a browser" when it
// says nothing known. The server's client line is "ADDRESS User-Agent".
std::string device_of_client(std::string_view client);

}  // namespace quillmere::desktop
