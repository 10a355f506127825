/*
 * Watches for the receiver's reply code through this computer's camera. A paced camera feed
 * supplies frames, each poll of codes() offers the newest one to a background decode worker and
 * drains whatever that worker has read so far. read_reply_code is the per-frame reader the worker
 * runs: a shrunk copy first, the full-size luma only when that finds nothing.
 */
#include "light/reply_watch.hpp"

#include "camera/feed.hpp"
#include "decode/decode.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::desktop {

namespace {

class CameraReplyWatch final : public ReplyWatch {
 public:
  CameraReplyWatch(std::unique_ptr<camera::CameraFeed> camera,
                   std::unique_ptr<decode::DecodeWorker> reader)
      : camera_(std::move(camera)), reader_(std::move(reader)) {}

  std::vector<Bytes> codes() override {
    // At most one frame, the latest, is offered per poll, with grid hint {1, 1} for a single code.
    if (auto frame = camera_->latest()) reader_->offer(std::move(*frame), {1, 1});
    std::vector<Bytes> out;
    for (auto& read : reader_->results())
      for (auto& code : read) out.push_back(std::move(code));
    return out;
  }

 private:
  std::unique_ptr<camera::CameraFeed> camera_;
  std::unique_ptr<decode::DecodeWorker> reader_;
};

}  // namespace

Payloads read_reply_code(const quillmere::YFrame& frame) {
  Payloads out;
  const std::uint32_t w = frame.width, h = frame.height;
  // Empty frames, or luma shorter than width times height, yield no payloads instead of being
  // read.
  if (w == 0 || h == 0 || frame.luma.size() < std::size_t{w} * h) return out;
  const auto [sw, sh] = qr_working_size(w, h, 1);
  // The shrunk pass runs only when the working size is smaller in some dimension; otherwise it
  // would repeat the full-size read.
  if (sw < w || sh < h) {
    const Bytes small = shrink_area(frame.luma, w, h, sw, sh);
    decode_with_primary_reader(small, sw, sh, out);
  }
  if (out.empty())
    decode_with_primary_reader(ByteView(frame.luma).first(std::size_t{w} * h), w, h, out);
  return out;
}

std::unique_ptr<ReplyWatch> start_camera_reply_watch() {
  auto camera = camera::CameraFeed::start_paced(kReplyWatchPace);
  // Either start failing gives nullptr, and a camera already started is released with its
  // unique_ptr.
  if (!camera) return nullptr;
  auto reader = decode::DecodeWorker::start_background(
      [](const quillmere::YFrame& frame, decode::GridHint) { return read_reply_code(frame); });
  if (!reader) return nullptr;
  return std::make_unique<CameraReplyWatch>(std::move(*camera), std::move(*reader));
}

}  // namespace quillmere::desktop
