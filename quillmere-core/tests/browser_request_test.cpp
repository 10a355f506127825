// What a request to the browser server asks for: routes below the token and nothing else, Range
// headers, and the base64url text of tokens and keys.

#include <gtest/gtest.h>

#include "quillmere/browser/link.hpp"
#include "quillmere/browser/request.hpp"

namespace quillmere::browser {
namespace {

// A fixed token, so every case below is built from the same base64url text in `t`.
const std::array<std::uint8_t, kTokenBytes> kToken = {1, 2,  3,  4,  5,  6,  7,  8,
                                                      9, 10, 11, 12, 13, 14, 15, 16};

TEST(BrowserRequest, RoutesLiveBelowTheTokenOnly) {
  const std::string t = "/" + base64url(kToken);
  struct Case {
    const char* method;
    std::string path;
    RouteKind kind;
    std::uint64_t index = 0, offset = 0;
  };
  // Cases that omit index and offset expect both to be 0, so every route other than File and
  // UploadData must leave them zero. The method counts per route: HEAD is accepted for the page,
  // /zip only with GET, and /done only with POST. A path under the right token with a wrong shape
  // is NotFound. This covers dot segments, empty segments, a negative index, an index beyond 64
  // bits, and too many parts. Anything not starting with exactly the token text is WrongToken,
  // including padded or altered token text.
  const Case cases[] = {
      {"GET", t, RouteKind::Page},
      {"GET", t + "/", RouteKind::Page},
      {"HEAD", t, RouteKind::Page},
      {"POST", t, RouteKind::NotFound},
      {"GET", t + "/page.js", RouteKind::Asset},
      {"GET", t + "/index", RouteKind::Listing},
      {"GET", t + "/file/0", RouteKind::File, 0},
      {"GET", t + "/file/12", RouteKind::File, 12},
      {"GET", t + "/file/-1", RouteKind::NotFound},
      {"GET", t + "/file/99999999999999999999", RouteKind::NotFound},
      {"GET", t + "/file", RouteKind::NotFound},
      {"GET", t + "/zip", RouteKind::Zip},
      {"POST", t + "/zip", RouteKind::NotFound},
      {"POST", t + "/done", RouteKind::Done},
      {"GET", t + "/done", RouteKind::NotFound},
      {"POST", t + "/up", RouteKind::UploadNew},
      {"POST", t + "/up/3/131106", RouteKind::UploadData, 3, 131106},
      {"POST", t + "/up/3", RouteKind::NotFound},
      {"POST", t + "/finish", RouteKind::Finish},
      {"GET", t + "/../index", RouteKind::NotFound},
      {"GET", t + "/.hidden", RouteKind::NotFound},
      {"GET", t + "//index", RouteKind::NotFound},
      {"GET", t + "/a/b/c/d", RouteKind::NotFound},
      {"GET", "/", RouteKind::WrongToken},
      {"GET", "", RouteKind::WrongToken},
      {"GET", "/favicon.ico", RouteKind::WrongToken},
      {"GET", t.substr(0, t.size() - 1) + "B", RouteKind::WrongToken},
      {"GET", t + "A", RouteKind::WrongToken},
      {"GET", "/AQIDBAUGBwgJCgsMDQ4PEA==", RouteKind::WrongToken},
  };
  // All the cases share one test, so the trace labels each failure with its method and path.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Route r = parse_route(c.method, c.path, kToken);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.offset, c.offset);
  }
}

TEST(BrowserRequest, RangeHeaders) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeAnswer answer;
    std::uint64_t first = 0, last = 0;
  };
  // Only one range in the form first-last, first- or -suffix is honoured. An end past the size is
  // clamped: 10-1000 on 100 bytes gives 10..99. A suffix counts back from the end: -10 gives
  // 90..99, and -1000 gives the whole 0..99. Unsatisfiable comes only from a start at or past the
  // size, a zero suffix, or an empty file. Malformed headers fall back to Whole rather than an
  // error: reversed bounds, several ranges, a space, another unit, a missing number, or a value
  // overflowing 64 bits.
  const Case cases[] = {
      {std::nullopt, 100, RangeAnswer::Whole},
      {"bytes=0-", 100, RangeAnswer::Part, 0, 99},
      {"bytes=10-", 100, RangeAnswer::Part, 10, 99},
      {"bytes=10-19", 100, RangeAnswer::Part, 10, 19},
      {"bytes=10-1000", 100, RangeAnswer::Part, 10, 99},
      {"bytes=99-99", 100, RangeAnswer::Part, 99, 99},
      {"bytes=-10", 100, RangeAnswer::Part, 90, 99},
      {"bytes=-1000", 100, RangeAnswer::Part, 0, 99},
      {"bytes=100-", 100, RangeAnswer::Unsatisfiable},
      {"bytes=-0", 100, RangeAnswer::Unsatisfiable},
      {"bytes=0-", 0, RangeAnswer::Unsatisfiable},
      {"bytes=20-10", 100, RangeAnswer::Whole},
      {"bytes=0-1,5-6", 100, RangeAnswer::Whole},
      {"bytes= 5-", 100, RangeAnswer::Whole},
      {"items=5-", 100, RangeAnswer::Whole},
      {"bytes=-", 100, RangeAnswer::Whole},
      {"bytes=18446744073709551615-", 100, RangeAnswer::Whole},
      {"bytes=5", 100, RangeAnswer::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    const RangeResult r = parse_range(c.header, c.size);
    EXPECT_EQ(r.answer, c.answer);
    // first and last mean something only for a partial answer.
    if (r.answer == RangeAnswer::Part) {
      EXPECT_EQ(r.range.first, c.first);
      EXPECT_EQ(r.range.last, c.last);
    }
  }
}

TEST(BrowserRequest, Base64urlRoundTripsAndRefusesOtherText) {
  // RFC 4648's vectors, in the URL alphabet and without padding.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
  // Each vector is checked in both directions, encoding and decoding.
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base64url(as_bytes(plain)), text);
    EXPECT_EQ(from_base64url(text), to_bytes(plain));
  }
  // Refused inputs include padding, a length that leaves one lone character, the standard
  // alphabet's '+' and '/', and a space. "Zh" and "Zm9" are refused because their last character
  // leaves nonzero unused bits, unlike "Zg" and "Zm8".
  for (const char* bad : {"Zg==", "Z", "Zm9v+", "Zm/v", "Zh", "Zm9", "a b"})
    EXPECT_FALSE(from_base64url(bad).has_value()) << bad;
  // generate returns an optional, so its failure is asserted before the texts are used.
  auto s = LinkSecrets::generate();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->token_text().size(), kTokenChars);
  EXPECT_EQ(s->key_text().size(), kKeyChars);
  // The token goes in the URL path and the key after '#'. Browsers do not send the fragment part
  // of a URL to the server.
  const std::string url = link_url({fast::IpAddr::v4(192, 168, 1, 20), 8080}, *s);
  EXPECT_EQ(url, "http://192.168.1.20:8080/" + s->token_text() + "#" + s->key_text());
  // The whole URL must fit into a QR matrix.
  EXPECT_TRUE(link_qr_matrix(url).has_value());
}

}  // namespace
}  // namespace quillmere::browser
