// The history's items: ids, their JSON form, and what each item keeps on disk.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "quillmere/random.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"
#include "recent/recent_internal.hpp"
#include "settings.hpp"

namespace quillmere::desktop::recent {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// In the order of the enumerations.
constexpr std::array<std::string_view, 3> kMethodNames = {"light", "fast", "paper"};
// The position of each name is its ItemKind value: kind_name and kind_from_name index and search
// this table, so reordering it changes how stored items read back.
constexpr std::array<std::string_view, 4> kKindNames = {"file", "tree", "text", "link"};

// Compared with ext(), which lowers ASCII letters, so "photo.JPG" counts as an image.
constexpr std::array<std::string_view, 5> kImageExts = {"png", "jpg", "jpeg", "gif", "webp"};
constexpr std::array<std::string_view, 18> kTextExts = {
    "md",  "rs",  "py",  "js",  "ts",   "kt",   "txt",  "csv",  "tsv",
    "xml", "log", "yml", "ini", "json", "html", "yaml", "toml", "swift"};

// An absent value is written as JSON null rather than left out, so every item carries all twelve
// keys; read_optional reads null back as absent.
Json optional_text(const std::optional<std::string>& t) {
  return t ? Json(*t) : Json(nullptr);
}

// Each reader fails on a wrong JSON type; a missing optional key (or null) keeps the default.
bool read(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Only a non-negative integer passes: a "bytes" of -1 or 1.5 fails here, and so the whole item
// fails.
bool read(const Json& obj, const char* key, std::uint64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

// Missing or null leaves `out` as it was, which is nullopt on a fresh item; a number here fails
// the item.
bool read_optional(const Json& obj, const char* key, std::optional<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Used for file_count and protected: missing or null keeps 0 or false, and a present value must
// have the exact JSON type.
template <typename T>
bool read_optional(const Json& obj, const char* key, T& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  return read(obj, key, out);
}

// A name of the list; another text keeps the default, as the screens have always shown it.
template <typename T>
bool read_name(const Json& obj, const char* key, std::optional<T> (*from_name)(std::string_view),
               T& out) {
  // The key must hold a string; an unknown name such as "radio" still succeeds and leaves `out` at
  // its default, Method::Light or ItemKind::File.
  std::string name;
  if (!read(obj, key, name)) return false;
  if (auto value = from_name(name)) out = *value;
  return true;
}

// The reads run in order and stop at the first failure; only_listed is never read from JSON, since
// load sets it from the list file.
std::optional<RecentItem> item_from(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  RecentItem it;
  const bool ok = read(obj, "id", it.id) && read(obj, "sent", it.sent) &&
                  read_name(obj, "method", method_from_name, it.method) &&
                  read(obj, "title", it.title) && read(obj, "bytes", it.bytes) &&
                  read(obj, "hash", it.hash) && read(obj, "at", it.at) &&
                  read_name(obj, "kind", kind_from_name, it.kind) &&
                  read_optional(obj, "snippet", it.snippet) &&
                  read_optional(obj, "file_count", it.file_count) &&
                  read_optional(obj, "saved_to", it.saved_to) &&
                  read_optional(obj, "protected", it.is_protected);
  if (!ok) return std::nullopt;
  return it;
}

// Nullopt when the file cannot be opened or reading fails; an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

}  // namespace

fs::path recent_root() {
  return config_dir() / "recent";
}

fs::path recent_json_path() {
  return config_dir() / "recent.json";
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The view is built with an explicit length of 3 so that the NUL is one of the searched
  // characters; built from the literal alone it would stop before the NUL.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Two random bytes give 0..65535, reduced below 10000 and padded to four digits: bytes {0x39,
// 0x30} give 12345, so now=100 yields "100-2345". If os_random fails the suffix is "0000".
std::string make_id(std::uint64_t now) {
  std::array<std::uint8_t, 2> r{};
  if (!os_random(r)) r = {0, 0};
  const unsigned value = (static_cast<unsigned>(r[0]) | static_cast<unsigned>(r[1]) << 8) % 10000;
  return fmt::format("{}-{:04}", now, value);
}

std::string_view method_name(Method method) {
  return kMethodNames[static_cast<std::size_t>(method)];
}

std::string_view kind_name(ItemKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// The position found in the table is cast back to the enumeration, relying on the table order.
std::optional<Method> method_from_name(std::string_view name) {
  const auto it = std::ranges::find(kMethodNames, name);
  if (it == kMethodNames.end()) return std::nullopt;
  return static_cast<Method>(it - kMethodNames.begin());
}

std::optional<ItemKind> kind_from_name(std::string_view name) {
  const auto it = std::ranges::find(kKindNames, name);
  if (it == kKindNames.end()) return std::nullopt;
  return static_cast<ItemKind>(it - kKindNames.begin());
}

ItemKind item_kind(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::File:
      return ItemKind::File;
    case PayloadKind::Tree:
      return ItemKind::Tree;
    case PayloadKind::TextPlain:
    case PayloadKind::TextMarkdown:
      return ItemKind::Text;
    case PayloadKind::TextUriList:
      return ItemKind::Link;
  }
  // Reached only for a value outside the listed enumerators; such a payload is shown as a file.
  return ItemKind::File;
}

std::string items_to_json(const std::vector<RecentItem>& items) {
  Json arr = Json::array();
  for (const auto& it : items) {
    Json o;
    o["id"] = it.id;
    o["sent"] = it.sent;
    o["method"] = method_name(it.method);
    o["title"] = it.title;
    o["bytes"] = it.bytes;
    o["hash"] = it.hash;
    o["at"] = it.at;
    o["kind"] = kind_name(it.kind);
    o["snippet"] = optional_text(it.snippet);
    o["file_count"] = it.file_count;
    o["saved_to"] = optional_text(it.saved_to);
    o["protected"] = it.is_protected;
    arr.push_back(std::move(o));
  }
  // Titles and paths are text already; replace rather than throw if one slipped through raw.
  return arr.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Failure is all or nothing: bad JSON, a non-array or any malformed item gives an empty list, but
// an item with an unsafe id is only skipped.
std::vector<RecentItem> items_from_json(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception&) {
    return {};
  }
  if (!doc.is_array()) return {};
  std::vector<RecentItem> out;
  for (const auto& obj : doc) {
    auto it = item_from(obj);
    if (!it) return {};
    // A damaged or tampered id could point outside "recent"; such an item is simply forgotten.
    if (is_valid_id(it->id)) out.push_back(std::move(*it));
  }
  return out;
}

// A missing or unreadable recent.json is an empty history.
std::vector<RecentItem> load() {
  const auto text = read_whole(recent_json_path());
  if (!text) return {};
  auto items = items_from_json(*text);
  for (auto& it : items) {
    std::error_code ec;
    it.only_listed = fs::is_regular_file(it.dir() / kListFile, ec);
  }
  return items;
}

// strtoull takes whatever number the variable holds; text that is not a number, such as "abc",
// gives 0.
std::uint64_t kept_limit() {
  if (const char* v = std::getenv("QUILLMERE_KEPT_LIMIT"); v && *v)
    return std::strtoull(v, nullptr, 10);
  return kMaxKeptBytes;
}

// One entry that is not an object with a string "path" and an unsigned "size" empties the whole
// list, just as a parse failure does.
std::vector<ListedFile> read_list(const RecentItem& item) {
  std::vector<ListedFile> out;
  if (!is_valid_id(item.id)) return out;
  const auto text = read_whole(item.dir() / kListFile);
  if (!text) return out;
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const Json::exception&) {
    return out;
  }
  if (!doc.is_array()) return out;
  for (const auto& e : doc) {
    ListedFile f;
    if (!e.is_object() || !read(e, "path", f.first) || !read(e, "size", f.second)) return {};
    out.push_back(std::move(f));
  }
  return out;
}

// Only the last extension counts: "archive.tar.GZ" gives "gz", and ".bashrc" gives empty because
// std::filesystem treats a leading dot as part of the stem.
std::string ext(const fs::path& path) {
  const std::string e = path.extension().string();
  return e.empty() ? std::string() : ascii_lower(std::string_view(e).substr(1));
}

bool is_image(const fs::path& path) {
  return std::ranges::find(kImageExts, ext(path)) != kImageExts.end();
}

bool is_text_file(const fs::path& path) {
  return std::ranges::find(kTextExts, ext(path)) != kTextExts.end();
}

void walk(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator dir(folder, ec);
  if (ec) return;
  // An iteration error ends the walk of this folder, keeping what was already appended; an entry
  // whose status cannot be read is skipped.
  for (const fs::directory_iterator end; dir != end; dir.increment(ec)) {
    if (ec) return;
    // Kept copies never contain links (unpacking refuses them); following one could only lead
    // outside the history.
    const fs::file_status st = dir->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st))
      walk(dir->path(), out);
    else if (fs::is_regular_file(st))
      out.push_back(dir->path());
  }
}

fs::path RecentItem::dir() const {
  return recent_root() / id;
}

// An invalid id gives no files before any path is built from it, so nothing outside "recent" is
// walked.
std::vector<fs::path> RecentItem::files() const {
  std::vector<fs::path> out;
  if (!is_valid_id(id)) return out;
  walk(dir() / "files", out);
  std::ranges::sort(out);  // path ordering compares component by component
  return out;
}

// A listed item's content is wherever saved_to points, and nothing without one; a kept item gives
// its single file, or the "files" folder when there are several.
std::optional<fs::path> RecentItem::content_path() const {
  if (only_listed) {
    if (saved_to) return fs::path(*saved_to);
    return std::nullopt;
  }
  const auto kept = files();
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return kept.front();
  return dir() / "files";
}

// The first image in the sorted order of files(), so the choice is stable between calls.
std::optional<fs::path> RecentItem::first_image() const {
  for (auto& f : files())
    if (is_image(f)) return f;
  return std::nullopt;
}

// The kept text.txt is used only when it is valid UTF-8; otherwise the snippet is used, and an
// empty string when there is none.
std::string RecentItem::text() const {
  if (is_valid_id(id)) {
    if (auto t = read_whole(dir() / "text.txt"); t && is_valid_utf8(*t)) return std::move(*t);
  }
  return snippet.value_or(std::string());
}

}  // namespace quillmere::desktop::recent
