// Writing the history: the limits, pruning of the kept copies, and the changes that go through
// `store`. File-system errors are ignored throughout; the history keeps what the disk allowed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "quillmere/stage.hpp"
#include "recent/recent.hpp"
#include "recent/recent_internal.hpp"
#include "settings.hpp"

namespace quillmere::desktop::recent {
namespace fs = std::filesystem;

namespace {

std::recursive_mutex g_list;
std::mutex g_filling_mutex;
std::set<std::string, std::less<>> g_filling;

bool is_filling(std::string_view id) {
  std::lock_guard lock(g_filling_mutex);
  return g_filling.contains(id);
}

std::uint64_t kept_bytes(const RecentItem& item) {
  std::uint64_t total = 0;
  for (const auto& f : item.files()) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec) total += size;
  }
  return total;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Written beside the list and renamed over it, so a crash mid-write cannot leave a damaged list
// (which would read as empty and let the next store delete every kept copy).
void write_list(const std::string& text) {
  const fs::path target = recent_json_path();
  const fs::path tmp = fs::path(target).concat(".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  const bool ok = write_all(fd, text);
  const bool closed = ::close(fd) == 0;
  std::error_code ec;
  if (ok && closed)
    fs::rename(tmp, target, ec);
  else
    ec = std::make_error_code(std::errc::io_error);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_list() {
  return std::unique_lock(g_list);
}

Filling::Filling(std::string id) : id_(std::move(id)) {
  std::lock_guard lock(g_filling_mutex);
  g_filling.insert(id_);
}

Filling::~Filling() {
  std::lock_guard lock(g_filling_mutex);
  g_filling.erase(id_);
}

void store(std::vector<RecentItem> items) {
  auto lock = lock_list();
  std::erase_if(items, [](const RecentItem& it) { return !is_valid_id(it.id); });
  if (items.size() > kMaxItems) items.resize(kMaxItems);

  const fs::path root = recent_root();
  std::set<std::string, std::less<>> ids;
  for (const auto& it : items) ids.insert(it.id);
  std::error_code ec;
  std::vector<fs::path> orphans;
  for (fs::directory_iterator d(root, ec), end; !ec && d != end; d.increment(ec))
    if (const std::string name = d->path().filename().string();
        !ids.contains(name) && !is_filling(name))
      orphans.push_back(d->path());
  for (const auto& p : orphans) fs::remove_all(p, ec);

  // The newest item always keeps its files, however large: it was just recorded and the user is
  // looking at it. Older items give theirs up once the running total passes the limit.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    total += kept_bytes(items[i]);
    if (i > 0 && total > kMaxKeptBytes) fs::remove_all(items[i].dir() / "files", ec);
  }

  fs::create_directories(config_dir(), ec);
  write_list(items_to_json(items));
}

void remove(std::string_view id) {
  auto lock = lock_list();
  auto items = load();
  std::erase_if(items, [&](const RecentItem& it) { return it.id == id; });
  if (is_valid_id(id)) {
    std::error_code ec;
    fs::remove_all(recent_root() / id, ec);
  }
  store(std::move(items));
}

void clear() {
  auto lock = lock_list();
  std::error_code ec;
  fs::remove_all(recent_root(), ec);
  fs::remove(recent_json_path(), ec);
}

fs::path incoming_dir() {
  return config_dir() / "incoming";
}

void remove_partials() {
  // Only our partial files: the folder is ours, but nothing else in it is removed.
  const fs::path dir = incoming_dir();
  std::error_code ec;
  std::vector<fs::path> partials;
  for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec)) {
    const std::string name = d->path().filename().string();
    if (name.starts_with(".quillmere-") && name.ends_with(".partial"))
      partials.push_back(d->path());
  }
  for (const auto& p : partials) fs::remove(p, ec);
}

std::size_t remove_stages(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> stages;
  for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec)) {
    // Only a real folder of exactly that name: a link of that name is not ours to follow.
    if (is_stage_name(d->path().filename().string()) && d->is_directory(ec) && !d->is_symlink(ec))
      stages.push_back(d->path());
  }
  std::size_t removed = 0;
  for (const auto& p : stages)
    if (fs::remove_all(p, ec) > 0 && !ec) ++removed;
  return removed;
}

void set_saved_to(std::string_view id, std::string_view path) {
  auto lock = lock_list();
  auto items = load();
  for (auto& it : items) {
    if (it.id == id) {
      it.saved_to = std::string(path);
      break;
    }
  }
  store(std::move(items));
}

}  // namespace quillmere::desktop::recent
