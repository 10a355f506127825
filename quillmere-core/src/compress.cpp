/*
 * zstd helpers. Compressing a sample decides whether data is worth compressing. It also offers
 * one-shot compression at level 3 or at the max settings, and a streaming compressor whose
 * settings depend on the pledged total. Decompression is bounded by a capacity and grows its
 * buffer as output appears. A list of already-compressed file extensions lets callers skip such
 * files.
 */
#include "quillmere/compress.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// No probe below 64 bytes. Up to 512 KiB the whole input is the sample; above that, four 128 KiB
// slices.
constexpr std::size_t kProbeMin = 64;
constexpr std::size_t kProbeWhole = 524'288;
constexpr std::size_t kProbeSlice = 131'072;
constexpr std::uint64_t kMaxLevelPayload = 8'388'608;  // above this, level 3 instead of 19

Error zstd_error(std::size_t code) {
  return err::Zstd{ZSTD_getErrorName(code)};
}
Error zstd_error_code(ZSTD_ErrorCode code) {
  return err::Zstd{ZSTD_getErrorString(code)};
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

// Example: len 1048576 gives step (1048576-131072)/3 = 305834, so slices start at 0, 305834,
// 611668 and 917502. The last one ends at 1048574, inside the data.
std::vector<std::pair<std::uint64_t, std::size_t>> probe_slices(std::uint64_t len) {
  if (len < kProbeMin) return {};
  if (len <= kProbeWhole) return {{0, static_cast<std::size_t>(len)}};
  const std::uint64_t step = (len - kProbeSlice) / 3;
  std::vector<std::pair<std::uint64_t, std::size_t>> slices;
  for (std::uint64_t i = 0; i < 4; ++i) slices.emplace_back(i * step, kProbeSlice);
  return slices;
}

// Needs at least 8% saved at level 3. For example, 100000 bytes packed to 93000 saves 7% and
// counts as not compressing.
bool sample_compresses(ByteView sample) {
  if (sample.size() < kProbeMin) return false;
  auto packed = zstd_compress(sample);
  if (!packed) return false;
  const double saved =
      1.0 - static_cast<double>(packed->size()) / static_cast<double>(sample.size());
  return saved >= 0.08;
}

bool probe_zstd(ByteView data) {
  const auto slices = probe_slices(data.size());
  if (slices.empty()) return false;
  if (slices.size() == 1) return sample_compresses(data);
  Bytes sample;
  sample.reserve(4 * kProbeSlice);
  for (const auto& [at, n] : slices) append(sample, data.subspan(at, n));
  return sample_compresses(sample);
}

Result<Bytes> zstd_compress(ByteView data) {
  // compressBound is room enough for any input, so only a real error makes ZSTD_compress fail.
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) return fail(zstd_error(n));
  out.resize(n);
  return out;
}

namespace {

// The settings zstd_compress_max uses.
Status set_max_settings(ZSTD_CCtx* cctx) {
  // Level 19 with long-distance matching and a 2^23-byte (8 MiB) window.
  for (auto [param, value] : std::array<std::pair<ZSTD_cParameter, int>, 3>{{
           {ZSTD_c_compressionLevel, 19},
           {ZSTD_c_enableLongDistanceMatching, 1},
           {ZSTD_c_windowLog, 23},
       }}) {
    const std::size_t r = ZSTD_CCtx_setParameter(cctx, param, value);
    if (ZSTD_isError(r)) return fail(zstd_error(r));
  }
  return {};
}

}  // namespace

Result<Bytes> zstd_compress_max(ByteView data) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail(zstd_error_code(ZSTD_error_memory_allocation));
  if (auto ok = set_max_settings(cctx.get()); !ok) return fail(ok.error());
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n =
      ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return fail(zstd_error(n));
  out.resize(n);
  return out;
}

struct ZstdStream::Context {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx{ZSTD_createCCtx()};
};

// Totals above 8 MiB get level 3 alone; smaller ones get the max settings. Once the size is
// pledged, the stream must be given exactly total bytes, or zstd reports an error when the frame
// ends.
Result<ZstdStream> ZstdStream::start(std::uint64_t total) {
  ZstdStream z;
  z.ctx_ = std::make_unique<Context>();
  ZSTD_CCtx* cctx = z.ctx_->cctx.get();
  if (!cctx) return fail(zstd_error_code(ZSTD_error_memory_allocation));
  if (total > kMaxLevelPayload) {
    const std::size_t r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    if (ZSTD_isError(r)) return fail(zstd_error(r));
  } else if (auto ok = set_max_settings(cctx); !ok) {
    return fail(ok.error());
  }
  // Told the size, the compressor takes the settings and frame header a one-shot call takes.
  const std::size_t r = ZSTD_CCtx_setPledgedSrcSize(cctx, total);
  if (ZSTD_isError(r)) return fail(zstd_error(r));
  z.out_.resize(ZSTD_CStreamOutSize());
  return z;
}

ZstdStream::ZstdStream() = default;
ZstdStream::ZstdStream(ZstdStream&&) noexcept = default;
ZstdStream::~ZstdStream() = default;

// Without end, it loops until all input is taken; with end, until zstd reports nothing left to
// flush. out_ is reused on each turn, so the sink must use or copy each chunk before returning.
Status ZstdStream::run(ByteView in, bool end, const Sink& sink) {
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
  for (;;) {
    ZSTD_outBuffer dst{out_.data(), out_.size(), 0};
    const std::size_t left = ZSTD_compressStream2(ctx_->cctx.get(), &dst, &src, mode);
    if (ZSTD_isError(left)) return fail(zstd_error(left));
    if (dst.pos > 0)
      if (auto ok = sink(ByteView(out_.data(), dst.pos)); !ok) return ok;
    if (end ? left == 0 : src.pos == src.size) return {};
  }
}

// Decodes one or more frames into at most capacity bytes. Example: 10 KiB of input with no
// declared size starts with a 1 MiB buffer. A frame declaring 200 KiB starts at exactly 200 KiB,
// and if capacity is 100 KiB it fails before anything is reserved.
Result<Bytes> zstd_decompress(ByteView data, std::uint64_t capacity) {
  if (data.empty()) return Bytes{};  // no frames: nothing to produce, as the one-shot API does
  // A frame that says it holds more than fits fails before anything is reserved.
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
      declared > capacity)
    return fail(zstd_error_code(ZSTD_error_dstSize_tooSmall));

  const std::uint64_t limit = std::min<std::uint64_t>(capacity, SIZE_MAX);
  // Start from what the input can plausibly expand to and grow by doubling, so the buffer
  // never runs far ahead of the output actually produced. An honest frame whose size is
  // declared and within that first guess decodes in one pass straight into it.
  std::uint64_t guess =
      std::max<std::uint64_t>(std::uint64_t{1} << 20, 8 * std::uint64_t{data.size()});
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR)
    guess = std::min<std::uint64_t>(guess, declared);
  Bytes out(static_cast<std::size_t>(std::min(limit, guess)));

  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return fail(zstd_error_code(ZSTD_error_memory_allocation));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    // When full and still under the limit, the buffer doubles, with 64 KiB as the least. A frame
    // declaring 0 bytes starts empty and grows to 65536 here if more comes.
    if (produced == out.size() && out.size() < limit) {
      const std::uint64_t grown = std::max<std::uint64_t>(2 * std::uint64_t{out.size()}, 1 << 16);
      out.resize(static_cast<std::size_t>(std::min(limit, grown)));
    }
    std::uint8_t none = 0;  // the decoder wants a real pointer even for zero room
    ZSTD_outBuffer o{out.empty() ? &none : out.data(), out.size(), produced};
    const std::size_t in_before = in.pos;
    const std::size_t hint = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(hint)) return fail(zstd_error(hint));
    // A pass that neither takes input nor makes output means the decoder can go no further.
    const bool progressed = in.pos != in_before || o.pos != produced;
    produced = o.pos;
    // A hint of 0 means a frame has ended. With the input used up, all frames are done; with more
    // input, the loop goes on to the next frame.
    if (hint == 0 && in.pos == in.size) break;  // every frame decoded and flushed
    if (!progressed) {
      // Stuck: either the output is full at the limit, or the input ends inside a frame.
      if (produced == out.size()) return fail(zstd_error_code(ZSTD_error_dstSize_tooSmall));
      return fail(zstd_error_code(ZSTD_error_srcSize_wrong));
    }
  }
  out.resize(produced);
  return out;
}

// Looks at the extension of the last path part, ignoring ASCII case. "photos/IMG.JPG" and
// "a.tar.gz" skip compression. A name with no dot does not, and neither does ".bashrc", whose
// extension is "bashrc".
bool extension_skips_compression(std::string_view path) {
  static constexpr std::string_view kSkip[] = {
      "jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "avif", "jxl",  "mp4",  "mov", "m4v",
      "mkv", "webm", "avi", "mp3", "m4a",  "aac",  "ogg",  "opus", "flac", "zip",  "7z",  "rar",
      "gz",  "tgz",  "bz2", "xz",  "zst",  "br",   "lz4",  "docx", "xlsx", "pptx", "odt", "ods",
      "odp", "epub", "apk", "aab", "ipa",  "jar",  "pdf",  "woff", "woff2"};
  // Both separators count, so "\" is treated like "/" without copying the text.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(std::begin(kSkip), std::end(kSkip),
                     [&](std::string_view s) { return iequals_ascii(ext, s); });
}

}  // namespace quillmere
