// The browser server over loopback, spoken to in plain HTTP: Range answers, wrong tokens, no
// listing, the page's headers, reports that cannot claim more than was sent, the idle time, and
// uploads bounded by the free room.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_client.hpp"
#include "quillmere/browser/offer.hpp"
#include "quillmere/browser/sealed.hpp"
#include "quillmere/browser/server.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"

namespace quillmere::browser {
namespace {

using namespace std::chrono_literals;
using testing::http_request;
namespace fs = std::filesystem;

// Deterministic content: i*31+7 wraps modulo 256, so b[0] = 7 and b[1] = 38.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// A running server plus what a test needs to reach it. base is "/" followed by the token text, the
// prefix of every accepted path.
struct Running {
  std::unique_ptr<BrowserServer> server;
  fast::SocketAddr where;
  LinkSecrets secrets;
  std::string base;  // "/TOKEN"
  // Derives the per-purpose key for the link's key and a StreamId. Sealing with the key of another
  // id gets a 400, as the report test shows.
  StreamKey key(StreamId id) const {
    return derive_stream_key(secrets.key, static_cast<std::uint64_t>(id));
  }
};

Running start(std::variant<DownloadOffer, UploadOffer> offer,
              std::chrono::milliseconds idle = std::chrono::minutes(15)) {
  // Port 0 lets the system choose a free port. local_addr then gives the real one for the
  // requests.
  auto listener = fast::bind_tcp_listener({fast::IpAddr::loopback_v4(), 0});
  EXPECT_TRUE(listener.has_value());
  Running r;
  r.where = *listener->local_addr();
  ServerOptions o;
  o.secrets = *LinkSecrets::generate();
  o.offer = std::move(offer);
  o.idle = idle;
  // The limit of 5 and the 200 ms delay are what the wrong-token test counts and times against.
  o.wrong_token_limit = 5;
  o.wrong_token_delay = 200ms;
  r.secrets = o.secrets;
  r.base = "/" + o.secrets.token_text();
  auto s = BrowserServer::start(std::move(*listener), std::move(o));
  EXPECT_TRUE(s.has_value()) << s.error().display();
  r.server = std::move(*s);
  return r;
}

// One file of `n` bytes, served from memory.
DownloadOffer one_file(const Bytes& bytes) {
  DownloadOffer o;
  o.kind = "file";
  o.title = "data.bin";
  o.fingerprint = std::string(64, 'a');
  o.files.push_back({"data.bin", bytes.size(), 0, 0});
  o.source = std::make_shared<MemoryPackSource>(ByteView(bytes));
  return o;
}

// Opens a single secretstream: the first kHeaderBytes are the header, and the rest is fed at once.
// It fails on a body shorter than a header, or when the final message is never reached. It fits
// only bodies of one segment, which is why the files served here stay under 4 MiB.
Result<Bytes> open_stream(const StreamKey& key, const Bytes& sealed, std::uint64_t n) {
  if (sealed.size() < kHeaderBytes) return fail(err::Seal{"short"});
  StreamHeader h{};
  std::copy_n(sealed.begin(), kHeaderBytes, h.begin());
  StreamOpener o(key, h, n);
  Bytes out;
  auto ok = o.feed(ByteView(sealed).subspan(kHeaderBytes), [&](ByteView p) -> Status {
    append(out, p);
    return {};
  });
  if (!ok) return fail(ok.error());
  if (!o.done()) return fail(err::Seal{"cut"});
  return out;
}

TEST(BrowserServer, FilesComeWholeOrInRangesOfTheSameSealedBytes) {
  // Three chunks and 99 bytes, so the body holds four sealed chunks in one segment.
  const Bytes content = pattern(3 * kChunk + 99);
  Running r = start(one_file(content));
  const auto whole = http_request(r.where, "GET", r.base + "/file/0");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.at("accept-ranges"), "bytes");
  // Under 4 MiB: one segment, segment 0's key.
  EXPECT_EQ(open_stream(derive_segment_key(derive_stream_key(r.secrets.key, file_stream(0)), 0),
                        whole.body, content.size()),
            content);
  // size is the sealed length, not the content's. Ranges and Content-Range count sealed bytes, so
  // a resumed download continues the same ciphertext.
  const std::uint64_t size = whole.body.size();
  struct Case {
    std::string range;
    std::uint64_t first, last;
  };
  const Case cases[] = {{"bytes=0-", 0, size - 1},
                        {"bytes=65577-", 65577, size - 1},
                        {"bytes=100-199", 100, 199},
                        {"bytes=-17", size - 17, size - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const auto part =
        http_request(r.where, "GET", r.base + "/file/0", "Range: " + c.range + "\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers.at("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                                    std::to_string(c.last) + "/" +
                                                    std::to_string(size));
    // Each part must equal the same span of the whole body. Sealing the file again for each
    // request gives identical bytes.
    EXPECT_EQ(part.body, Bytes(whole.body.begin() + static_cast<std::ptrdiff_t>(c.first),
                               whole.body.begin() + static_cast<std::ptrdiff_t>(c.last + 1)));
  }
  const auto past = http_request(r.where, "GET", r.base + "/file/0",
                                 "Range: bytes=" + std::to_string(size) + "-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers.at("content-range"), "bytes */" + std::to_string(size));
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/file/1").status, 404);
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/zip").status, 404);  // one file: no ZIP
}

TEST(BrowserServer, ThePageIsStrictAndNothingIsListed) {
  Running r = start(one_file(pattern(10)));
  const auto page = http_request(r.where, "GET", r.base);
  ASSERT_EQ(page.status, 200);
  const std::string csp = page.headers.at("content-security-policy");
  // The page may load nothing by default and connect only to its own origin.
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(page.headers.at("referrer-policy"), "no-referrer");
  EXPECT_EQ(page.headers.at("cache-control"), "no-store");
  const std::string html(as_chars(page.body));
  EXPECT_NE(html.find(r.base + "/page.js"), std::string::npos);
  // The token placeholder must have been filled in; the check above shows it holds the real base.
  EXPECT_EQ(html.find("{{TOKEN}}"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);  // nothing from elsewhere
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/libsodium-sumo.js").status, 200);
  // The same paths without the token are unknown to the server.
  for (const char* p : {"/page.js", "/index", "/file/0"})
    EXPECT_EQ(http_request(r.where, "GET", p).status, 404) << p;
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/nothing.js").status, 404);
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/page.html").status, 404);
}

TEST(BrowserServer, WrongTokensAreAnsweredLateAndEndTheOfferAtTheLimit) {
  Running r = start(one_file(pattern(10)));
  const auto t0 = std::chrono::steady_clock::now();
  // A wrong token is answered only after at least wrong_token_delay (200 ms).
  EXPECT_EQ(http_request(r.where, "GET", "/AAAAAAAAAAAAAAAAAAAAAA").status, 404);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  // The right token's unknown paths and the browser's own icon request are no guesses.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(http_request(r.where, "GET", r.base + "/x").status, 404);
    EXPECT_EQ(http_request(r.where, "GET", "/favicon.ico").status, 404);
  }
  EXPECT_EQ(r.server->status().ending, Ending::Running);
  // Four more guesses plus the first make 5, reaching wrong_token_limit, so the offer ends.
  for (int i = 0; i < 4; ++i) http_request(r.where, "GET", "/guess" + std::to_string(i));
  EXPECT_EQ(r.server->status().ending, Ending::TooManyWrongTokens);
  EXPECT_EQ(http_request(r.where, "GET", r.base).status, 404);  // the offer is over
}

TEST(BrowserServer, AReportCountsOnlyForWhatWasSentWhole) {
  const Bytes content = pattern(kChunk + 5);
  Running r = start(one_file(content));
  const auto done = [&](std::string_view what) {
    return http_request(r.where, "POST", r.base + "/done", {},
                        *seal_single(r.key(StreamId::Done), as_bytes(what)));
  };
  // Before any byte of the file was sent, a report claiming it is refused with 409.
  EXPECT_EQ(done(R"({"files":[0]})").status, 409);
  // Half of it, then the rest from where it stopped: that is the whole.
  http_request(r.where, "GET", r.base + "/file/0", "Range: bytes=0-65577\r\n");
  EXPECT_EQ(done(R"({"files":[0]})").status, 409);
  http_request(r.where, "GET", r.base + "/file/0", "Range: bytes=65578-\r\n");
  // Not sealed with the link's key, or sealed for another purpose: refused.
  EXPECT_EQ(
      http_request(r.where, "POST", r.base + "/done", {}, as_bytes(R"({"files":[0]})")).status,
      400);
  EXPECT_EQ(http_request(r.where, "POST", r.base + "/done", {},
                         *seal_single(r.key(StreamId::Finish), as_bytes(R"({"files":[0]})")))
                .status,
            400);
  EXPECT_EQ(r.server->status().ending, Ending::Running);
  // st.done counts the content's plain bytes, not the sealed length.
  EXPECT_EQ(done(R"({"files":[0]})").status, 200);
  const ServerStatus st = r.server->status();
  EXPECT_EQ(st.ending, Ending::Received);
  EXPECT_EQ(st.done, content.size());
}

TEST(BrowserServer, AnOfferLeftUnusedExpires) {
  // idle is 400 ms. The request at 250 ms restarts the clock. At 500 ms only 250 ms have passed
  // since then, so the offer is still running. At 800 ms 550 ms have passed, more than 400, so it
  // has expired.
  Running r = start(one_file(pattern(10)), 400ms);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(http_request(r.where, "GET", r.base + "/index").status, 200);  // in use again
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(r.server->status().ending, Ending::Running);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.server->status().ending, Ending::Expired);
}

TEST(BrowserServer, AnUploadLargerThanTheFreeRoomIsRefusedBeforeAnyByte) {
  const fs::path dir = fs::temp_directory_path() / ("qm-room-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::uint64_t free = 100u << 20;  // as if the disk had 100 MiB left
  // The room callback ignores its folder argument and always reports 100 MiB.
  Running r = start(UploadOffer{dir, [&](int) -> Result<std::uint64_t> { return free; }});
  const auto announce = [&](std::uint64_t size) {
    const std::string meta =
        nlohmann::json(
            {{"name", "movie.mkv"}, {"size", size}, {"header", base64url(pattern(kHeaderBytes))}})
            .dump();
    return http_request(r.where, "POST", r.base + "/up", {},
                        *seal_single(r.key(StreamId::UploadMeta), as_bytes(meta)));
  };
  // The answer comes from the announcement alone: a 507 with a readable message, before any data
  // request is made.
  const auto refused = announce(free - (8u << 20));  // the room less what is kept free
  EXPECT_EQ(refused.status, 507);
  EXPECT_NE(std::string(as_chars(refused.body)).find("not enough room on the computer"),
            std::string::npos);
  const auto taken = announce(10);
  EXPECT_EQ(taken.status, 200);
  // The same sealed upload announced twice is taken once.
  EXPECT_EQ(announce(10).status, 409);
  // Destroying the server ends the accepted 10-byte upload, which never got its data.
  r.server.reset();
  EXPECT_TRUE(fs::is_empty(dir));  // the unfinished upload's temporary file is gone
  fs::remove_all(dir);
}

TEST(BrowserServer, APackInMemoryIsServedAsItsFilesUnderItsOwnFingerprint) {
  // Compressible content: the pack holds it compressed, the page gets each file as it was.
  const Bytes a(200'000, 'a'), b = pattern(70'000);
  Bytes payload = a;
  append(payload, b);
  // The third value of each entry is where the file starts in the payload; b follows a at
  // a.size().
  auto pack = assemble(PayloadKind::Tree, "album",
                       {{"a.txt", a.size(), 0}, {"sub/b.bin", b.size(), a.size()}}, payload,
                       PackOptions{.compression = Compression::Compress});
  ASSERT_TRUE(pack.has_value()) << pack.error().display();
  // 200000 copies of one byte compress, so the pack is stored with Zstd, yet the page gets the
  // original bytes.
  ASSERT_EQ(pack->manifest.codec, Codec::Zstd);
  auto offer = pack_offer(*pack);
  ASSERT_TRUE(offer.has_value()) << offer.error().display();
  // The offer takes the fingerprint of the pack's bytes, not of the payload.
  EXPECT_EQ(offer->fingerprint, pack_fingerprint(pack->bytes));
  EXPECT_EQ(offer->zip_name, "album.zip");
  ASSERT_EQ(offer->files.size(), 2u);
  EXPECT_EQ(offer->files[1].name, "sub/b.bin");
  Running r = start(std::move(*offer));
  const auto got = http_request(r.where, "GET", r.base + "/file/1");
  ASSERT_EQ(got.status, 200);
  // File 1's stream key opens to b exactly as it was before compression.
  EXPECT_EQ(open_stream(derive_segment_key(derive_stream_key(r.secrets.key, file_stream(1)), 0),
                        got.body, b.size()),
            b);

  // A text pack is offered as its text.
  auto text = pack_text(PayloadKind::TextUriList, "https://example.org/\n", {});
  ASSERT_TRUE(text.has_value());
  auto text_offer = pack_offer(*text);
  ASSERT_TRUE(text_offer.has_value());
  // A text pack's kind names its media type, and it offers its text with no files.
  EXPECT_EQ(text_offer->kind, "text/uri-list");
  EXPECT_EQ(text_offer->text, "https://example.org/\n");
  EXPECT_TRUE(text_offer->files.empty());
  EXPECT_EQ(text_offer->fingerprint, pack_fingerprint(text->bytes));
}

TEST(BrowserServer, AnUploadTellsTypedTextFromFiles) {
  const fs::path dir = fs::temp_directory_path() / ("qm-texts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Running r = start(UploadOffer{dir, {}});
  // Announces and sends one upload of `bytes`; its id.
  const auto upload = [&](nlohmann::json meta, std::string_view bytes) -> std::uint64_t {
    // The content is sealed once with the UploadData key. Its header goes into the announcement,
    // and the remaining bytes are posted as data for offset 0.
    const Bytes sealed = *seal_single(r.key(StreamId::UploadData), as_bytes(bytes));
    meta["size"] = bytes.size();
    meta["header"] = base64url(ByteView(sealed).first(kHeaderBytes));
    const auto made =
        http_request(r.where, "POST", r.base + "/up", {},
                     *seal_single(r.key(StreamId::UploadMeta), as_bytes(meta.dump())));
    EXPECT_EQ(made.status, 200);
    // The id the server gave the announced upload addresses its data requests.
    const auto id = nlohmann::json::parse(as_chars(made.body))["id"].get<std::uint64_t>();
    const auto sent = http_request(r.where, "POST", r.base + "/up/" + std::to_string(id) + "/0", {},
                                   ByteView(sealed).subspan(kHeaderBytes));
    EXPECT_EQ(sent.status, 200);
    return id;
  };
  // The note is marked as text only by "kind". The file gets a name and no kind.
  const auto note = upload({{"kind", "text"}}, "see you at eight");
  const auto file = upload({{"name", "message.txt"}}, "a file that has the same name");
  // /finish lists both ids, sealed with the Finish key, and ends the offer as Received.
  const std::string ids = nlohmann::json({{"ids", {note, file}}}).dump();
  EXPECT_EQ(http_request(r.where, "POST", r.base + "/finish", {},
                         *seal_single(r.key(StreamId::Finish), as_bytes(ids)))
                .status,
            200);
  const ServerStatus st = r.server->status();
  EXPECT_EQ(st.ending, Ending::Received);
  ASSERT_EQ(st.saved.size(), 2u);
  // Only the typed one is text, whatever the file that came after it is called.
  EXPECT_EQ(st.texts, std::vector<std::string>{st.saved[0]});
  // The two uploads are saved under different names.
  EXPECT_NE(st.saved[0], st.saved[1]);
  r.server.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::browser
