// Recording a finished transfer: a new item at the front of the list and a kept copy of its
// content (files, thumbnail, text and snippet).

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "quillmere/filename.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"
#include "recent/recent_internal.hpp"

namespace quillmere::desktop::recent {
namespace fs = std::filesystem;

namespace {

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Two transfers recorded in the same second could draw the same number; a folder that already
// exists is never shared.
std::string fresh_id(std::uint64_t now) {
  std::string id = make_id(now);
  for (int tries = 0; tries < 50; ++tries) {
    std::error_code ec;
    if (!fs::exists(recent_root() / id, ec) && !ec) break;
    id = make_id(now);
  }
  return id;
}

// The first `max` Unicode scalars of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t max) {
  std::size_t end = 0, chars = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == max) break;
    ++end;
  }
  return text.substr(0, end);
}

std::optional<std::string> file_snippet(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kSnippetLen, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) return std::nullopt;
  head.resize(static_cast<std::size_t>(in.gcount()));
  return lossy_utf8(head);
}

// The thumbnail and the snippet of `files` (the kept ones, or those of a placed arrival).
void describe_files(RecentItem& item, const std::vector<fs::path>& files) {
  const fs::path dir = item.dir();
  for (const auto& f : files) {
    if (is_image(f)) {
      make_thumbnail(f, dir / "thumb.png");
      break;
    }
  }
  for (const auto& f : files) {
    if (is_text_file(f)) {
      item.snippet = file_snippet(f);
      break;
    }
  }
}

void describe_files(RecentItem& item) {
  describe_files(item, item.files());
}

void keep_files(RecentItem& item, ByteView pack) {
  (void)unpack_to(pack, item.dir() / "files");  // whatever was written before a failure stays
  describe_files(item);
}

// The list of a listed item, written beside its other files; marks the item listed.
void write_list(RecentItem& item, const std::vector<ListedFile>& files) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& [path, size] : files) arr.push_back({{"path", path}, {"size", size}});
  std::ofstream(item.dir() / kListFile, std::ios::binary | std::ios::trunc)
      << arr.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  item.only_listed = true;
}

std::string slashed(const fs::path& p) {
  return lossy_utf8(p.generic_string());
}

void keep_text(RecentItem& item, ByteView payload) {
  const std::string text =
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  std::ofstream(item.dir() / "text.txt", std::ios::binary | std::ios::trunc) << text;
  item.snippet = first_chars(text, kSnippetLen);
}

// A new item of the history with its folder made; its content is kept by the caller.
RecentItem new_item(bool sent, Method method, std::string_view title, std::uint64_t bytes,
                    std::string hash, PayloadKind kind, std::uint64_t file_count) {
  const std::uint64_t now = unix_now();
  RecentItem item;
  item.id = fresh_id(now);
  item.sent = sent;
  item.method = method;
  item.title = std::string(title);
  item.bytes = bytes;
  item.hash = std::move(hash);
  item.at = now;
  item.kind = item_kind(kind);
  item.file_count = file_count;
  std::error_code ec;
  fs::create_directories(item.dir(), ec);
  return item;
}

void add_front(const RecentItem& item) {
  auto lock = lock_list();
  auto items = load();
  items.insert(items.begin(), item);
  store(std::move(items));
}

}  // namespace

RecentItem record(ByteView pack, const Manifest& manifest, ByteView payload, bool sent,
                  Method method, std::string_view title, bool is_protected) {
  auto lock = lock_list();  // short work on the interface thread; workers wait for it
  RecentItem item = new_item(sent, method, title, manifest.uncompressed_len, pack_fingerprint(pack),
                             manifest.kind, manifest.entries.size());
  item.is_protected = is_protected;
  if (is_text_kind(manifest.kind))
    keep_text(item, payload);
  else
    keep_files(item, pack);
  add_front(item);
  return item;
}

Result<RecentItem> record_pack_file(const fs::path& pack, const Manifest& manifest,
                                    std::string hash, Method method, std::string_view title,
                                    const UnpackProgress& progress) {
  auto lock = lock_list();  // the new folder is marked before any store can see it
  RecentItem item = new_item(false, method, title, manifest.uncompressed_len, std::move(hash),
                             manifest.kind, manifest.entries.size());
  const Filling filling(item.id);
  lock.unlock();
  auto unpacked = unpack_file(pack, item.dir() / "files", {}, progress);
  if (!unpacked) {
    std::error_code ec;
    fs::remove_all(item.dir(), ec);  // not listed: nothing of it stays
    return fail(unpacked.error());
  }
  describe_files(item);
  add_front(item);
  return item;
}

RecentItem record_placed(const fs::path& placed, const Manifest& manifest, std::string hash,
                         Method method, std::string_view title) {
  auto lock = lock_list();  // the new folder is marked before any store can see it
  RecentItem item = new_item(false, method, title, manifest.uncompressed_len, std::move(hash),
                             manifest.kind, manifest.entries.size());
  const Filling filling(item.id);
  lock.unlock();
  item.saved_to = lossy_utf8(placed.string());
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(placed, ec)))
    walk(placed, files);
  else
    files.push_back(placed);
  std::ranges::sort(files);
  std::vector<ListedFile> list;
  list.reserve(files.size());
  for (const auto& f : files) {
    const auto size = fs::file_size(f, ec);
    list.emplace_back(slashed(f == placed ? f.filename() : f.lexically_relative(placed)),
                      ec ? 0 : size);
  }
  write_list(item, list);
  describe_files(item, files);
  add_front(item);
  return item;
}

RecentItem record_elsewhere(const PackPlan& plan, std::string hash, Method method,
                            std::string_view title) {
  auto lock = lock_list();
  RecentItem item =
      new_item(true, method, title, plan.total, std::move(hash), plan.kind, plan.files.size());
  const Filling filling(item.id);
  lock.unlock();
  std::vector<ListedFile> list;
  list.reserve(plan.files.size());
  for (const auto& f : plan.files) list.emplace_back(std::string(f.entry()), f.size);
  write_list(item, list);
  add_front(item);
  return item;
}

RecentItem record_sent_files(const PackPlan& plan, std::string hash, Method method,
                             std::string_view title) {
  if (plan.total > kept_limit()) return record_elsewhere(plan, std::move(hash), method, title);
  return record_files(plan, std::move(hash), method, title);
}

RecentItem record_files(const PackPlan& plan, std::string hash, Method method,
                        std::string_view title, bool sent) {
  auto lock = lock_list();
  RecentItem item =
      new_item(sent, method, title, plan.total, std::move(hash), plan.kind, plan.files.size());
  const Filling filling(item.id);
  lock.unlock();
  // Copied a chunk at a time; a file that cannot be copied is left out, as a failed unpack
  // leaves what it wrote.
  for (const auto& f : plan.files)
    (void)copy_new_file(plan.path_of(f), item.dir() / "files" / std::string(f.entry()), unique);
  describe_files(item);
  add_front(item);
  return item;
}

}  // namespace quillmere::desktop::recent
