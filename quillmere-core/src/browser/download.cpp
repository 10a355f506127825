// The download side of an offer: the sealed listing, each file and the ZIP as sealed streams that
// are the same bytes on every request, and the page's report that it saved everything.

#include <nlohmann/json.hpp>

#include "quillmere/browser/zip_stream.hpp"
#include "quillmere/fingerprint.hpp"
#include "reply.hpp"

namespace quillmere::browser {

namespace {

using nlohmann::json;

const DownloadOffer& offer_of(BrowserServer::State& s) {
  return std::get<DownloadOffer>(s.options.offer);
}

// Builds version 1 of the listing. "zip" appears only when the offer has an archive name, and
// "text" only when there are no files, so a text offer lists no entries and carries its text
// inline.
std::string listing_json(const BrowserServer::State& s) {
  const DownloadOffer& o = std::get<DownloadOffer>(s.options.offer);
  json files = json::array();
  for (const OfferFile& f : o.files) files.push_back({{"name", f.name}, {"size", f.size}});
  json j = {{"v", 1},           {"kind", o.kind},
            {"title", o.title}, {"fingerprint", short_fingerprint(o.fingerprint)},
            {"chunk", kChunk},  {"blob_limit", s.options.blob_limit},
            {"files", files},   {"total", o.total()}};
  if (!o.zip_name.empty()) j["zip"] = {{"name", o.zip_name}, {"size", o.zip_size}};
  if (o.files.empty()) j["text"] = o.text;
  // Invalid UTF-8 in a name is replaced rather than refused: the page shows it as it can.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The stream `id` of `plain_size` bytes, made once so that its header stays the same.
std::shared_ptr<SealedStream> stream_for(BrowserServer::State& s, std::uint64_t id,
                                         std::uint64_t plain_size) {
  // The first call for an id fixes the stream's key and size under streams_mutex, and later calls
  // get that same stream whatever `plain_size` they pass, so every request sees one header.
  std::lock_guard lock(s.streams_mutex);
  auto& slot = s.streams[id];
  if (!slot) slot = std::make_shared<SealedStream>(s.key(id), plain_size);
  return slot;
}

// Archive entry i is named zip_root/name, and its bytes at offset off are read from the pack
// source at that file's pack_offset plus off.
PlainRead zip_reader(const DownloadOffer& o) {
  std::vector<ZipEntry> entries;
  for (const OfferFile& f : o.files)
    entries.push_back({o.zip_root + "/" + f.name, f.size, f.mtime});
  auto source = o.source;
  std::vector<std::uint64_t> at;
  for (const OfferFile& f : o.files) at.push_back(f.pack_offset);
  // One archive maker per response: it goes forward as the response does.
  auto zip = std::make_shared<ZipStream>(
      std::move(entries),
      [source, at](std::size_t i, std::uint64_t off, std::span<std::uint8_t> out) {
        return source->read(at[i] + off, out);
      });
  return [zip](std::uint64_t off, std::span<std::uint8_t> out) { return zip->read(off, out); };
}

}  // namespace

// Counts the plaintext bytes fully carried by the first `sealed_end` sealed bytes. Only whole
// sealed chunks past a segment's header count. For example, within = kHeaderBytes + 2 *
// kSealedChunk + 1 gives 2 * kChunk plus j whole segments. The count is capped by what the segment
// holds and by plain_size.
std::uint64_t plain_before(std::uint64_t sealed_end, std::uint64_t plain_size) {
  if (sealed_end >= sealed_size(plain_size)) return plain_size;
  const std::uint64_t j = sealed_end / kSealedSegment, within = sealed_end % kSealedSegment;
  const std::uint64_t in_segment =
      within <= kHeaderBytes ? 0 : (within - kHeaderBytes) / kSealedChunk * kChunk;
  return std::min(plain_size, j * kSegment + std::min(in_segment, segment_plain(plain_size, j)));
}

Reply download_listing(BrowserServer::State& s) {
  {
    // The listing is built once, under the lock, so its size, and therefore its sealed stream, is
    // the same on every request.
    std::lock_guard lock(s.streams_mutex);
    if (s.listing.empty()) s.listing = to_bytes(listing_json(s));
  }
  const auto id = static_cast<std::uint64_t>(StreamId::Listing);
  StreamReply r{id, stream_for(s, id, s.listing.size()), {}};
  // The reader keeps a pointer to s.listing, so the listing must not change or move once it has
  // been built.
  const Bytes* listing = &s.listing;
  r.plain = [listing](std::uint64_t off, std::span<std::uint8_t> out) -> Status {
    std::copy_n(listing->begin() + static_cast<std::ptrdiff_t>(off), out.size(), out.begin());
    return {};
  };
  return {200, "application/octet-stream", {}, std::move(r)};
}

Reply download_stream(BrowserServer::State& s, const Route& route) {
  const DownloadOffer& o = offer_of(s);
  // A ZIP request for an offer without an archive name gets 404. Otherwise the archive stream is
  // sealed like any other stream.
  if (route.kind == RouteKind::Zip) {
    if (o.zip_name.empty()) return not_found();
    const auto id = static_cast<std::uint64_t>(StreamId::Zip);
    return {200,
            "application/octet-stream",
            {},
            StreamReply{id, stream_for(s, id, o.zip_size), zip_reader(o)}};
  }
  // File streams are found by index into the offer's files, and the stream id comes from
  // file_stream(index).
  if (route.index >= o.files.size()) return not_found();
  const OfferFile& f = o.files[route.index];
  const std::uint64_t id = file_stream(route.index);
  auto source = o.source;
  const std::uint64_t at = f.pack_offset;
  return {200,
          "application/octet-stream",
          {},
          StreamReply{id, stream_for(s, id, f.size),
                      [source, at](std::uint64_t off, std::span<std::uint8_t> out) {
                        return source->read(at + off, out);
                      }}};
}

Reply download_done(BrowserServer::State& s, ByteView body) {
  // The report must open under the Done stream's key, so anything that fails to open is answered
  // as altered.
  auto plain = open_single(s.key(static_cast<std::uint64_t>(StreamId::Done)), body);
  if (!plain) return json_reply(400, R"({"error":"altered"})");
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so gets 400.
  const json j = json::parse(as_chars(*plain), nullptr, false);
  if (!j.is_object()) return json_reply(400, R"({"error":"not understood"})");
  const DownloadOffer& o = offer_of(s);
  std::lock_guard lock(s.mutex);
  auto whole = [&](std::uint64_t id, std::uint64_t size) {
    // A stream counts as whole once the bytes recorded as delivered reach its full size.
    auto it = s.delivered.find(id);
    return it != s.delivered.end() && it->second >= size;
  };
  // A report counts only for what was sent whole at least once: a page cannot have saved
  // more than it got.
  bool all = false;
  // For a text-only offer, the text is whole only if the listing that carries it was delivered
  // whole.
  if (o.files.empty()) {
    all = j.value("text", false) &&
          whole(static_cast<std::uint64_t>(StreamId::Listing), s.listing.size());
  } else if (j.value("zip", false)) {
    all = whole(static_cast<std::uint64_t>(StreamId::Zip), o.zip_size);
  } else if (j.contains("files") && j["files"].is_array()) {
    std::vector<bool> saved(o.files.size(), false);
    // Indices that are not unsigned or are out of range are ignored, and repeated indices are
    // harmless. Every file of the offer must be named and delivered whole for the report to
    // succeed.
    for (const json& i : j["files"])
      if (i.is_number_unsigned() && i.get<std::uint64_t>() < o.files.size()) {
        const auto k = i.get<std::size_t>();
        saved[k] = whole(file_stream(k), o.files[k].size);
      }
    all = std::all_of(saved.begin(), saved.end(), [](bool b) { return b; });
  }
  if (!all) return json_reply(409, R"({"error":"not everything was sent"})");
  // Only a running transfer becomes Received, and any other ending already set is kept.
  if (s.ending == Ending::Running) s.ending = Ending::Received;
  return json_reply(200, R"({"ok":true})");
}

}  // namespace quillmere::browser
