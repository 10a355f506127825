// quillmere-cli read: rebuilds content from pictures of codes (screenshots, camera frames, a
// scanned paper page), as the receive screen would from the camera.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "quillmere/camera_reader.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/light.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/picture_check.hpp"
#include "quillmere/qrread.hpp"
#include "quillmere/text.hpp"
#include "read_tracks.hpp"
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

void print_progress(std::string_view done, const TransferTracks& tracks) {
  std::fprintf(stderr, "%s, %u packets accepted, %u damaged, %.0f%%\n", std::string(done).c_str(),
               tracks.packets_accepted(), tracks.packets_damaged(),
               static_cast<double>(tracks.progress()) * 100.0);
}

std::string images_read(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " image read" : " images read");
}

// Hexadecimal digits, spaces between groups allowed as the fingerprint is printed ("1a2b3c4d
// 5e6f7a8b"), at least 8 of them; lower case, or none when it is not that.
std::optional<std::string> parse_fingerprint(std::string_view text) {
  std::string hex;
  for (const char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (hex.size() < 8 || hex.size() > 64) return std::nullopt;
  return hex;
}

// The pictures in reading order: each as a camera frame, read as the receive screen reads one
// (within its time budget, up to the codes expected, first where the previous picture's codes
// were, as in a folder of frames from one camera). A picture has no camera behind it that would
// give another chance, so when that leaves the content incomplete every picture is looked at
// again, whole, for every code it holds (a printed page holds more codes than the grid its header
// announces). The content and what was done, or an error; none when the pictures ran out.
Result<std::optional<std::pair<Bytes, std::string>>> read_pictures(
    const std::vector<fs::path>& paths, std::optional<std::pair<std::uint32_t, std::uint32_t>> grid,
    TransferTracks& tracks) {
  using Found = std::optional<std::pair<Bytes, std::string>>;
  auto told = [&](const fs::path& path) {
    if (auto other = tracks.take_newly_seen())
      std::fprintf(stderr, "%s: codes of another transfer (fingerprint %s); each is read apart\n",
                   printable(lossy_utf8(path.native())).c_str(),
                   short_fingerprint(to_hex(other->hash)).c_str());
  };
  CameraCodeReader camera;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto frame = load_luma(paths[i]);
    if (!frame) return fail(frame.error());
    const auto [cols, rows] = grid ? *grid : tracks.scan_grid();
    const Payloads payloads =
        camera.read(frame->width, frame->height, frame->width, frame->luma,
                    static_cast<std::uint8_t>(cols), static_cast<std::uint8_t>(rows));
    auto content = tracks.push(payloads, i, lossy_utf8(paths[i].filename().native()));
    told(paths[i]);
    if (content) return Found({std::move(*content), images_read(i + 1)});
    print_progress(images_read(i + 1), tracks);
  }
  const std::size_t images = paths.size();
  for (std::size_t i = 0; i < images; ++i) {
    auto frame = load_luma(paths[i]);
    if (!frame) return fail(frame.error());
    const std::string done = std::to_string(i + 1) + " of " + std::to_string(images) +
                             (images == 1 ? " image" : " images") + " looked at again";
    const Payloads payloads = decode_still_picture(frame->luma, frame->width, frame->height);
    auto content = tracks.push(payloads, i, lossy_utf8(paths[i].filename().native()));
    told(paths[i]);
    if (content) return Found({std::move(*content), done});
    print_progress(done, tracks);
  }
  return Found();
}

// Says which other transfers' pictures were among these, and the command that reads each.
void report_other_transfers(const TransferTracks& tracks, const std::optional<Digest>& read,
                            const std::vector<std::string_view>& inputs) {
  std::string images;
  for (const auto in : inputs) images += " " + printable(in);
  if (images.size() > 200) images = " IMAGE...";
  for (const auto& seen : tracks.transfers()) {
    if (read && seen.hash == *read) continue;
    const std::string hex = to_hex(seen.hash);
    std::fprintf(stderr,
                 "Pictures of %s transfer were seen, first in %s (fingerprint %s); read it with: "
                 "quillmere-cli read --fingerprint %s -o FILE%s\n",
                 read ? "another" : "a", printable(seen.first_picture).c_str(),
                 short_fingerprint(hex).c_str(), hex.substr(0, 16).c_str(), images.c_str());
  }
}

}  // namespace

int cmd_read(const Args& args) {
  ArgScanner scan(args);
  std::string_view out_path = "-";
  Replace replace = Replace::No;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> grid;
  std::string wanted;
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
      } else if (scan.is("--fingerprint")) {
        auto v = scan.value();
        auto hex = v ? parse_fingerprint(*v) : std::nullopt;
        if (!hex) return usage(kReadUsage);
        wanted = *hex;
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
  TransferTracks tracks(wanted);
  auto found = read_pictures(*paths, grid, tracks);
  if (!found) return report(found.error());
  if (!*found) {
    report_other_transfers(tracks, std::nullopt, inputs);
    if (wanted.empty()) return report("not enough codes to rebuild the content");
    return report("not enough codes to rebuild the transfer whose fingerprint begins " + wanted);
  }
  const auto& [content, done] = **found;
  print_progress(done, tracks);
  if (auto st = write_output(out_path, content, replace); !st) return report(st.error());
  report_fingerprint(content);
  report_other_transfers(tracks, blake3_hash(content), inputs);
  return 0;
}

}  // namespace quillmere::cli
