// Writing and reading the pack byte string.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "quillmere/compress.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pathsafe.hpp"

namespace quillmere {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'P', 'K'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kFlagZstd = 0x01;
constexpr std::size_t kMaxLevelPayload = 8'388'608;  // above this, level 3 instead of 19

// Used when checking entries, so a size plus offset that would wrap past 2^64 still counts as too
// large. For example, size UINT64_MAX with offset 2 gives UINT64_MAX, not 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The compressed payload, or none when the payload is to be stored as it is (the caller copies
// it straight into the pack, so stored payloads are never copied twice).
Result<std::optional<Bytes>> compress_payload(ByteView payload,
                                              const std::vector<PackEntry>& entries,
                                              Compression mode) {
  // Payloads over 8,388,608 bytes (8 MiB) go through zstd_compress; payloads of that size or less
  // go through zstd_compress_max.
  auto compress = [&] {
    return payload.size() > kMaxLevelPayload ? zstd_compress(payload) : zstd_compress_max(payload);
  };
  switch (mode) {
    case Compression::Store:
      return std::nullopt;
    // An explicit request keeps the compressed bytes even when they come out no smaller than the
    // payload.
    case Compression::Compress: {
      auto packed = compress();
      if (!packed) return fail(packed.error());
      return std::optional<Bytes>(std::move(*packed));
    }
    case Compression::Auto:
      break;
  }
  // From here on the mode is Auto, and an empty payload is always stored.
  if (payload.empty()) return std::nullopt;
  // An empty entry list would make all_of true, so it is excluded: a pack with no entries is not
  // treated as already compressed.
  const bool all_compressed_formats =
      !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const PackEntry& e) {
        return extension_skips_compression(e.path);
      });
  // Storing skips the full compression when every entry's extension marks an already compressed
  // format, or when probe_zstd says compression is not worth trying.
  if (all_compressed_formats || !probe_zstd(payload)) return std::nullopt;
  auto packed = compress();
  if (!packed) return fail(packed.error());
  // Compression is kept only if it strictly shrinks the payload; an equal size is stored as is.
  if (packed->size() >= payload.size()) return std::nullopt;
  return std::optional<Bytes>(std::move(*packed));
}

// Header layout as read here: 4 magic bytes, the version at byte 4, flags at byte 5, and the
// manifest length as a little-endian 32-bit value at byte 8.
Result<PackView> open(ByteView bytes) {
  if (bytes.size() < kPackHeaderLen) return invalid_pack("truncated header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return invalid_pack("bad magic");
  if (bytes[4] != kVersion) return invalid_pack("unsupported version");
  const std::uint8_t flags = bytes[5];
  // The length is widened to 64 bits, so adding the header length to it cannot wrap even for the
  // largest 32-bit value.
  const std::uint64_t manifest_len = load_le<std::uint32_t>(bytes.data() + 8);
  if (kPackHeaderLen + manifest_len > bytes.size()) return invalid_pack("truncated manifest");

  auto manifest = parse_manifest(as_chars(bytes.subspan(kPackHeaderLen, manifest_len)));
  if (!manifest) return fail(manifest.error());
  const ByteView stored = bytes.subspan(kPackHeaderLen + manifest_len);
  // Everything after the manifest is the stored payload, so trailing bytes after it also fail this
  // check.
  if (stored.size() != manifest->payload_len) return invalid_pack("payload_len mismatch");
  const bool zstd = manifest->codec == Codec::Zstd;
  // The zstd flag bit and the manifest's codec must agree in both directions.
  if (((flags & kFlagZstd) != 0) != zstd) return invalid_pack("codec flag mismatch");
  // The size limit is checked here, before any decompression is attempted.
  if (manifest->uncompressed_len > kMaxPayload)
    return fail(err::PayloadTooLarge{manifest->uncompressed_len, kMaxPayload});
  return PackView{std::move(*manifest), stored};
}

Result<Bytes> payload(const PackView& view) {
  const Manifest& manifest = view.manifest;
  Bytes payload;
  if (manifest.codec == Codec::Zstd) {
    // Bounded by what the stored bytes really expand to, never by the claimed length alone.
    auto out = zstd_decompress(view.stored, manifest.uncompressed_len);
    if (!out) return fail(out.error());
    payload = std::move(*out);
  } else {
    if (view.stored.size() != manifest.uncompressed_len)
      return invalid_pack("uncompressed length mismatch");
    payload.assign(view.stored.begin(), view.stored.end());
  }
  // The final length check covers zstd output that came out shorter than uncompressed_len.
  if (payload.size() != manifest.uncompressed_len) return invalid_pack("decompress size mismatch");
  // The hash is taken over the decoded payload, not the stored bytes, so it covers both codecs.
  if (blake3_hex(payload) != manifest.hash_blake3) return fail(err::HashMismatch{});
  return payload;
}

}  // namespace

// Checks run first: size limits, entry paths and bounds, folder paths, then the entry count. Only
// after that is the payload compressed, the manifest built, and the header written with the body
// copied in after it.
Result<Pack> assemble(PayloadKind kind, std::optional<std::string> name,
                      std::vector<PackEntry> entries, ByteView payload, const PackOptions& options,
                      std::vector<std::string> folders) try {
  const std::uint64_t len = payload.size();
  if (len > kMaxPayload) return fail(err::PayloadTooLarge{len, kMaxPayload});
  // A caller's cap can only tighten kMaxPayload. The error reports the cap that was exceeded.
  if (options.cap && *options.cap < len) return fail(err::PayloadTooLarge{len, *options.cap});
  for (const PackEntry& e : entries) {
    if (auto ok = sanitize_relative_path(e.path); !ok) return fail(ok.error());
    if (saturating_add(e.size, e.offset) > len) return invalid_pack("entry exceeds payload");
  }
  for (const std::string& f : folders)
    if (auto ok = sanitize_relative_path(f); !ok) return fail(ok.error());
  if (entries.size() + folders.size() > kMaxEntries) return invalid_pack(too_many_entries());

  auto packed = compress_payload(payload, entries, options.compression);
  if (!packed) return fail(packed.error());
  const bool compressed = packed->has_value();
  // body may point into the optional held by packed, so packed must stay alive until the copy
  // below.
  const ByteView body = compressed ? ByteView(**packed) : payload;

  // uncompressed_len is the raw length and payload_len is the stored body length. The hash is
  // always taken over the uncompressed payload.
  Manifest manifest{kind,
                    std::move(name),
                    len,
                    body.size(),
                    compressed ? Codec::Zstd : Codec::None,
                    blake3_hex(payload),
                    std::move(entries),
                    std::move(folders)};
  auto bytes = pack_head(manifest, compressed, body.size());
  if (!bytes) return fail(bytes.error());
  // The body fills the last body.size() bytes of the buffer from pack_head. The copy is skipped
  // when the body is empty, so memcpy never gets a possibly null pointer.
  if (!body.empty())
    std::memcpy(bytes->data() + bytes->size() - body.size(), body.data(), body.size());
  return Pack{std::move(*bytes), std::move(manifest)};
} catch (const std::bad_alloc&) {
  // Allocation failure anywhere in assembly is reported as an ENOMEM I/O error instead of an
  // exception.
  return fail(io_error_errno(ENOMEM));
}

Result<Pack> pack_bytes(PayloadKind kind, std::optional<std::string> name, std::string_view path,
                        ByteView data, const PackOptions& options) {
  auto clean = sanitize_relative_path(path);
  if (!clean) return fail(clean.error());
  // A single entry at offset 0 spans the whole payload, so its bounds check always passes.
  std::vector<PackEntry> entries{PackEntry{std::move(*clean), data.size(), 0}};
  return assemble(kind, std::move(name), std::move(entries), data, options);
}

Result<Pack> pack_text(PayloadKind kind, std::string_view text, const PackOptions& options) {
  if (!is_text_kind(kind)) return fail(err::UnsupportedKind{});
  // Text packs carry no name, and their one entry is named after the kind.
  return pack_bytes(kind, std::nullopt, entry_file_name(kind), as_bytes(text), options);
}

Result<PackView> open_pack(ByteView bytes) try {
  return open(bytes);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Bytes> pack_payload(const PackView& view) try {
  return payload(view);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

// The manifest is moved out of the view, which is dropped right after; the payload is returned
// alongside it.
Result<DecodedPack> decode_pack(ByteView bytes) {
  auto view = open_pack(bytes);
  if (!view) return fail(view.error());
  auto payload = pack_payload(*view);
  if (!payload) return fail(payload.error());
  return DecodedPack{std::move(view->manifest), std::move(*payload)};
}

}  // namespace quillmere
