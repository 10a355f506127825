#pragma once
// The code reader of the receive screen: a background thread that reads the QR codes of the
// newest camera frame. Frames offered while it is busy are dropped, beyond one queued job, so it
// always starts on a recent picture.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "error.hpp"
#include "quillmere/channel.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::desktop::decode {

// The grid of codes expected in a frame (the sender's, or a guess before its header is read).
struct GridHint {
  std::uint8_t columns = 1;
  std::uint8_t rows = 1;
};

struct DecodeJob {
  quillmere::YFrame frame;
  GridHint grid;
};

class DecodeWorker {
 public:
  // How one frame is read: a FrameReader (the core pipeline as the camera's reader, and pictures
  // that stay the same read whole) unless a test stands in.
  using Reader = std::function<Payloads(const quillmere::YFrame&, GridHint)>;

  // Starts the reader thread; the only error is a thread that cannot be started.
  static std::expected<std::unique_ptr<DecodeWorker>, AppError> start();
  static std::expected<std::unique_ptr<DecodeWorker>, AppError> start(Reader reader);
  // A reader beside the codes on screen (the sender's watch): its thread runs at a lower
  // priority than the interface's, so it never holds up the frames drawn.
  static std::expected<std::unique_ptr<DecodeWorker>, AppError> start_background(Reader reader);

  // Closes the job channel and lets the thread finish its frame on its own, so leaving the
  // receive screen never waits for a read in progress.
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Queues the frame without waiting; false (frame dropped) when a job is already queued.
  bool offer(quillmere::YFrame frame, GridHint grid_hint);
  // Every finished read waiting, oldest first: one payload list (sorted, distinct) per frame.
  std::vector<Payloads> results();

 private:
  DecodeWorker() = default;
  static std::expected<std::unique_ptr<DecodeWorker>, AppError> start(Reader reader,
                                                                      bool background);

  std::shared_ptr<Channel<DecodeJob>> jobs_;
  std::shared_ptr<Channel<Payloads>> results_;
};

// The core pipeline on one camera frame.
Payloads read_frame(const quillmere::YFrame& frame, GridHint grid);

}  // namespace quillmere::desktop::decode
