#pragma once
// Staging: a pack's entries are written into a hidden folder inside their destination, checked,
// flushed, and only then moved to their final names. A crash or a kill at any moment leaves
// either the staging folder, which a later run for the same pack goes on from, or complete files
// under their final names; never part of a file under a name the user sees.
//
//   DEST/.quillmere-<first 16 hexadecimal digits of the pack's digest>/
//     head       the pack's header and manifest, exactly as they came
//     files/     the entries at their sanitised paths (names that clash inside the pack are
//                already made free, as the move into place would make them)
//     verified   the pack's digest in hex, written once every byte was checked and flushed
//
// Everything a later run reopens (the folder, head, entries, marker) must be this user's and
// have a single link; anything else is removed and made again, never written through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"

namespace quillmere {

// ".quillmere-" and the first 16 hexadecimal digits of the pack's digest.
std::string stage_name(const Digest& pack_digest);
// Whether `name` has that form (any digest).
bool is_stage_name(std::string_view name);
// Staging folders of packs that never came back are removed after this long untouched.
inline constexpr std::chrono::hours kStageLifetime{24 * 7};
// Removes the staging folders in `dir` untouched for kStageLifetime before `now`; returns how
// many went. Links and files of that name are left alone.
std::size_t remove_stale_stages(const std::filesystem::path& dir,
                                std::filesystem::file_time_type now);

// Where each entry lives inside the staging folder.
struct StagedEntry {
  std::size_t index = 0;  // in the manifest's entries
  std::string path;       // sanitised
  std::string staged;     // below files/
  std::uint64_t offset = 0, size = 0;
  bool case_clash = false;  // renamed because an earlier entry differs only in letter case
};

// The entries in payload order with their staged paths. Names are compared ignoring ASCII letter
// case, so that the result is the same on a disk that ignores case (a Mac's): a folder whose name
// differs from an earlier one only in case is the same folder, a file gets the first free
// numbered name ("Photo (2).jpg"), and a name taken by the other kind (a file where a folder is
// wanted, or the reverse) gets one too.
struct StageLayout {
  std::vector<StagedEntry> entries;
  // The name each renamed node wanted, by its staged path: the move into place counts free names
  // from there, as unpacking always has.
  std::unordered_map<std::string, std::string> wanted;
};
// check_entries must have passed.
StageLayout plan_stage(const Manifest& manifest);

// Every rule the destination must meet before a byte of payload is written, on the manifest
// alone: no symbolic link on the way to any entry or at its name, and room for the content once
// (each file rounded up to the disk's block). `staged` bytes already in a staging folder there
// count as room taken.
Status check_stage_destination(int dest_fd, const std::filesystem::path& dest,
                               const StageLayout& layout, std::uint64_t staged = 0,
                               const RoomProbe& probe = {});

// What the move into place did.
struct Placed {
  // Entries now under another path than their own (a taken name, a letter-case clash): (index in
  // the manifest, path relative to the destination), in manifest order.
  std::vector<std::pair<std::size_t, std::string>> renamed;
  std::vector<std::size_t> case_clashes;  // manifest indices renamed for letter case
  std::size_t moved = 0;                  // entries moved by this run (not an earlier one)
  std::string folder;                     // with PlaceOptions::folder_name: the name the folder got
};

struct PlaceOptions {
  // The entries go into a new folder of this name (the first free numbered one) in the
  // destination, moved in one rename, instead of being merged into the destination itself.
  std::optional<std::string> folder_name;
  // (entries moved so far, entries in all) after each move.
  std::function<void(std::size_t, std::size_t)> progress;
};

class Stage {
 public:
  // The staging folder of the pack with `digest` in the destination open as `dest_fd` (shown as
  // `dest`), when one is there with a complete, sound head; nothing otherwise (a damaged one, or
  // anything else under that name, is removed). A folder of another user is refused.
  static Result<std::optional<Stage>> find(int dest_fd, const std::filesystem::path& dest,
                                           const Digest& digest);
  // A new staging folder for the pack whose checked `head` (header and manifest) is given.
  static Result<Stage> create(int dest_fd, const std::filesystem::path& dest, const Digest& digest,
                              ByteView head, Manifest manifest);

  Stage(Stage&&) noexcept;
  Stage& operator=(Stage&&) noexcept;
  ~Stage();

  const Manifest& manifest() const;
  const StageLayout& layout() const;
  ByteView head() const;
  bool verified() const;
  std::filesystem::path path() const;  // for messages

  // How many leading payload bytes the entries hold, in one run from the start, each byte given
  // to `hash` in order. The run ends at the first entry not whole, at a gap between entries
  // (bytes no entry holds are never kept), or at once for a compressed pack; whatever lies
  // beyond is removed, so that writing goes on from there.
  Result<std::uint64_t> staged_prefix(const std::function<void(ByteView)>& hash);
  // Removes every entry: the payload is written again from its start.
  Status restart();
  // Writes uncompressed payload bytes at `at` (always where the last write ended); bytes that
  // fall between entries are dropped.
  Status write(std::uint64_t at, ByteView data);
  // Every byte written and checked: closes the last entry, makes the empty ones, flushes the
  // file system, then writes and flushes the marker.
  Status seal(const Digest& digest);
  // Moves what is staged into place (after seal, or for a stage found verified), flushes the
  // folders, removes the staging folder and flushes again. A name that is a symbolic link is
  // refused; anything moved before a failure stays moved, the rest stays staged.
  Result<Placed> place(const PlaceOptions& options = {});
  // Removes the staging folder and everything in it.
  void discard();

  struct State;  // defined where the stage is written and placed

 private:
  explicit Stage(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The uncompressed payload of a pack, a piece at a time; an empty piece at its end.
using PayloadPieces = std::function<Result<ByteView>()>;

struct StagedUnpack {
  Digest digest{};    // of the whole pack: names the staging folder
  ByteView head;      // header and manifest
  Manifest manifest;  // checked with check_entries
  PayloadPieces pieces;
  // (bytes of payload written, bytes in all) while writing.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  const std::atomic<bool>* stop = nullptr;  // set: ends with Cancelled, the stage kept
  PlaceOptions place;
  RoomProbe probe;  // tests stand in for statvfs
};

// Unpacks into `dest` (already checked and opened as `dest_fd`) through its staging folder: a
// verified one is only moved into place, any other is written again from the start.
Result<Placed> unpack_staged(int dest_fd, const std::filesystem::path& dest, StagedUnpack job);

}  // namespace quillmere
