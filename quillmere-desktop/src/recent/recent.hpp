#pragma once
// The history of recent transfers: the list in recent.json and a kept copy of each item's content
// in the folder "recent", both in the configuration folder. Recording and storing never fail
// towards the caller; whatever the disk allowed is kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pack_plan.hpp"
#include "system/open.hpp"

namespace quillmere::desktop::recent {

inline constexpr std::size_t kMaxItems = 40;
inline constexpr std::uint64_t kMaxKeptBytes = 419'430'400;  // 400 MiB of kept files
inline constexpr std::size_t kSnippetLen = 400;
inline constexpr int kThumbSize = 256;

// The way an item travelled: codes on a screen, Wi-Fi or paper. Stored as its name.
enum class Method : std::uint8_t { Light, Fast, Paper };
// What an item holds. Stored as its name.
enum class ItemKind : std::uint8_t { File, Tree, Text, Link };

// "light", "fast" or "paper".
std::string_view method_name(Method method);
// "file", "tree", "text" or "link".
std::string_view kind_name(ItemKind kind);
// The stored names back; nullopt for any other text.
std::optional<Method> method_from_name(std::string_view name);
std::optional<ItemKind> kind_from_name(std::string_view name);
// File, Tree, Text (plain and markdown) or Link (uri-list).
ItemKind item_kind(PayloadKind kind);

struct RecentItem {
  std::string id;  // also the name of the item's folder
  bool sent = false;
  Method method = Method::Light;
  std::string title;
  std::uint64_t bytes = 0;
  std::string hash;      // the fingerprint: BLAKE3 of the whole pack, names included
  std::uint64_t at = 0;  // Unix seconds
  ItemKind kind = ItemKind::File;
  std::optional<std::string> snippet;
  std::uint64_t file_count = 0;
  std::optional<std::string> saved_to;
  bool is_protected = false;  // JSON key "protected"
  // Its content is not kept here: only its list of files (list.json in its folder) is. A large
  // arrival placed straight into the save folder (its saved_to says where), or a large send read
  // from the user's own files. Not in recent.json: `load` sees the list file.
  bool only_listed = false;

  // The item's folder in "recent".
  std::filesystem::path dir() const;
  // The kept files, sorted by their path components.
  std::vector<std::filesystem::path> files() const;
  std::optional<std::filesystem::path> first_image() const;
  // The kept text, else the snippet, else empty.
  std::string text() const;
  // Text and links are shown and copied as text, files and folders as files.
  bool holds_text() const { return kind == ItemKind::Text || kind == ItemKind::Link; }
  // What "Show in folder" and "Open" act on: the one kept file, the kept folder, or where a
  // listed arrival was placed; nothing when no content is at hand.
  std::optional<std::filesystem::path> content_path() const;

  bool operator==(const RecentItem&) const = default;
};

// Where the history lives; resolved from the configuration folder on every call.
std::filesystem::path recent_root();
std::filesystem::path recent_json_path();

// An id names a folder that is deleted recursively, so only one plain folder name is accepted:
// not empty, not "." or "..", no separator, no NUL.
bool is_valid_id(std::string_view id);
// "{unix seconds}-{random below 10000, at least four digits}".
std::string make_id(std::uint64_t now);
// The list as recent.json text: an array, two-space indentation, all twelve keys in order.
std::string items_to_json(const std::vector<RecentItem>& items);
// Anything but an array of well-formed items reads as empty; items whose id is not a plain
// folder name are dropped. A method or kind of another name reads as codes or a file, as the
// screens have always shown such an item.
std::vector<RecentItem> items_from_json(std::string_view text);

std::vector<RecentItem> load();
// The size above which content is not kept in the history: a Wi-Fi arrival is placed in the save
// folder instead, a send read from disk keeps only its list. kMaxKeptBytes, unless the test hook
// QUILLMERE_KEPT_LIMIT=BYTES lowers it.
std::uint64_t kept_limit();
// Keeps the first 40 items, deletes unlisted folders, drops the files of older items beyond
// 400 MiB in total (the newest always keeps its own) and writes recent.json.
void store(std::vector<RecentItem> items);
// Adds a finished transfer at the front of the list with a kept copy of its content.
RecentItem record(ByteView pack, const Manifest& manifest, ByteView payload, bool sent,
                  Method method, std::string_view title, bool is_protected);
// Records a Wi-Fi arrival that stays on disk: its files are unpacked from the pack file into the
// kept copy in bounded memory (the payload checked first, then written). On failure nothing is
// listed and the error says why.
Result<RecentItem> record_pack_file(const std::filesystem::path& pack, const Manifest& manifest,
                                    std::string hash, Method method, std::string_view title,
                                    const UnpackProgress& progress = {});
// Records files read from disk (a send too large for memory, or files a browser uploaded,
// `sent` false): they are copied into the kept copy a chunk at a time.
RecentItem record_files(const PackPlan& plan, std::string hash, Method method,
                        std::string_view title, bool sent = true);
// A listed item's files: (path below where it is, bytes), in the order recorded.
using ListedFile = std::pair<std::string, std::uint64_t>;
std::vector<ListedFile> read_list(const RecentItem& item);
// Records a Wi-Fi arrival already placed at `placed` (one file, or the folder of its files): no
// copy is kept, only its list, walked from disk, and the thumbnail and snippet it gives.
RecentItem record_placed(const std::filesystem::path& placed, const Manifest& manifest,
                         std::string hash, Method method, std::string_view title);
// Records a send read from disk that is too large to keep: its list only.
RecentItem record_elsewhere(const PackPlan& plan, std::string hash, Method method,
                            std::string_view title);
// A send read from disk: kept (record_files) up to kept_limit(), listed (record_elsewhere) above.
RecentItem record_sent_files(const PackPlan& plan, std::string hash, Method method,
                             std::string_view title);
void remove(std::string_view id);
void clear();

// Where Wi-Fi arrivals are written while they come in: "incoming" in the configuration folder,
// one partial file per offer, so that a receive cut off goes on from it after a restart.
std::filesystem::path incoming_dir();
// Removes every partial file there (the history's Clear gives up on unfinished receives).
void remove_partials();
void set_saved_to(std::string_view id, std::string_view path);

// Copies the kept content into `dest`: one file as itself, several as a folder named after the
// title. Never overwrites: names are made unique and every target is created exclusively.
Result<std::filesystem::path> save_copy(const RecentItem& item, const std::filesystem::path& dest);
// "Save…" on a placed arrival: moves it from its saved_to into `dest` under its own name (made
// free): renamed when both are on one disk, else copied and then removed. Never overwrites; a
// copy that fails is removed and the original stays. Records and returns the new place.
Result<std::filesystem::path> move_saved(const RecentItem& item, const std::filesystem::path& dest);

// Removes the staging folders of unfinished arrivals (".quillmere-" and 16 hexadecimal digits)
// in `dir`; nothing else there, and no link of that name. Returns how many went.
std::size_t remove_stages(const std::filesystem::path& dir);

// The extension with ASCII letters lowered, without the dot; empty if none.
std::string ext(const std::filesystem::path& path);
// png, jpg, jpeg, gif, webp.
bool is_image(const std::filesystem::path& path);
// Extensions whose files give a snippet.
bool is_text_file(const std::filesystem::path& path);
// Appends every regular file below `folder` at any depth; symbolic links are not followed.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

using system::open_path;
using system::reveal;

}  // namespace quillmere::desktop::recent
