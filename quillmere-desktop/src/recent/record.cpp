// Recording a finished transfer: a new item at the front of the list and a kept copy of its
// content (files, thumbnail, text and snippet).

#include <chrono>
#include <fstream>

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

void keep_files(RecentItem& item, ByteView pack) {
  const fs::path dir = item.dir();
  (void)unpack_to(pack, dir / "files");  // whatever was written before a failure stays
  const auto files = item.files();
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

void keep_text(RecentItem& item, ByteView payload) {
  const std::string text =
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  std::ofstream(item.dir() / "text.txt", std::ios::binary | std::ios::trunc) << text;
  item.snippet = first_chars(text, kSnippetLen);
}

}  // namespace

RecentItem record(ByteView pack, const Manifest& manifest, ByteView payload, bool sent,
                  Method method, std::string_view title, bool is_protected) {
  const std::uint64_t now = unix_now();
  RecentItem item;
  item.id = fresh_id(now);
  item.sent = sent;
  item.method = method;
  item.title = std::string(title);
  item.bytes = manifest.uncompressed_len;
  item.hash = manifest.hash_blake3;
  item.at = now;
  item.kind = item_kind(manifest.kind);
  item.file_count = manifest.entries.size();
  item.is_protected = is_protected;

  std::error_code ec;
  fs::create_directories(item.dir(), ec);
  if (is_text_kind(manifest.kind))
    keep_text(item, payload);
  else
    keep_files(item, pack);

  auto items = load();
  items.insert(items.begin(), item);
  store(std::move(items));
  return item;
}

}  // namespace quillmere::desktop::recent
