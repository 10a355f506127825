/*
 * Runs one simulated transfer: frame k of the fountain stream is drawn, shown for the profile's
 * vsyncs and filmed, and each camera shot is decoded into packets that are pushed into a fountain
 * decoder until it reports Done or the give-up time passes. The reader's clock, busy_until,
 * decides which shots are read. Outside real time a read takes no simulated time, so every shot is
 * read. In real time, a shot arriving while the reader is busy waits in a single slot, and others
 * arriving meanwhile are dropped.
 */
#include "channel_transfer.hpp"

#include <chrono>
#include <stdexcept>
#include <variant>

#include "quillmere/camera_reader.hpp"
#include "quillmere/light.hpp"
#include "quillmere/qr.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::testsupport {

TransferRun transfer_through_channel(ByteView payload, const LightProfile& profile,
                                     const TransferOptions& options) {
  auto stream = FountainStream::create(payload, profile, 8);
  if (!stream) throw std::runtime_error("stream: " + stream.error().display());
  ScreenCamera camera(options.channel, options.screen, options.seed);
  FountainDecoder decoder;
  CameraCodeReader reader;
  // The refresh rate is rounded to whole hertz for the profile, e.g. 59.94 becomes 60.
  const auto refresh = static_cast<std::uint32_t>(options.screen.refresh_hz + 0.5);
  const std::uint32_t vsyncs = profile.vsyncs_held(refresh);
  // Seconds each frame stays on screen, e.g. 6 vsyncs at 60 Hz is 0.1 s.
  const double frame_s = vsyncs / options.screen.refresh_hz;
  const double shot_s = 1.0 / ScreenCamera::kCameraFps;

  TransferRun run;
  // Reads one frame; true when the payload is complete. `start` is when the reader takes it.
  auto read = [&](const YFrame& f, double start) {
    const auto [c, r] = decoder.scan_grid();
    const auto t0 = std::chrono::steady_clock::now();
    const auto cols = static_cast<std::uint8_t>(c), rows = static_cast<std::uint8_t>(r);
    const Payloads got =
        !options.real_time ? decode_packed_luma(f.luma, f.width, f.height, cols, rows, false)
        : options.remember_places
            ? reader.read(f.width, f.height, f.width, f.luma, cols, rows)
            : decode_qr_from_luma_grid(f.width, f.height, f.width, f.luma, cols, rows);
    const double took =
        options.real_time
            ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
            : 0.0;
    ++run.read;
    if (options.real_time) run.read_ms.push_back(took * 1e3);
    // The read ends at start plus its wall time, and the caller moves busy_until there.
    run.seconds = start + took;
    for (const Bytes& p : got) {
      auto outcome = decoder.push(p);
      if (outcome && std::holds_alternative<FountainDecoder::Done>(*outcome)) {
        run.received = std::get<FountainDecoder::Done>(*outcome).payload;
        return true;
      }
    }
    return false;
  };

  double shot_time = 0;
  double busy_until = 0;  // the reader's clock, in simulated seconds
  std::optional<YFrame> waiting;
  // Frames stop once their start reaches the give-up time: 60 s at 0.1 s a frame is 600 frames.
  for (std::uint64_t k = 0; k * frame_s < options.give_up_after_s; ++k) {
    auto frame = stream->frame(k);
    if (!frame) throw std::runtime_error("frame: " + frame.error().display());
    const RgbaImage img = raster_unique_frame(*frame, 4);
    camera.show(from_rgba(img.pixels, img.width, img.height), vsyncs);
    for (YFrame& shot : camera.take_shots()) {
      ++run.shots;
      shot_time += shot_s;
      if (waiting && busy_until <= shot_time) {
        // The waiting frame is read from the moment the reader went idle, not from this shot's
        // time.
        if (read(*waiting, busy_until)) return run;
        busy_until = run.seconds;
        waiting.reset();
      }
      if (busy_until <= shot_time) {
        if (read(shot, shot_time)) return run;
        busy_until = run.seconds;
      } else if (!waiting) {
        waiting = std::move(shot);  // one frame waits; later ones are dropped while busy
      }
    }
  }
  run.seconds = options.give_up_after_s;
  return run;
}

}  // namespace quillmere::testsupport
