#pragma once
// Making a single large photo smaller before it is sent by codes or paper: the pixel work
// (decode upright, flatten, resample, re-encode) and the state of the choice on the preflight
// screen. The image library stays behind this header; images travel as plain 8-bit pixels.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/pack.hpp"
#include "settings.hpp"

namespace quillmere::desktop::photo {

// One decoded image, 8 bits per sample, rows top to bottom: 3 channels (RGB) or 4 (RGBA).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;
  std::vector<std::uint8_t> pixels;
};
// Decoded once and shared read-only by every shrink worker.
using ImageRef = std::shared_ptr<const Image>;
// A pack that is replaced, never changed: workers sending it keep it alive without a copy.
using SharedPack = std::shared_ptr<const quillmere::Pack>;

// Failures of this module are the image library's own words.
template <class T>
using PhotoResult = std::expected<T, std::string>;

struct SizeChoice {
  std::string_view label;
  std::optional<std::uint32_t> longest;  // none: same pixels
};
struct QualityChoice {
  std::string_view label;
  int quality;
};
inline constexpr SizeChoice kSizes[] = {
    {"Original", std::nullopt}, {"Large", 2560}, {"Medium", 1600}, {"Small", 1024}};
inline constexpr QualityChoice kQualities[] = {{"High", 85}, {"Medium", 70}, {"Low", 50}};

// Indexes beyond the tables count as the last entry.
constexpr std::uint8_t clamp_size(std::uint8_t i) {
  return i > 3 ? 3 : i;
}
constexpr std::uint8_t clamp_quality(std::uint8_t i) {
  return i > 2 ? 2 : i;
}

// jpg, jpeg, png or webp, ignoring ASCII case. HEIC and names without an extension are not.
bool is_resizable_photo(const std::filesystem::path& path);
// Decodes any supported format and applies its EXIF orientation.
PhotoResult<Image> decode_upright(ByteView bytes);
// Alpha composited onto white: (A*C + (255-A)*255 + 127) / 255 per channel.
Image flatten_on_white(const Image& rgba);
// The size `shrink` resamples to: the longest side brought down to `longest`, the other side
// scaled and rounded half away from zero (at least 1). Never enlarges.
std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> longest);
// Baseline JPEG without metadata, Lanczos3-resampled to `target_size`, quality clamped 1..100.
PhotoResult<Bytes> shrink(const Image& image, std::optional<std::uint32_t> longest, int quality);
// "holiday.png" -> "holiday.jpg"; no stem -> "photo.jpg".
std::string jpg_name(std::string_view name);

// A single file chosen for sending that is large enough to offer a smaller copy.
struct PhotoSource {
  std::string name;
  std::uint64_t len = 0;
  ImageRef image;  // null when the file could not be read or decoded
};
// Nothing unless the file is longer than `large_photo_kb` KiB and has a photo extension.
std::optional<PhotoSource> photo_source(const std::filesystem::path& path,
                                        std::uint32_t large_photo_kb);

// The result of one shrink.
struct Shrunk {
  quillmere::Pack pack;  // spelled out: the app has a Pack of its own while it is being built
  std::uint64_t jpeg_len = 0;
  std::uint8_t size = 0;
  std::uint8_t quality = 0;
};
PhotoResult<Shrunk> shrink_and_pack(const Image& image, std::string_view name, std::uint8_t size,
                                    std::uint8_t quality);

// What a shrink worker needs, copied out of the state when it starts.
struct ShrinkJob {
  ImageRef image;
  std::string name;
  std::uint8_t size = 0;
  std::uint8_t quality = 0;
  std::uint64_t generation = 0;
};
// What the worker posts back to the interface thread.
struct ShrinkDone {
  std::uint64_t generation = 0;
  PhotoResult<Shrunk> result;
};
ShrinkDone run_shrink(const ShrinkJob& job);

// What the caller must do after an operation changed the pending pack or the settings.
struct Outcome {
  std::optional<std::string> refresh_as;  // summarise the new pending pack under this name
  bool save_settings = false;
};

// The large-photo choice while a single large photo is on the preflight screen. Every change
// happens on the interface thread; the generation is the only guard against stale results.
struct PhotoState {
  std::string name;
  std::uint64_t original_len = 0;
  ImageRef image;
  std::uint8_t size = 2;
  std::uint8_t quality = 1;
  std::optional<Shrunk> shrunk;
  std::optional<std::string> error;
  SharedPack original;  // stashed while the smaller copy is the one to send
  std::uint64_t generation = 0;
  bool running = false;
  bool applied = false;
  bool applied_by_user = false;
  bool kept_original = false;
  bool remember = false;
  std::uint64_t applied_len = 0;

  // A fresh state with the default choices of the settings, clamped.
  static PhotoState make(std::string name, std::uint64_t original_len, ImageRef image,
                         const Settings& settings);

  // Starts a new generation; the caller runs the returned job on a worker thread. None without
  // an image.
  std::optional<ShrinkJob> start_shrink();
  // Takes a worker's result. Returns true when the smaller copy should now be applied without a
  // click (`large_photos` is "smaller" and nothing was decided yet). Stale results are dropped.
  bool on_shrink_done(ShrinkDone done, const Settings& settings);
  // Makes the smaller copy the pending pack, stashing the original. Needs a result and a
  // pending pack; otherwise nothing changes and the outcome is empty.
  Outcome apply_smaller(SharedPack& pending, bool by_user, Settings& settings);
  // Puts the original back and ignores any shrink still running.
  Outcome keep_original(SharedPack& pending, Settings& settings);
};

}  // namespace quillmere::desktop::photo
