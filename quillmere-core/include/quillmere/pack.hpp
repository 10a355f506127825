#pragma once
// The pack: the one byte string every carrier moves. A 12-byte header ("QMPK", version 1, flags,
// reserved, manifest length), a compact JSON manifest, then the payload, Zstandard-compressed
// when that pays. Writing (assemble and its wrappers), reading (decode_pack), packing from disk
// (pack_path) and unpacking to disk (unpack_to).

#include <cstdint>
#include <filesystem>
#include <functional>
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
// No manifest may list more files and folders than this: a reader refuses one that does at the
// first entry too many, before anything is written or kept for it, and a sender refuses such a
// selection before reading anything.
inline constexpr std::uint64_t kMaxEntries = 1'000'000;
inline constexpr std::size_t kPackHeaderLen = 12;
// A manifest must be shorter than this (its length is a 32-bit field).
inline constexpr std::uint64_t kMaxManifestLen = std::uint64_t{1} << 32;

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
  // The file's permission bits (at most 0777), written only when the file is executable or keeps
  // something of rw-r--r-- from others (see carried_mode); readers that do not know the key
  // ignore it, and the file arrives with their usual mode.
  std::optional<std::uint32_t> mode = std::nullopt;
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
  // Folders that hold nothing else, as sanitised paths; the key "folders" is written only when
  // there are some, and readers that do not know it ignore it.
  std::vector<std::string> folders;
  bool operator==(const Manifest&) const = default;
};

// The manifest as JSON: compact (indent < 0) as written into packs, or indented for people.
Result<std::string> manifest_to_json(const Manifest& manifest, int indent = -1);
// The same, handed to `sink` a piece at a time, so that a large manifest is never held twice.
using ManifestSink = std::function<void(std::string_view)>;
Status write_manifest_json(const Manifest& manifest, int indent, const ManifestSink& sink);
// The 12-byte header (codec flag `zstd`) and the compact manifest, followed by `room_after`
// zeroed bytes for the payload; InvalidPack "manifest too large" when it would not fit its
// length field.
Result<Bytes> pack_head(const Manifest& manifest, bool zstd, std::uint64_t room_after = 0);
// Keys in any order, unknown keys ignored; a missing, repeated or mistyped key is Json. More than
// kMaxEntries entries and folders is InvalidPack, found at the first one too many.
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
// header, manifest and stored payload in one exactly sized allocation. `folders`: empty folders
// the pack carries besides its files.
Result<Pack> assemble(PayloadKind kind, std::optional<std::string> name,
                      std::vector<PackEntry> entries, ByteView payload, const PackOptions& options,
                      std::vector<std::string> folders = {});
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
// written: each path (and each empty folder's) passes sanitize_relative_path, each entry lies
// inside the declared payload, no two entries share payload bytes, and there are at most
// kMaxEntries. inspect and unpack_to both run it.
Status check_entries(const Manifest& manifest);
// The reason InvalidPack gives for a manifest listing more than kMaxEntries.
std::string too_many_entries();

// The refusal of a symbolic link given to be packed (links are never sent): NameRefused saying
// what the link is and where it leads, so that the user can give that instead.
Error link_not_sent(const std::filesystem::path& link);

// One path on disk as a pack: a file ("file" or a text kind) or a folder ("tree"); a symbolic
// link is refused with link_not_sent.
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
