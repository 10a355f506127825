// quillmere-cli frames: writes the first displayed frames of a transfer by codes as PNG images,
// exactly as the send screen would show them (4 pixels per module).

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/light.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"
#include "vips_image.hpp"

namespace quillmere::cli {

namespace {

constexpr const char* kUsage = kFramesUsage;

// The send screen keeps 140 points for its controls; here one point is one pixel.
constexpr std::uint32_t kControlsReserve = 140;
constexpr std::uint32_t kModulePx = 4;

template <typename T>
bool parse_uint(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_size(std::string_view s, std::uint32_t& w, std::uint32_t& h) {
  auto x = s.find_first_of("xX");
  return x != std::string_view::npos && parse_uint(s.substr(0, x), w) &&
         parse_uint(s.substr(x + 1), h) && w > 0 && h > 0;
}

Status write_png(const RgbaImage& img, const std::string& path) {
  // The frame is black and white: one grey band keeps the files small.
  const VipsImageRef rgba(
      vips_image_new_from_memory(img.pixels.data(), img.pixels.size(), static_cast<int>(img.width),
                                 static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR));
  VipsImage* grey = nullptr;
  if (!rgba || vips_extract_band(rgba.get(), &grey, 0, nullptr))
    return fail(err::Io{fmt::format("{}: {}", path, vips_failure())});
  const VipsImageRef band(grey);
  if (vips_pngsave(band.get(), path.c_str(), nullptr))
    return fail(err::Io{fmt::format("{}: {}", path, vips_failure())});
  return {};
}

// "frame-" and at least six digits, ".png": the names this command writes.
bool is_frame_name(std::string_view name) {
  constexpr std::string_view head = "frame-", tail = ".png";
  if (name.size() < head.size() + 6 + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail))
    return false;
  const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The frames an earlier run left in the folder go, so that a shorter transfer written over a
// longer one does not leave frames of the other behind to be read with it. Nothing else in the
// folder is touched; a link with a frame's name is removed rather than written through.
Result<std::size_t> clear_earlier_frames(const std::filesystem::path& dir) {
  std::error_code ec;
  std::size_t removed = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto type = e.symlink_status(ec).type();
    if (ec) break;
    if ((type != std::filesystem::file_type::regular &&
         type != std::filesystem::file_type::symlink) ||
        !is_frame_name(e.path().filename().native()))
      continue;
    if (std::filesystem::remove(e.path(), ec)) ++removed;
    if (ec) return fail(io_error(ec, e.path().string()));
  }
  if (ec) return fail(io_error(ec, dir.string()));
  return removed;
}

// A pack or sealed bytes, or the selection packed like `pack` does; or the text to report.
std::expected<Bytes, std::string> load_payload(const std::vector<std::string_view>& paths,
                                               std::optional<std::string_view> pack_file);

}  // namespace

int cmd_frames(const Args& args) {
  std::vector<std::string_view> paths;
  std::optional<std::string_view> pack_file, out_dir;
  LightSpeed speed = LightSpeed::Reliable;
  std::uint32_t width = 1920, height = 1080;
  std::optional<std::uint64_t> frames;

  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) {
      paths.push_back(scan.current());
      continue;
    }
    std::string_view opt = scan.current();
    auto value = scan.value();
    if (!value) return usage(kUsage);
    if (opt == "--pack") {
      pack_file = *value;
    } else if (opt == "-o") {
      out_dir = *value;
    } else if (opt == "--speed") {
      // Only the four speed names; a typo should not silently fall back to Reliable.
      const auto named = LightSpeed::from_name(*value);
      if (!named) return usage(kUsage);
      speed = *named;
    } else if (opt == "--size") {
      if (!parse_size(*value, width, height)) return usage(kUsage);
    } else if (opt == "--frames") {
      std::uint64_t n = 0;
      if (!parse_uint(*value, n)) return usage(kUsage);
      frames = n;
    } else {
      return usage(kUsage);
    }
  }
  if (!out_dir || paths.empty() == !pack_file) return usage(kUsage);

  auto payload = load_payload(paths, pack_file);
  if (!payload) return report(payload.error());

  const std::uint32_t fit_h =
      std::max(height > kControlsReserve ? height - kControlsReserve : 0, std::uint32_t{100});
  const LightProfile profile = speed.fit_screen(width, fit_h);
  auto stream = FountainStream::create(*payload, profile, kLightHeaderPeriod);
  if (!stream) return report(stream.error());
  const std::uint64_t pass = stream->pass_frames();
  const std::uint64_t count = frames.value_or(pass + (pass + 3) / 4);

  std::error_code ec;
  std::filesystem::create_directories(std::string(*out_dir), ec);
  if (ec) return report(create_directories_error(ec, *out_dir));
  auto cleared = clear_earlier_frames(std::string(*out_dir));
  if (!cleared) return report(cleared.error());
  if (VIPS_INIT("quillmere-cli")) return report(err::Io{"cannot start libvips"});

  std::printf("profile: %s, QR version %u-%s, %ux%u codes per frame, %u frames per second\n",
              std::string(speed.label()).c_str(), profile.qr_version,
              std::string(qr_ecc_text(profile.ecc)).c_str(), profile.grid_w, profile.grid_h,
              profile.unique_fps);
  std::printf("symbol size: %u bytes, %zu source packets, payload %zu bytes\n",
              stream->symbol_size(), stream->source_packets().size(), payload->size());
  std::printf("pass: %llu frames\n", static_cast<unsigned long long>(pass));
  // Sealed bytes show their fingerprint only once opened, on the receiving side.
  if (!is_sealed(*payload))
    std::printf("fingerprint: %s\n", short_fingerprint(pack_fingerprint(*payload)).c_str());

  if (*cleared > 0) std::printf("removed %zu frames of an earlier run\n", *cleared);

  ProgressBar bar("Writing frames", ProgressUnit::Frames);
  for (std::uint64_t k = 0; k < count; ++k) {
    bar.update(k, count);
    auto frame = stream->frame(k);
    if (!frame) return report(frame.error());
    std::string path =
        (std::filesystem::path(std::string(*out_dir)) / fmt::format("frame-{:06}.png", k)).string();
    if (auto st = write_png(raster_unique_frame(*frame, kModulePx), path); !st)
      return report(st.error());
  }
  bar.update(count, count);
  bar.finish();
  std::printf("wrote %llu frames to %s\n", static_cast<unsigned long long>(count),
              printable(*out_dir).c_str());
  return 0;
}

namespace {

std::expected<Bytes, std::string> load_payload(const std::vector<std::string_view>& paths,
                                               std::optional<std::string_view> pack_file) {
  constexpr std::uint64_t kCap = FountainDecoder::kMaxTransferLength;
  if (pack_file) {
    auto bytes = read_input(*pack_file, {kCap, {"QMPK", "QMSL"}});
    if (!bytes) return std::unexpected(bytes.error().display());
    if (is_sealed(*bytes)) return std::move(*bytes);
    // A pack is checked whole before it is shown: a broken one would only fail on the receiver.
    auto view = open_pack(*bytes);
    if (!view) return std::unexpected(view.error().display());
    if (auto ok = check_entries(view->manifest); !ok) return std::unexpected(ok.error().display());
    if (auto payload = pack_payload(*view); !payload)
      return std::unexpected(payload.error().display());
    return std::move(*bytes);
  }
  std::vector<std::filesystem::path> selection(paths.begin(), paths.end());
  auto chosen = plan_send_paths(selection, false, {});
  if (!chosen) return std::unexpected(chosen.error().display());
  // No receiver rebuilds more than this: frames beyond it would be shown for nothing. Judged on
  // the sizes first, so that a large selection is refused unread.
  if (chosen->plan.total > kCap)
    return std::unexpected(Error(err::PayloadTooLarge{chosen->plan.total, kCap}).display());
  report_left_out(chosen->left_out);
  auto packed = pack_send_plan(*chosen);
  if (!packed) return std::unexpected(packed.error().display());
  if (packed->pack.bytes.size() > kCap)
    return std::unexpected(Error(err::PayloadTooLarge{packed->pack.bytes.size(), kCap}).display());
  return std::move(packed->pack.bytes);
}

}  // namespace

}  // namespace quillmere::cli
