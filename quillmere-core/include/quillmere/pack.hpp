#pragma once
// The pack: the one byte string every carrier moves. A 12-byte header ("QMPK", version 1, flags,
// reserved, manifest length), a compact JSON manifest, then the payload, Zstandard-compressed
// when that pays. Writing (assemble and its wrappers), reading (decode_pack), packing from disk
// (pack_path) and unpacking to disk (unpack_to).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

// No payload may exceed this (50 GiB), whatever the options.
inline constexpr std::uint64_t kMaxPayload = 53'687'091'200;
inline constexpr std::size_t kPackHeaderLen = 12;

enum class PayloadKind { File, Tree, TextPlain, TextMarkdown, TextUriList };
enum class Codec { None, Zstd };

// "file", "tree", "text/plain", "text/markdown", "text/uri-list".
std::string_view to_string(PayloadKind kind);
std::optional<PayloadKind> parse_payload_kind(std::string_view text);
// "none", "zstd".
std::string_view to_string(Codec codec);
std::optional<Codec> parse_codec(std::string_view text);
bool is_text_kind(PayloadKind kind);
// "message.txt", "message.md", "links.uri" for the text kinds; "payload.bin" otherwise.
std::string_view entry_file_name(PayloadKind kind);

struct PackEntry {
  std::string path;  // relative, "/"-separated, sanitised
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // within the uncompressed payload
  bool operator==(const PackEntry&) const = default;
};

struct Manifest {
  PayloadKind kind = PayloadKind::File;
  std::optional<std::string> name;
  std::uint64_t uncompressed_len = 0;
  std::uint64_t payload_len = 0;
  Codec codec = Codec::None;
  std::string hash_blake3;
  std::vector<PackEntry> entries;
  bool operator==(const Manifest&) const = default;
};

// The manifest as JSON: compact (indent < 0) as written into packs, or indented for people.
Result<std::string> manifest_to_json(const Manifest& manifest, int indent = -1);
// Keys in any order, unknown keys ignored; a missing, repeated or mistyped key is Json.
Result<Manifest> parse_manifest(std::string_view json);

enum class Compression { Store, Compress, Auto };

struct PackOptions {
  std::optional<std::uint64_t> cap;  // payload limit of the caller, besides kMaxPayload
  Compression compression = Compression::Auto;
};

struct Pack {
  Bytes bytes;
  Manifest manifest;
};

struct DecodedPack {
  Manifest manifest;
  Bytes payload;  // uncompressed
};

// The one writer. Checks the cap and the entries, compresses as the options say, and lays out
// header, manifest and stored payload in one exactly sized allocation.
Result<Pack> assemble(PayloadKind kind, std::optional<std::string> name,
                      std::vector<PackEntry> entries, ByteView payload, const PackOptions& options);
// One in-memory file as a single entry at offset 0 (the path is sanitised first).
Result<Pack> pack_bytes(PayloadKind kind, std::optional<std::string> name, std::string_view path,
                        ByteView data, const PackOptions& options);
// Text under the entry name of its kind; a non-text kind is UnsupportedKind.
Result<Pack> pack_text(PayloadKind kind, std::string_view text, const PackOptions& options);

// A pack's header and manifest, checked (magic, version, manifest, stored length, codec flag,
// size cap) without touching the payload, which stays in the caller's bytes.
struct PackView {
  Manifest manifest;
  ByteView stored;  // the stored payload, compressed or not
};
Result<PackView> open_pack(ByteView bytes);
// The uncompressed payload of an opened pack, its length and digest checked.
Result<Bytes> pack_payload(const PackView& view);
// Reads and fully verifies a pack: open_pack, then pack_payload. Entries are not checked here.
Result<DecodedPack> decode_pack(ByteView bytes);

// Every entry checked on the manifest alone, before any payload byte is read or any file
// written: each path passes sanitize_relative_path, each entry lies inside the declared payload,
// and no two entries share payload bytes. inspect and unpack_to both run it.
Status check_entries(const Manifest& manifest);

// One path on disk as a pack: a file ("file" or a text kind) or a folder ("tree").
Result<Pack> pack_path(const std::filesystem::path& path, PayloadKind kind,
                       const PackOptions& options);
// Appends every regular file below `folder`, skipping built-in excluded names and never
// following symbolic links.
Status collect_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);
// Packs the given files of `folder` as a "tree" named after the folder: sorted by components,
// entry paths relative to the folder and sanitised, bytes concatenated in that order.
Result<Pack> pack_tree_files(const std::filesystem::path& folder,
                             std::vector<std::filesystem::path> files, const PackOptions& options);

// Creates `dest` (with its parents) when missing and checks that files can be written into it:
// a folder, not a symbolic link (however it is spelled, "link" or "link/"), writable.
Status check_destination(const std::filesystem::path& dest);

struct Unpacked {
  Manifest manifest;
  // Entries written under another name because theirs was taken: (index in the manifest's
  // entries, path written relative to the destination), in manifest order.
  std::vector<std::pair<std::size_t, std::string>> renamed;
  // Entries among them renamed because an earlier entry's path differs only in letter case, so
  // that neither overwrites the other on a disk that ignores case: manifest indices, in order.
  std::vector<std::size_t> case_clashes;
};

// Verifies the pack and its entries, then writes its files under `dest`, never through a
// symbolic link and never over an existing file: a name that is taken (by a file already there
// or an earlier entry of the same pack) gets the first free "name (2).ext", "name (3).ext", ...
// A failure part way leaves what was written before it.
Result<Unpacked> unpack_into(ByteView bytes, const std::filesystem::path& dest);
// unpack_into, keeping only the manifest.
Result<Manifest> unpack_to(ByteView bytes, const std::filesystem::path& dest);

// Appends a whole file's bytes to `out` and returns how many were read (Io on failure, also
// for a folder).
Result<std::uint64_t> append_file(const std::filesystem::path& path, Bytes& out);

// A path's last component as text (invalid UTF-8 replaced), none for "/", "." or "..".
std::optional<std::string> last_component_text(const std::filesystem::path& path);

}  // namespace quillmere
