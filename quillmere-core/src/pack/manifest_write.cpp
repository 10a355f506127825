// Writing a manifest's JSON without building a tree of it first: for a manifest of many entries
// the tree costs several times the text. The bytes are those a JSON library's dump of the same
// keys in the same order gives (compact inside packs, indented for people), so packs made before
// are made again byte for byte; strings are escaped by that library itself.

#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "quillmere/pack.hpp"

namespace quillmere {

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

class JsonOut {
 public:
  JsonOut(int indent, const ManifestSink& sink) : indent_(indent), sink_(sink) {}

  void open(char bracket) {
    buf_ += bracket;
    ++depth_;
    first_ = true;
  }
  // Closes the innermost object or array.
  void close(char bracket) {
    --depth_;
    if (!first_ && indent_ >= 0) newline();
    buf_ += bracket;
    first_ = false;
    if (buf_.size() >= kFlushAt) flush();
  }
  void key(std::string_view k) {
    item();
    buf_ += nlohmann::json(k).dump();
    buf_ += indent_ >= 0 ? ": " : ":";
  }
  void element() { item(); }
  void text(std::string_view s) { buf_ += nlohmann::json(s).dump(); }
  void number(std::uint64_t n) { buf_ += std::to_string(n); }
  void flush() {
    if (!buf_.empty()) sink_(buf_);
    buf_.clear();
  }

 private:
  void item() {
    if (!first_) buf_ += ',';
    if (indent_ >= 0) newline();
    first_ = false;
  }
  void newline() {
    buf_ += '\n';
    buf_.append(static_cast<std::size_t>(indent_) * depth_, ' ');
  }

  int indent_;
  const ManifestSink& sink_;
  std::string buf_;
  int depth_ = 0;
  bool first_ = true;
};

void write_entry(JsonOut& out, const PackEntry& e) {
  out.element();
  out.open('{');
  out.key("path");
  out.text(e.path);
  out.key("size");
  out.number(e.size);
  out.key("offset");
  out.number(e.offset);
  if (e.mode) {
    out.key("mode");
    out.number(*e.mode);
  }
  out.close('}');
}

}  // namespace

Status write_manifest_json(const Manifest& m, int indent, const ManifestSink& sink) try {
  JsonOut out(indent, sink);
  out.open('{');
  out.key("kind");
  out.text(to_string(m.kind));
  if (m.name) {
    out.key("name");
    out.text(*m.name);
  }
  out.key("uncompressed_len");
  out.number(m.uncompressed_len);
  out.key("payload_len");
  out.number(m.payload_len);
  out.key("codec");
  out.text(to_string(m.codec));
  out.key("hash_blake3");
  out.text(m.hash_blake3);
  out.key("entries");
  out.open('[');
  for (const PackEntry& e : m.entries) write_entry(out, e);
  out.close(']');
  // Only packs with empty folders say so, so that every other pack stays as it was.
  if (!m.folders.empty()) {
    out.key("folders");
    out.open('[');
    for (const std::string& f : m.folders) {
      out.element();
      out.text(f);
    }
    out.close(']');
  }
  out.close('}');
  out.flush();
  return {};
} catch (const nlohmann::json::exception& e) {
  return fail(err::Json{e.what()});
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Bytes> pack_head(const Manifest& m, bool zstd, std::uint64_t room_after) try {
  // Measured first and then written in place: a manifest of a million entries is never held
  // twice.
  std::uint64_t len = 0;
  if (auto ok = write_manifest_json(m, -1, [&](std::string_view p) { len += p.size(); }); !ok)
    return fail(ok.error());
  if (len >= kMaxManifestLen) return invalid_pack("manifest too large");
  Bytes out(kPackHeaderLen + len + room_after);
  const std::uint8_t header[8] = {'Q', 'M', 'P', 'K', 1, static_cast<std::uint8_t>(zstd ? 1 : 0),
                                  0,   0};
  std::memcpy(out.data(), header, sizeof header);
  store_le<std::uint32_t>(out.data() + 8, static_cast<std::uint32_t>(len));
  std::uint8_t* at = out.data() + kPackHeaderLen;
  if (auto ok = write_manifest_json(m, -1,
                                    [&](std::string_view p) {
                                      std::memcpy(at, p.data(), p.size());
                                      at += p.size();
                                    });
      !ok)
    return fail(ok.error());
  return out;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<std::string> manifest_to_json(const Manifest& m, int indent) {
  std::string text;
  auto ok = write_manifest_json(m, indent, [&](std::string_view piece) { text += piece; });
  if (!ok) return fail(ok.error());
  return text;
}

}  // namespace quillmere
