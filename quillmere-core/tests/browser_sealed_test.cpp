// The sealed chunk streams of the browser carrier: what the server seals opens to the content,
// the same bytes come out wherever a reader starts (a browser resuming with Range), and any
// change on the way is caught.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "quillmere/browser/sealed.hpp"

namespace quillmere::browser {
namespace {

std::array<std::uint8_t, 32> test_key() {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

Bytes content(std::size_t n) {
  Bytes b(n);
  std::mt19937 rng(static_cast<unsigned>(n));
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

PlainRead from(const Bytes& b) {
  return [&b](std::uint64_t off, std::span<std::uint8_t> out) -> Status {
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), out.size(), out.begin());
    return {};
  };
}

// The whole sealed stream, read in pieces of `piece` bytes by one reader.
Bytes seal_all(const std::shared_ptr<SealedStream>& s, const Bytes& plain, std::size_t piece) {
  SealedReader r(s, from(plain));
  Bytes out(s->size());
  for (std::uint64_t at = 0; at < out.size();) {
    const auto n = std::min<std::size_t>(piece, out.size() - at);
    auto got = r.read(at, std::span(out).subspan(at, n));
    EXPECT_TRUE(got.has_value());
    at += *got;
  }
  return out;
}

// Opens one secretstream (header included) of `n` plaintext bytes fed in pieces of `piece`.
Result<Bytes> open_one(const StreamKey& key, ByteView sealed, std::uint64_t n, std::size_t piece) {
  if (sealed.size() < kHeaderBytes) return fail(err::Seal{"no header"});
  StreamHeader h{};
  std::copy_n(sealed.begin(), kHeaderBytes, h.begin());
  StreamOpener o(key, h, n);
  Bytes plain;
  for (ByteView rest = sealed.subspan(kHeaderBytes); !rest.empty();) {
    const std::size_t k = std::min(piece, rest.size());
    auto ok = o.feed(rest.first(k), [&](ByteView p) -> Status {
      append(plain, p);
      return {};
    });
    if (!ok) return fail(ok.error());
    rest = rest.subspan(k);
  }
  if (!o.done()) return fail(err::Seal{"cut short"});
  return plain;
}

// Opens what the server sends: segment after segment, each under its own key.
Result<Bytes> open_all(const StreamKey& key, ByteView sealed, std::uint64_t n, std::size_t piece) {
  if (sealed.size() != sealed_size(n)) return fail(err::Seal{"length"});
  Bytes plain;
  for (std::uint64_t j = 0; j < segment_count(n); ++j) {
    const std::uint64_t len = segment_plain(n, j);
    const std::size_t at = j * kSealedSegment;
    const std::size_t size = kHeaderBytes + len + message_count(len) * kChunkOverhead;
    auto part = open_one(derive_segment_key(key, j), sealed.subspan(at, size), len, piece);
    if (!part) return part;
    append(plain, *part);
  }
  return plain;
}

TEST(BrowserSealed, EverySizeSealsToItsLengthAndOpensToTheContent) {
  const StreamKey key = derive_stream_key(test_key(), file_stream(0));
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                              3 * kChunk + 5, kSegment, kSegment + 1, 2 * kSegment + 3 * kChunk}) {
    SCOPED_TRACE(n);
    const Bytes plain = content(n);
    auto s = std::make_shared<SealedStream>(key, n);
    const Bytes sealed = seal_all(s, plain, 1000);
    // A header per segment of 4 MiB and 17 bytes per chunk (at least one chunk).
    const std::size_t segments = n == 0 ? 1 : (n + kSegment - 1) / kSegment;
    const std::size_t chunks = n == 0 ? 1 : (n + kChunk - 1) / kChunk;
    EXPECT_EQ(sealed.size(), segments * kHeaderBytes + n + chunks * kChunkOverhead);
    auto opened = open_all(key, sealed, n, 7777);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(BrowserSealed, AReaderStartingAnywhereGivesTheSameBytes) {
  const std::size_t n = 2 * kSegment + 5 * kChunk + 321;
  const StreamKey key = derive_stream_key(test_key(), file_stream(3));
  const Bytes plain = content(n);
  auto s = std::make_shared<SealedStream>(key, n);
  // The first reader starts at the end: the segments it skipped get their headers later, and
  // every reader after it sees the same ones.
  SealedReader first(s, from(plain));
  Bytes tail(5000);
  ASSERT_TRUE(first.read(s->size() - tail.size(), tail).has_value());
  const Bytes whole = seal_all(s, plain, 65536 + 17);
  EXPECT_EQ(Bytes(whole.end() - static_cast<std::ptrdiff_t>(tail.size()), whole.end()), tail);
  EXPECT_EQ(open_all(key, whole, n, 9000), plain);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t at = rng() % whole.size();
    const auto len = std::min<std::size_t>(rng() % 200000 + 1, whole.size() - at);
    SealedReader r(s, from(plain));
    Bytes part(len);
    ASSERT_TRUE(r.read(at, part).has_value());
    ASSERT_EQ(part, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at),
                          whole.begin() + static_cast<std::ptrdiff_t>(at + len)))
        << "at " << at;
  }
}

TEST(BrowserSealed, AnyChangeOnTheWayIsRefused) {
  const std::size_t n = kSegment + 4 * kChunk + 10;  // two segments
  const StreamKey key = derive_stream_key(test_key(), file_stream(0));
  const Bytes plain = content(n);
  const Bytes sealed = seal_all(std::make_shared<SealedStream>(key, n), plain, 1 << 20);
  const std::size_t c1 = kSealedSegment + kHeaderBytes + kSealedChunk, c2 = c1 + kSealedChunk;
  auto chunk = [&](std::size_t at) {
    return Bytes(sealed.begin() + at, sealed.begin() + at + kSealedChunk);
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes flipped = sealed;
  flipped[c2 + 100] ^= 1;
  cases.push_back({"a byte flipped", flipped});
  Bytes swapped = sealed;
  std::copy_n(chunk(c2).begin(), kSealedChunk, swapped.begin() + c1);
  std::copy_n(chunk(c1).begin(), kSealedChunk, swapped.begin() + c2);
  cases.push_back({"two chunks swapped", swapped});
  Bytes dropped = sealed;
  dropped.erase(dropped.begin() + c1, dropped.begin() + c2);
  dropped.insert(dropped.end(), sealed.end() - kSealedChunk, sealed.end());  // same length
  cases.push_back({"a chunk dropped", dropped});
  cases.push_back({"the end cut off", Bytes(sealed.begin(), sealed.end() - 27)});
  // Two whole segments of the same length, swapped: each is sealed, but not for that place.
  const std::size_t m = 2 * kSegment;
  const Bytes two = seal_all(std::make_shared<SealedStream>(key, m), content(m), 1 << 20);
  Bytes segments_swapped(two.begin() + kSealedSegment, two.end());
  segments_swapped.insert(segments_swapped.end(), two.begin(), two.begin() + kSealedSegment);
  EXPECT_FALSE(open_all(key, segments_swapped, m, 4096).has_value());
  EXPECT_TRUE(open_all(key, two, m, 4096).has_value());
  Bytes longer = sealed;
  longer.push_back(0);
  cases.push_back({"a byte added", longer});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(open_all(key, c.bytes, n, 4096).has_value());
  }
  // Another stream's key (another file of the same offer) opens nothing.
  EXPECT_FALSE(open_all(derive_stream_key(test_key(), file_stream(1)), sealed, n, 4096));
  EXPECT_TRUE(open_all(key, sealed, n, 4096).has_value());
}

TEST(BrowserSealed, SingleMessagesRoundTripAndRefuseOtherKeys) {
  const StreamKey a = derive_stream_key(test_key(), static_cast<std::uint64_t>(StreamId::Done));
  const StreamKey b = derive_stream_key(test_key(), static_cast<std::uint64_t>(StreamId::Finish));
  auto sealed = seal_single(a, as_bytes(R"({"zip":true})"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(open_single(a, *sealed).value(), to_bytes(R"({"zip":true})"));
  EXPECT_FALSE(open_single(b, *sealed).has_value());
  EXPECT_FALSE(open_single(a, ByteView(*sealed).first(30)).has_value());
}

}  // namespace
}  // namespace quillmere::browser
