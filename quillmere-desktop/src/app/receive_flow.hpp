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
#include "quillmere/light_reply.hpp"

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
  // What a reply reports of the last whole window: new symbols and damaged codes.
  std::uint64_t fresh_at_start = 0, damaged_at_start = 0;
  std::uint32_t fresh_per_sec = 0, damaged_per_sec = 0;
  std::uint64_t windows = 0;  // whole windows closed
};

// The reply this screen shows the sender: the receiver's figures as one large code.
struct ReplyCode {
  LightReply reply;
  RgbaImage image;  // one pixel per module, with its quiet zone
  std::optional<Texture> texture;
  std::chrono::steady_clock::time_point built;
  std::uint64_t window = 0;  // the statistics window it reports
  // Once the content has arrived: the review screen shows it until then.
  std::optional<std::chrono::steady_clock::time_point> until;
};

struct ReceiveFlow {
  std::unique_ptr<camera::CameraFeed> camera;
  std::unique_ptr<decode::DecodeWorker> decode_worker;
  std::optional<Texture> camera_texture;
  FountainDecoder decoder;
  ReceiveStats stats;
  std::string camera_hint;
  std::optional<ReplyCode> reply;
  std::uint16_t reply_number = 0;  // kept across visits: a sender counts each number once
  bool restarted = false;          // the rebuilt content failed its digest since the last reply

  // The camera and reader let go of their devices; the decoder keeps what it read until the
  // receive screen opens again, and the reply stays for the review screen.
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
    reply.reset();
    restarted = false;
  }
};

}  // namespace quillmere::desktop
