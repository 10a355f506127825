// quillmere-cli read: rebuilds content from pictures of codes (screenshots, camera frames, a
// scanned paper page), as the receive screen would from the camera.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "quillmere/camera_reader.hpp"
#include "quillmere/light.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/picture_check.hpp"
#include "quillmere/qrread.hpp"
#include "quillmere/text.hpp"
#include "vips_image.hpp"

namespace quillmere::cli {

namespace {

namespace fs = std::filesystem;

bool is_image_name(const fs::path& p) {
  const std::string ext = ascii_lower(p.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// "CxR" with each side 1..6.
bool parse_grid(std::string_view text, std::uint32_t& cols, std::uint32_t& rows) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  auto number = [](std::string_view s, std::uint32_t& v) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && v >= 1 && v <= 6;
  };
  return number(text.substr(0, x), cols) && number(text.substr(x + 1), rows);
}

// The image paths in reading order: a folder gives its pictures sorted by name.
Result<std::vector<fs::path>> expand(const std::vector<std::string_view>& inputs) {
  std::vector<fs::path> out;
  for (const auto in : inputs) {
    const fs::path p(in);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (const auto& e : fs::directory_iterator(p, ec)) {
        if (e.is_regular_file(ec) && is_image_name(e.path())) found.push_back(e.path());
      }
      if (ec) return fail(io_error(ec, p.string()));
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// Pictures above this many pixels are refused from their header, before any decoding: a small
// file can declare a huge picture, and decoding it would take gigabytes.
constexpr std::uint64_t kMaxPicturePixels = 134'217'728;

// The first line of a libvips error, or a plain reason when it gave none.
std::string first_line(std::string_view what) {
  const std::string_view line = trim_ws(what.substr(0, what.find('\n')));
  return line.empty() ? std::string("not a picture that can be read") : std::string(line);
}

// The picture through the one loader its content calls for, PNG or JPEG, once its layout has
// been judged: never through whatever other loader the library would pick for a file that only
// looks like a picture by name (a document, a vector drawing, a scientific format).
VipsImageRef open_picture(const fs::path& path, PictureFormat format) {
  VipsImage* img = nullptr;
  const int bad = format == PictureFormat::Png
                      ? vips_pngload(path.c_str(), &img, "access", VIPS_ACCESS_SEQUENTIAL,
                                     "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                      : vips_jpegload(path.c_str(), &img, "access", VIPS_ACCESS_SEQUENTIAL,
                                      "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  return VipsImageRef(bad ? nullptr : img);
}

// A picture as camera luma: oriented, flattened onto white, 8-bit RGB, then the camera's
// RGB-to-luma step. A damaged picture fails with one line instead of a warning per row.
Result<YFrame> load_luma(const fs::path& path) {
  const std::string where = lossy_utf8(path.native()) + ": ";
  auto failed = [&] { return fail(err::Io{where + first_line(vips_failure())}); };
  auto format = judge_picture_file(path);
  if (!format) {
    const auto* io = format.error().get_if<err::Io>();
    return fail(err::Io{where + (io ? io->text : format.error().display())});
  }
  // Each step replaces the image by its result.
  VipsImageRef img = open_picture(path, *format);
  if (!img) return failed();
  const int width = vips_image_get_width(img.get()), height = vips_image_get_height(img.get());
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxPicturePixels)
    return fail(err::Io{fmt::format("{}the picture is too large ({} x {} pixels; at most {})",
                                    where, width, height, kMaxPicturePixels)});
  VipsImage* next = nullptr;
  if (vips_autorot(img.get(), &next, nullptr)) return failed();
  img = VipsImageRef(next);
  if (vips_colourspace(img.get(), &next, VIPS_INTERPRETATION_sRGB, nullptr)) return failed();
  img = VipsImageRef(next);
  if (vips_image_hasalpha(img.get())) {
    double white[] = {255, 255, 255};
    VipsArrayDouble* background = vips_array_double_new(white, 3);
    const int bad = vips_flatten(img.get(), &next, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (bad) return failed();
    img = VipsImageRef(next);
  }
  if (vips_cast(img.get(), &next, VIPS_FORMAT_UCHAR, nullptr)) return failed();
  img = VipsImageRef(next);
  if (vips_image_get_bands(img.get()) > 3) {
    if (vips_extract_band(img.get(), &next, 0, "n", 3, nullptr)) return failed();
    img = VipsImageRef(next);
  }
  const auto w = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
  const auto h = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(img.get(), &size);
  if (!mem) return failed();
  try {
    YFrame frame = rgb_to_y(ByteView(static_cast<const std::uint8_t*>(mem), size), w, h);
    g_free(mem);
    return frame;
  } catch (const std::bad_alloc&) {
    g_free(mem);
    return fail(err::Io{where + "out of memory"});
  }
}

// libvips reports damage in a picture as warnings too, one per row; the error that follows says
// it once.
void quiet_warnings(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void print_progress(std::string_view done, const FountainDecoder& dec) {
  std::fprintf(stderr, "%s, %u packets accepted, %u damaged, %.0f%%\n", std::string(done).c_str(),
               dec.ok_count(), dec.damaged_count(), static_cast<double>(dec.progress()) * 100.0);
}

std::string images_read(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " image read" : " images read");
}

// Pushes the light packets among `payloads`; the rebuilt content once it is complete.
std::optional<Bytes> push_all(FountainDecoder& decoder, const Payloads& payloads) {
  for (const Bytes& p : payloads) {
    if (p.size() < 4 || as_chars(ByteView(p).first(4)) != "QMF1") continue;
    auto outcome = decoder.push(p);
    // A packet that fails its checks is counted by the decoder; the next one may still help.
    if (outcome && std::holds_alternative<FountainDecoder::Done>(*outcome)) {
      return std::get<FountainDecoder::Done>(*outcome).payload;
    }
  }
  return std::nullopt;
}

}  // namespace

int cmd_read(const Args& args) {
  ArgScanner scan(args);
  std::string_view out_path = "-";
  Replace replace = Replace::No;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> grid;
  std::vector<std::string_view> inputs;
  while (scan.next()) {
    if (scan.is_option()) {
      if (scan.is("-o")) {
        auto v = scan.value();
        if (!v) return usage(kReadUsage);
        out_path = *v;
      } else if (scan.is("--force")) {
        replace = Replace::Yes;
      } else if (scan.is("--grid")) {
        auto v = scan.value();
        std::uint32_t c = 0, r = 0;
        if (!v || !parse_grid(*v, c, r)) return usage(kReadUsage);
        grid = {c, r};
      } else {
        return usage(kReadUsage);
      }
    } else {
      inputs.push_back(scan.current());
    }
  }
  if (inputs.empty()) return usage(kReadUsage);
  if (auto free = check_output_free(out_path, replace); !free) return report(free.error());
  if (VIPS_INIT("quillmere-cli") != 0) return report("cannot start the image library");
  // Only the PNG and JPEG loaders are called, by name; the loaders libvips itself marks as unfit
  // for untrusted input stay out of reach of anything else as well.
  vips_block_untrusted_set(TRUE);
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, quiet_warnings, nullptr);

  auto paths = expand(inputs);
  if (!paths) return report(paths.error());
  FountainDecoder decoder;
  auto finish = [&](const Bytes& content, std::string_view done) {
    print_progress(done, decoder);
    if (auto st = write_output(out_path, content, replace); !st) return report(st.error());
    report_fingerprint(content);
    return 0;
  };
  // First each picture as a camera frame, read as the receive screen reads one: within its time
  // budget, up to the codes expected, each first where the previous picture's codes were (a
  // folder of frames from one camera). A picture has no camera behind it that would give another
  // chance, so when that leaves the content incomplete every picture is looked at again, whole,
  // for every code it holds (a printed page holds more codes than the grid its header announces).
  std::size_t images = 0;
  CameraCodeReader camera;
  for (const auto& path : *paths) {
    auto frame = load_luma(path);
    if (!frame) return report(frame.error());
    ++images;
    const auto [cols, rows] = grid ? *grid : decoder.scan_grid();
    const Payloads payloads =
        camera.read(frame->width, frame->height, frame->width, frame->luma,
                    static_cast<std::uint8_t>(cols), static_cast<std::uint8_t>(rows));
    if (auto content = push_all(decoder, payloads)) return finish(*content, images_read(images));
    print_progress(images_read(images), decoder);
  }
  std::size_t again = 0;
  for (const auto& path : *paths) {
    auto frame = load_luma(path);
    if (!frame) return report(frame.error());
    const std::string done = std::to_string(++again) + " of " + std::to_string(images) +
                             (images == 1 ? " image" : " images") + " looked at again";
    const Payloads payloads = decode_still_picture(frame->luma, frame->width, frame->height);
    if (auto content = push_all(decoder, payloads)) return finish(*content, done);
    print_progress(done, decoder);
  }
  return report("not enough codes to rebuild the content");
}

}  // namespace quillmere::cli
