// The upload side of an offer: each file (or the typed text) is announced in a sealed message
// with its name, size and the header of its sealed bytes, which then come in pieces. A piece is
// taken in whole messages, each opened and checked before it is written, so a piece cut off by a
// dropped connection is sent again from the last whole message.

#include <nlohmann/json.hpp>

#include "quillmere/format.hpp"
#include "quillmere/pack.hpp"
#include "reply.hpp"

namespace quillmere::browser {

namespace {

using nlohmann::json;

// Cap on uploads per offer. Ids are indexes into s.uploads, so the cap also bounds every id that
// upload_new hands out.
constexpr std::size_t kMaxUploads = 10000;
// Left free beside the uploads, so that the computer does not fill its disk to the last byte.
constexpr std::uint64_t kRoomMargin = 16u << 20;

// Every refusal below goes out as JSON with a short machine code and a sentence for the page.
Reply error_reply(unsigned status, std::string_view code, std::string_view text) {
  return json_reply(status, json({{"error", code}, {"text", text}}).dump());
}

}  // namespace

// Builds the sealed listing for an upload offer: the piece size the page must use, the free room
// and the device name. Room is read from the offer's probe if it has one, else from the folder,
// and is sent as 0 if that read fails. The offer must hold an UploadOffer and s.folder a value.
Reply upload_listing(BrowserServer::State& s) {
  std::uint64_t room = 0;
  const RoomProbe& probe = std::get<UploadOffer>(s.options.offer).room;
  if (auto r = probe ? probe(s.folder->fd()) : s.folder->free_room()) room = *r;
  json j = {{"v", 1},
            {"kind", "upload"},
            {"chunk", kChunk},
            {"room", room},
            {"device", s.options.device_name}};
  // The replace handler puts substitutes for invalid UTF-8 (say, in the device name) instead of
  // letting dump throw.
  const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto id = static_cast<std::uint64_t>(StreamId::Listing);
  auto bytes = std::make_shared<Bytes>(to_bytes(text));
  // The lambda holds the shared bytes, so they live as long as the stream's reader. It copies
  // out.size() bytes starting at off.
  StreamReply r{id, std::make_shared<SealedStream>(s.key(id), bytes->size()),
                [bytes](std::uint64_t off, std::span<std::uint8_t> out) -> Status {
                  std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(off), out.size(),
                              out.begin());
                  return {};
                }};
  return {200, "application/octet-stream", {}, std::move(r)};
}

// Opens the announcement under the UploadMeta key and checks it. Then, all under s.mutex, it
// checks that the offer is running, the upload count, the room and that the header is new, and
// creates the temporary file. Only then is the upload registered, with its size reserved.
Reply upload_new(BrowserServer::State& s, ByteView body) {
  auto plain = open_single(s.key(static_cast<std::uint64_t>(StreamId::UploadMeta)), body);
  if (!plain) return error_reply(400, "altered", "the upload was altered on the way");
  const json j = json::parse(as_chars(*plain), nullptr, false);
  if (!j.is_object() || !j.contains("size") || !j["size"].is_number_unsigned() ||
      !j.contains("header") || !j["header"].is_string())
    return error_reply(400, "not understood", "not understood");
  const auto size = j["size"].get<std::uint64_t>();
  // A missing kind counts as a file. Typed text is always named message.txt, and file names go
  // through upload_file_name.
  const bool text = j.value("kind", std::string("file")) == "text";
  const std::string name =
      text ? "message.txt" : upload_file_name(j.value("name", std::string("upload")));
  auto header_bytes = from_base64url(j["header"].get<std::string>());
  if (!header_bytes || header_bytes->size() != kHeaderBytes)
    return error_reply(400, "not understood", "not understood");
  if (size > kMaxPayload)
    return error_reply(413, "too large", Error(err::PayloadTooLarge{size, kMaxPayload}).display());
  StreamHeader header{};
  std::copy(header_bytes->begin(), header_bytes->end(), header.begin());

  auto u = std::make_shared<Upload>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(s.mutex);
    if (s.ending != Ending::Running) return not_found();
    if (s.uploads.size() >= kMaxUploads) return error_reply(429, "too many", "too many uploads");
    const RoomProbe& probe = std::get<UploadOffer>(s.options.offer).room;
    const auto room = probe ? probe(s.folder->fd()) : s.folder->free_room();
    // Example: room 100 MiB, reserved 60 MiB, size 30 MiB: 60+30+16 = 106 > 100, so it is refused.
    // The text shows 100-60-16 = 24 MiB free. If the room cannot be read, the check is skipped.
    if (room && *room < s.reserved + size + kRoomMargin) {
      const std::uint64_t free = *room > s.reserved ? *room - s.reserved : 0;
      return error_reply(507, "room",
                         "not enough room on the computer: " + format_bytes(size) + " needed, " +
                             format_bytes(free > kRoomMargin ? free - kRoomMargin : 0) + " free");
    }
    // The raw header bytes are the key, so the same sealed upload announced twice gets 409.
    if (!s.upload_headers.insert(std::string(as_chars(*header_bytes))).second)
      return error_reply(409, "repeated", "this upload was sent already");
    auto file = UploadFile::create(*s.folder);
    if (!file) return error_reply(500, "io", file.error().display());
    u->name = name;
    u->size = size;
    u->text = text;
    u->file.emplace(std::move(*file));
    u->opener.emplace(s.key(static_cast<std::uint64_t>(StreamId::UploadData)), header, size);
    s.reserved += size;
    // The id is the index before the push; find_upload looks uploads up by it.
    id = s.uploads.size();
    s.uploads.push_back(u);
  }
  return json_reply(200, json({{"id", id}, {"at", 0}}).dump());
}

// Returns null for an id never handed out.
std::shared_ptr<Upload> find_upload(BrowserServer::State& s, std::uint64_t id) {
  std::lock_guard lock(s.mutex);
  return id < s.uploads.size() ? s.uploads[id] : nullptr;
}

// A request may write only from the sealed offset already taken. drop_partial discards the part of
// a message a dropped request left behind. The upload then belongs to this request, so feeds from
// an older one are ignored.
bool upload_begin(Upload& u, const void* request, std::uint64_t offset) {
  std::lock_guard lock(u.mutex);
  if (u.failed || !u.saved.empty() || offset != u.opener->sealed_taken()) return false;
  u.opener->drop_partial();
  u.writer = request;
  return true;
}

// Takes u.mutex, then s.mutex, the order used in both places here. The opener hands on only whole,
// opened messages, which are written to the temp file. Once all size bytes are in, the file is
// committed under the cleaned name or a numbered one, and the owner's lists are updated. On any
// failure the temp file is removed and the reservation is given back.
void upload_feed(BrowserServer::State& s, Upload& u, const void* request, ByteView bytes) {
  std::lock_guard lock(u.mutex);
  if (u.writer != request || u.failed) return;
  auto ok = u.opener->feed(bytes, [&](ByteView plain) { return u.file->write(plain); });
  if (ok && u.opener->done()) {
    auto saved = u.file->commit(u.name);
    if (saved) {
      u.saved = *saved;
      std::lock_guard lock_s(s.mutex);
      s.reserved -= u.size;
      s.saved.push_back(*saved);
      if (u.text) s.texts.push_back(*saved);
      if (*saved != u.name) s.renamed.push_back(u.name + " -> " + *saved);
    } else {
      ok = fail(saved.error());
    }
  }
  if (!ok) {
    u.failed = true;
    u.file.reset();  // the temporary file goes
    std::lock_guard lock_s(s.mutex);
    s.reserved -= u.size;
  }
}

// at is the sealed offset taken so far; the page resumes from there. A request that lost the
// upload to a newer one gets 409 with at, unless the upload is already saved.
Reply upload_answer(BrowserServer::State&, Upload& u, const void* request) {
  std::lock_guard lock(u.mutex);
  const std::uint64_t at = u.opener->sealed_taken();
  if (u.failed) return error_reply(400, "failed", "the upload failed on the computer");
  if (u.writer != request && u.saved.empty()) return json_reply(409, json({{"at", at}}).dump());
  json j = {{"at", at}, {"done", !u.saved.empty()}};
  if (!u.saved.empty()) j["saved"] = u.saved;
  return json_reply(200, j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Accepts only a non-empty list in which every id exists and is saved. It then moves the offer
// from Running to Received; an offer already ending otherwise keeps its state.
Reply upload_finish(BrowserServer::State& s, ByteView body) {
  auto plain = open_single(s.key(static_cast<std::uint64_t>(StreamId::Finish)), body);
  if (!plain) return error_reply(400, "altered", "altered on the way");
  const json j = json::parse(as_chars(*plain), nullptr, false);
  if (!j.is_object() || !j.contains("ids") || !j["ids"].is_array() || j["ids"].empty())
    return error_reply(400, "not understood", "not understood");
  for (const json& i : j["ids"]) {
    if (!i.is_number_unsigned()) return error_reply(400, "not understood", "not understood");
    auto u = find_upload(s, i.get<std::uint64_t>());
    if (!u) return error_reply(400, "not understood", "no such upload");
    std::lock_guard lock(u->mutex);
    if (u->saved.empty()) return error_reply(409, "incomplete", "an upload is not complete");
  }
  std::lock_guard lock(s.mutex);
  if (s.ending == Ending::Running) s.ending = Ending::Received;
  return json_reply(200, R"({"ok":true})");
}

}  // namespace quillmere::browser
