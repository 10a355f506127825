/*
 * Builds the summary the preflight screen shows for a pending pack, either from a finished Pack or
 * from a streamed selection's plan before anything has been read. Both pack paths
 * (preflight_from_pack and refresh_info) set their figures through fill_figures: fingerprint,
 * sizes, the Wi-Fi time estimate, whether the pack fits the codes limit, and the entry list. A
 * plan-based summary gets its fingerprint and real length later, through set_read_figures.
 * Pictures go through decode_rgba, which turns any image libvips can load from memory into 8-bit
 * RGBA, and decode_rgba_file reads a whole file first.
 */
#include "app/preflight.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vips/vips8>

#include "photo/vips_init.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"

namespace quillmere::desktop {
namespace {

// Drops the libvips reference on the blob, so the copy made by vips_blob_copy is freed when
// BlobPtr leaves scope, also when an exception is thrown.
struct BlobUnref {
  void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
};
using BlobPtr = std::unique_ptr<VipsBlob, BlobUnref>;

// The entry list is cleared first so that a refresh replaces it rather than appending to it. The
// codes limit is checked against the uncompressed payload length, not the pack length.
void fill_figures(PreflightInfo& info, const Pack& pack, bool raised_cap) {
  info.hash = pack_fingerprint(pack.bytes);
  info.payload_len = pack.manifest.uncompressed_len;
  info.pack_len = pack.bytes.size();
  // At 25 MiB per second, a 52,428,800-byte pack shows 2 seconds; any pack under 5,242,880 bytes
  // shows the 0.2 s floor.
  info.wifi_secs = std::max(static_cast<float>(info.pack_len) / kWifiBytesPerSec, 0.2f);
  info.fits_codes = info.payload_len <= codes_cap(raised_cap);
  info.entries.clear();
  for (const auto& e : pack.manifest.entries) info.entries.emplace_back(e.path, e.size);
}

}  // namespace

namespace {
// The decode reads the whole file into memory first, so files over 64 MiB are never tried as the
// picture.
constexpr std::uint64_t kPlanPictureMax = 64ULL << 20;
}  // namespace

PreflightInfo preflight_from_plan(const SelectionPlan& chosen, bool raised_cap) {
  PreflightInfo info;
  info.title = chosen.title;
  info.file_count = chosen.file_count;
  info.skipped = chosen.skipped;
  info.left_out = describe(chosen.left_out);
  info.payload_len = chosen.plan.total;
  // An empty fingerprint, and an estimate based on the plan total; a later call with the read
  // figures overwrites both.
  set_read_figures(info, {}, chosen.plan.total);
  info.fits_codes = info.payload_len <= codes_cap(raised_cap);
  for (const auto& f : chosen.plan.files) {
    // A picture that fails to decode leaves the thumbnail empty, so the next image file in plan
    // order is tried.
    info.entries.emplace_back(f.entry(), f.size);
    // A picture is decoded from memory: only one of a sensible size is tried.
    if (!info.thumbnail && f.size <= kPlanPictureMax && recent::is_image(f.entry()))
      info.thumbnail = decode_rgba_file(chosen.plan.path_of(f), kPreviewMax);
  }
  return info;
}

void set_read_figures(PreflightInfo& info, std::string fingerprint, std::uint64_t pack_len) {
  info.hash = std::move(fingerprint);
  info.pack_len = pack_len;
  info.wifi_secs = std::max(static_cast<float>(info.pack_len) / kWifiBytesPerSec, 0.2f);
}

std::uint64_t codes_cap(bool raised) {
  return raised ? kLightPayloadRaisedCap : kLightPayloadCap;
}

std::optional<RgbaImage> decode_rgba(ByteView data, std::uint32_t max) {
  // Empty input, or libvips failing to start, gives none without any attempt.
  if (data.empty() || !ensure_vips()) return std::nullopt;
  try {
    // From memory, so a file name is never read as loader options; the blob owns its copy.
    BlobPtr in(vips_blob_copy(data.data(), data.size()));
    const int side = static_cast<int>(max);
    // Width and height are both max and the size is set to shrink only, so the picture fits the
    // square and keeps its aspect: 4000 x 3000 at 900 becomes 900 x 675, while 600 x 400 stays as
    // it is.
    vips::VImage img = vips::VImage::thumbnail_buffer(
        in.get(), side, vips::VImage::option()->set("height", side)->set("size", VIPS_SIZE_DOWN));
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB)
      img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    // Three bands get an opaque alpha of 255; more than four keep the first four.
    if (img.bands() == 3) img = img.bandjoin_const({255});
    if (img.bands() > 4) img = img.extract_band(0, vips::VImage::option()->set("n", 4));
    std::size_t len = 0;
    // The buffer from write_to_memory is freed with g_free on every return path.
    std::unique_ptr<void, decltype(&g_free)> mem(img.write_to_memory(&len), g_free);
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(img.width());
    out.height = static_cast<std::uint32_t>(img.height());
    // The byte count must be exactly four per pixel (900 x 675 needs 2,430,000); anything else
    // gives none rather than misread pixels.
    if (len != std::size_t{out.width} * out.height * 4) return std::nullopt;
    out.pixels.resize(len);
    std::memcpy(out.pixels.data(), mem.get(), len);
    return out;
  } catch (const vips::VError&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<RgbaImage> decode_rgba_file(const std::filesystem::path& path, std::uint32_t max) {
  Bytes data;
  if (!append_file(path, data)) return std::nullopt;
  return decode_rgba(data, max);
}

PreflightInfo preflight_from_pack(const Pack& pack, bool raised_cap, std::uint64_t file_count,
                                  std::uint64_t skipped, std::string title) {
  PreflightInfo info;
  info.title = std::move(title);
  info.file_count = file_count;
  info.skipped = skipped;
  fill_figures(info, pack, raised_cap);
  auto decoded = decode_pack(pack.bytes);
  // A pack that does not decode keeps only the figures and the counts.
  if (!decoded) return info;
  const Manifest& m = decoded->manifest;
  if (is_text_kind(m.kind)) {
    // The snippet is at most the first 1,200 payload bytes; the cut may fall inside a character,
    // so it goes through lossy_utf8.
    const std::size_t n = std::min(decoded->payload.size(), kSnippetBytes);
    info.snippet =
        lossy_utf8(std::string_view(reinterpret_cast<const char*>(decoded->payload.data()), n));
  } else {
    for (const auto& e : m.entries) {
      if (!recent::is_image(e.path)) continue;
      // The check is written as size > length - offset so that offset + size cannot overflow;
      // entries outside the payload are skipped.
      if (e.offset > decoded->payload.size() || e.size > decoded->payload.size() - e.offset)
        continue;
      if (auto img =
              decode_rgba(ByteView(decoded->payload).subspan(e.offset, e.size), kPreviewMax)) {
        info.thumbnail = std::move(*img);
        break;
      }
    }
  }
  return info;
}

// Only fill_figures' fields and the title change; the thumbnail, snippet, photo and counts are
// left as they were.
void refresh_info(PreflightInfo& info, const Pack& pack, bool raised_cap, std::string title) {
  fill_figures(info, pack, raised_cap);
  info.title = std::move(title);
}

}  // namespace quillmere::desktop
