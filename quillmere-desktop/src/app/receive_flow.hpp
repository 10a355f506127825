#pragma once
// The receive flow's state: the camera and reader while the receive screen is open, the fountain
// decoder and the figures the screen shows of them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/backend.hpp"
#include "app/pending_types.hpp"
#include "app/texture.hpp"

namespace quillmere::desktop {

// What the receive screen shows of the camera, the reader and the fountain decoder.
struct ReceiveStats {
  using Clock = std::chrono::steady_clock;
  // The one-second window and what it has counted so far.
  Clock::time_point window_start = Clock::now();
  std::uint64_t camera_frames = 0, read_frames = 0, payloads = 0;
  std::uint64_t last_bytes_accepted = 0;  // the decoder's count when the window started
  // Figures of the last whole window.
  float camera_fps = 0, read_fps = 0, kb_per_sec = 0;
  std::uint64_t codes_per_sec = 0;  // codes read in the last window
  // The decoder, as of its last packet.
  std::uint64_t pieces = 0;           // distinct symbols seen
  std::optional<std::uint32_t> k;     // source symbols, once a header is known
  std::uint32_t ok = 0, damaged = 0;  // packets that passed or failed their checksum
  std::uint64_t rejected = 0;         // not packets of ours, or refused by the decoder
  std::uint64_t duplicates = 0;       // symbols seen before
  std::uint64_t not_ours = 0;         // codes that are neither packets nor tickets
  float progress = 0;
  bool header_known = false;
};

struct ReceiveFlow {
  std::unique_ptr<camera::CameraFeed> camera;
  std::unique_ptr<decode::DecodeWorker> decode_worker;
  std::optional<Texture> camera_texture;
  FountainDecoder decoder;
  ReceiveStats stats;
  std::string camera_hint;

  // The camera and reader let go of their devices; the decoder keeps what it read until the
  // receive screen opens again.
  void stop() {
    camera.reset();
    decode_worker.reset();
    camera_texture.reset();
  }
  // A fresh start: nothing read yet.
  void reset() {
    stop();
    decoder = FountainDecoder{};
    stats = ReceiveStats{};
    camera_hint.clear();
  }
};

}  // namespace quillmere::desktop
