#pragma once
// A whole transfer by codes through the simulated screen-to-camera channel: the sender's
// fountain stream drawn frame by frame, filmed, read by the code reader and pushed into a
// fountain decoder, as the receive screen does.

#include <cstdint>
#include <optional>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/light_profile.hpp"
#include "screen_camera.hpp"

namespace quillmere::testsupport {

struct TransferRun {
  std::optional<Bytes> received;  // the rebuilt payload, when the decoder finished
  double seconds = 0;             // simulated time from the first frame shown to completion
  std::size_t shots = 0;          // camera frames taken
  std::size_t read = 0;           // camera frames handed to the reader
  std::vector<double> read_ms;    // the reader's wall time per frame read (real time only)
};

struct TransferOptions {
  ChannelPreset channel;
  ScreenSetup screen;
  std::uint64_t seed = 1;
  double give_up_after_s = 60;
  // Off: every shot is read with every attempt (deterministic). On: the reader's time budget
  // applies and, like the receive screen's worker, it takes a new frame only when idle (one
  // waiting frame at most), measured against the simulated clock.
  bool real_time = false;
  // In real time: read as the receive screen does, each frame first where the codes of the one
  // before were found (CameraCodeReader). Off: every frame read on its own.
  bool remember_places = true;
};

TransferRun transfer_through_channel(ByteView payload, const LightProfile& profile,
                                     const TransferOptions& options);

}  // namespace quillmere::testsupport
