/*
 * Prepares large photos to be sent as smaller JPEGs using libvips. photo_source picks regular
 * files over a size threshold with a resizable extension and decodes them upright into 8-bit RGB
 * or RGBA; shrink flattens alpha onto white, resizes to a chosen longest side and encodes JPEG;
 * shrink_and_pack wraps that JPEG in a file pack. PhotoState tags each shrink job with a
 * generation so results of older jobs are ignored, and swaps the pending pack between the original
 * and the shrunk version as the user or settings decide.
 */
#include "photo/photo.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <vips/vips8>

#include "photo/vips_init.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop::photo {
namespace {

using vips::VImage;

constexpr std::string_view kNoLibrary = "The image library could not start.";

std::string library_error(const vips::VError& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("The image could not be processed.") : text;
}

// The whole image as 8-bit RGB or RGBA in memory.
Image to_memory(VImage img) {
  // Non-sRGB images are converted and non-uchar formats cast, so the bytes written below are 8
  // bits per band.
  if (img.interpretation() != VIPS_INTERPRETATION_sRGB) {
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  const bool alpha = img.has_alpha();
  // Band counts are normalised: 1 grey band becomes RGB, 2 (grey plus alpha) become RGBA, 3 stay,
  // and more are cut to the first 4 when there is alpha or the first 3 otherwise.
  switch (img.bands()) {
    case 1:
      img = img.bandjoin({img, img});
      break;
    case 2:
      img = img[0].bandjoin({img[0], img[0], img[1]});
      break;
    case 3:
      break;
    default:
      img = img.extract_band(0, VImage::option()->set("n", alpha ? 4 : 3));
      break;
  }
  Image out;
  out.width = static_cast<std::uint32_t>(img.width());
  out.height = static_cast<std::uint32_t>(img.height());
  out.channels = static_cast<std::uint8_t>(img.bands());
  std::size_t len = 0;
  // The buffer from write_to_memory belongs to this function and is released with g_free on both
  // the normal and the throwing path.
  void* data = img.write_to_memory(&len);
  const auto* p = static_cast<const std::uint8_t*>(data);
  try {
    out.pixels.assign(p, p + len);
  } catch (...) {
    g_free(data);
    throw;
  }
  g_free(data);
  return out;
}

}  // namespace

bool is_resizable_photo(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // A missing extension or a bare "." is rejected before the leading dot is stripped.
  if (ext.size() < 2) return false;
  const std::string e = ascii_lower(std::string_view(ext).substr(1));
  return e == "jpg" || e == "jpeg" || e == "png" || e == "webp";
}

PhotoResult<Image> decode_upright(ByteView bytes) {
  if (!ensure_vips()) return std::unexpected(std::string(kNoLibrary));
  try {
    // The buffer is borrowed only until the pixels are in memory below.
    VImage in = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    // autorot applies the EXIF orientation, so the pixels come out upright.
    return to_memory(in.autorot());
  } catch (const vips::VError& e) {
    return std::unexpected(library_error(e));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Not enough memory to decode the photo."));
  }
}

Image flatten_on_white(const Image& rgba) {
  Image out;
  out.width = rgba.width;
  out.height = rgba.height;
  out.channels = 3;
  // Anything but 4 channels is copied unchanged with its own channel count.
  if (rgba.channels != 4) {
    out.pixels = rgba.pixels;
    out.channels = rgba.channels;
    return out;
  }
  const std::size_t n = static_cast<std::size_t>(rgba.width) * rgba.height;
  out.pixels.resize(n * 3);
  const std::uint8_t* s = rgba.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
    const std::uint32_t a = s[3];
    for (int c = 0; c < 3; ++c) {
      // Rounded blend over white: alpha 255 keeps the colour, alpha 0 gives 255, and alpha 128
      // over 0 gives (0 + 127 * 255 + 127) / 255 = 127.
      d[c] = static_cast<std::uint8_t>((a * s[c] + (255 - a) * 255 + 127) / 255);
    }
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> longest) {
  const std::uint32_t big = std::max(width, height);
  // No limit, or a longest side already within it, keeps the original size.
  if (!longest || big <= *longest) return {width, height};
  const double r = static_cast<double>(*longest) / big;
  // std::round rounds halfway cases away from zero.
  const auto scaled = [r](std::uint32_t side) {
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(side * r)), 1);
  };
  // The longer side becomes exactly longest and the other scales by the same ratio, at least 1:
  // 4000x3000 with longest 1600 gives 1600x1200; a square takes the second branch.
  if (width < height) return {scaled(width), *longest};
  return {*longest, scaled(height)};
}

PhotoResult<Bytes> shrink(const Image& image, std::optional<std::uint32_t> longest, int quality) {
  if (!ensure_vips()) return std::unexpected(std::string(kNoLibrary));
  // Width, height, channel count and buffer length must agree before the pixels are handed to vips
  // as raw memory.
  if (image.width == 0 || image.height == 0 || (image.channels != 3 && image.channels != 4) ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * image.height * image.channels) {
    return std::unexpected(std::string("The photo has no usable pixels."));
  }
  try {
    Image flat;
    const Image* rgb = &image;
    if (image.channels == 4) {
      flat = flatten_on_white(image);
      rgb = &flat;
    }
    const auto [tw, th] = target_size(image.width, image.height, longest);
    // The pixels outlive every use of this view: the JPEG is written before returning.
    VImage v = VImage::new_from_memory(const_cast<std::uint8_t*>(rgb->pixels.data()),
                                       rgb->pixels.size(), static_cast<int>(rgb->width),
                                       static_cast<int>(rgb->height), 3, VIPS_FORMAT_UCHAR);
    // The raw memory carries no colour interpretation of its own, so it is tagged sRGB for the
    // steps that follow.
    v = v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (tw != image.width || th != image.height) {
      // gap 0: one Lanczos3 pass, no box-filter shortcut before it.
      v = v.resize(static_cast<double>(tw) / image.width,
                   VImage::option()
                       ->set("vscale", static_cast<double>(th) / image.height)
                       ->set("kernel", VIPS_KERNEL_LANCZOS3)
                       ->set("gap", 0.0));
      // If resize's output differs from the target, embed brings it to exactly tw by th, filling
      // any added area by copying edge pixels.
      if (static_cast<std::uint32_t>(v.width()) != tw ||
          static_cast<std::uint32_t>(v.height()) != th) {
        v = v.embed(0, 0, static_cast<int>(tw), static_cast<int>(th),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
      }
    }
    // Quality is clamped to 1..100; metadata is stripped and the JPEG is written non-interlaced.
    const int q = std::clamp(quality, 1, 100);
    VipsBlob* blob = v.jpegsave_buffer(
        VImage::option()->set("Q", q)->set("strip", true)->set("interlace", false));
    std::size_t len = 0;
    // The blob owns the encoded bytes; they are copied out and its reference dropped on both the
    // normal and the throwing path.
    const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &len));
    Bytes out;
    try {
      out.assign(data, data + len);
    } catch (...) {
      vips_area_unref(VIPS_AREA(blob));
      throw;
    }
    vips_area_unref(VIPS_AREA(blob));
    return out;
  } catch (const vips::VError& e) {
    return std::unexpected(library_error(e));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Not enough memory to shrink the photo."));
  }
}

std::string jpg_name(std::string_view name) {
  const std::filesystem::path p{std::string(name)};
  const std::string stem = p.filename().stem().string();
  // A name without a usable stem becomes "photo.jpg"; otherwise only the last extension is
  // replaced, so "archive.tar.png" gives "archive.tar.jpg".
  if (stem.empty() || stem == "." || stem == "..") return "photo.jpg";
  return stem + ".jpg";
}

std::optional<PhotoSource> photo_source(const std::filesystem::path& path,
                                        std::uint32_t large_photo_kb) {
  const std::filesystem::path last = path.filename();
  // Paths whose last part is empty, "." or ".." are refused before the filesystem is queried.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const std::uint64_t len = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // Only files strictly larger than large_photo_kb KiB qualify: with 500, a 512000-byte file is
  // skipped and a 512001-byte one is taken.
  if (len <= static_cast<std::uint64_t>(large_photo_kb) * 1024 || !is_resizable_photo(path)) {
    return std::nullopt;
  }
  PhotoSource src{lossy_utf8(last.string()), len, nullptr};
  try {
    std::ifstream in(path, std::ios::binary);
    // Once the file qualifies a source is returned even if it cannot be read or decoded; its image
    // then stays null and run_shrink reports no photo.
    if (!in) return src;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return src;
    if (auto img = decode_upright(bytes)) {
      src.image = std::make_shared<const Image>(std::move(*img));
    }
  } catch (const std::bad_alloc&) {
    src.image = nullptr;
  }
  return src;
}

PhotoResult<Shrunk> shrink_and_pack(const Image& image, std::string_view name, std::uint8_t size,
                                    std::uint8_t quality) {
  // Size and quality are clamped before they index kSizes and kQualities.
  size = clamp_size(size);
  quality = clamp_quality(quality);
  auto jpeg = shrink(image, kSizes[size].longest, kQualities[quality].quality);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  const std::string file = jpg_name(name);
  auto pack = pack_bytes(PayloadKind::File, file, file, *jpeg, PackOptions{});
  if (!pack) return std::unexpected(pack.error().display());
  return Shrunk{std::move(*pack), jpeg->size(), size, quality};
}

ShrinkDone run_shrink(const ShrinkJob& job) {
  if (!job.image) return {job.generation, std::unexpected(std::string("No photo to shrink."))};
  return {job.generation, shrink_and_pack(*job.image, job.name, job.size, job.quality)};
}

PhotoState PhotoState::make(std::string name, std::uint64_t original_len, ImageRef image,
                            const Settings& settings) {
  PhotoState s;
  s.name = std::move(name);
  s.original_len = original_len;
  s.image = std::move(image);
  s.size = clamp_size(settings.photo_size);
  s.quality = clamp_quality(settings.photo_quality);
  return s;
}

std::optional<ShrinkJob> PhotoState::start_shrink() {
  if (!image) return std::nullopt;
  // Each start bumps generation, so the result of any earlier job no longer matches in
  // on_shrink_done.
  ++generation;
  running = true;
  error.reset();
  return ShrinkJob{image, name, size, quality, generation};
}

bool PhotoState::on_shrink_done(ShrinkDone done, const Settings& settings) {
  // A stale result returns false and leaves running, shrunk and error as they were.
  if (done.generation != generation) return false;
  running = false;
  if (done.result) {
    shrunk = std::move(*done.result);
  } else {
    error = std::move(done.result.error());
  }
  // True asks the caller to apply the smaller version automatically: only under the "smaller"
  // setting, when nothing was applied yet, the original was not kept and the shrink succeeded.
  return settings.large_photos == "smaller" && !applied && !kept_original && shrunk.has_value();
}

Outcome PhotoState::apply_smaller(SharedPack& pending, bool by_user, Settings& settings) {
  if (!shrunk || !pending) return {};
  Shrunk s = std::move(*shrunk);
  shrunk.reset();
  // Only the first replacement keeps the pending pack as original, so repeated applies still leave
  // the real original for keep_original.
  if (!original) original = std::move(pending);
  pending = std::make_shared<const quillmere::Pack>(std::move(s.pack));
  applied = true;
  applied_len = s.jpeg_len;
  applied_by_user = by_user;
  Outcome out{jpg_name(name), false};
  // Settings change only for the user's own choice with remember set; the chosen size and quality
  // then become the defaults.
  if (by_user && remember) {
    settings.large_photos = "smaller";
    settings.photo_size = s.size;
    settings.photo_quality = s.quality;
    out.save_settings = true;
  }
  return out;
}

Outcome PhotoState::keep_original(SharedPack& pending, Settings& settings) {
  if (!pending) return {};
  Outcome out;
  // The original is restored only if a smaller version had replaced it, and then refresh_as names
  // the original file.
  if (original) {
    pending = std::move(original);
    original.reset();
    out.refresh_as = name;
  }
  kept_original = true;
  // Bumping generation makes a shrink still running be ignored when it finishes.
  ++generation;
  running = false;
  applied = false;
  if (remember) {
    settings.large_photos = "original";
    out.save_settings = true;
  }
  return out;
}

}  // namespace quillmere::desktop::photo
