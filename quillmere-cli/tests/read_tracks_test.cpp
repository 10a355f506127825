// Pictures of two transfers read together: each picture goes to its transfer, the first transfer
// is rebuilt (or the one asked for), and another takes over only once the first has stopped.

#include "read_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "light_fixtures.hpp"
#include "quillmere/light.hpp"

using namespace quillmere;
using quillmere::cli::TransferTracks;
using testsupport::light_profile;
using testsupport::random_payload;

namespace {

struct Shown {
  Bytes payload;
  FountainStream stream;
};

Shown shown(std::size_t bytes, std::uint32_t seed, const LightProfile& p) {
  Bytes payload = random_payload(bytes, seed);
  auto s = FountainStream::create(payload, p, 8);
  EXPECT_TRUE(s) << s.error().display();
  return {std::move(payload), std::move(*s)};
}

// Frame k as a reader returns a picture's codes: sorted, so a header comes first.
Payloads picture(const FountainStream& s, std::uint64_t k) {
  Payloads p = s.frame_packets(k);
  std::ranges::sort(p);
  return p;
}

// What `frames` writes: one pass and a quarter.
std::uint64_t frames_of(const FountainStream& s) {
  return s.pass_frames() + (s.pass_frames() + 3) / 4;
}

// Pushes the pictures in order; the content rebuilt, or what is left once they run out.
std::optional<Bytes> read_all(TransferTracks& tracks, const std::vector<Payloads>& pictures) {
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (auto content = tracks.push(pictures[i], i, "p" + std::to_string(i))) return content;
  return tracks.fallback();
}

// The frames of both transfers in turn (as two folders of frames merged by name), each for as
// long as `frames` writes; `missed(s, k)` says how many codes of frame k of transfer s (0 or 1)
// the reader did not read.
std::vector<Payloads> in_turn(const Shown& a, const Shown& b,
                              const std::function<std::size_t(int, std::uint64_t)>& missed = {}) {
  std::vector<Payloads> out;
  for (std::uint64_t k = 0; k < std::max(frames_of(a.stream), frames_of(b.stream)); ++k) {
    for (int s : {0, 1}) {
      const Shown& from = s == 0 ? a : b;
      if (k >= frames_of(from.stream)) continue;
      Payloads p = picture(from.stream, k);
      p.resize(p.size() - std::min(p.size(), missed ? missed(s, k) : 0));
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

TEST(TransferTracks, EachPictureGoesToItsTransfer) {
  const LightProfile one = light_profile(10, 1, 1), two = light_profile(10, 2, 1);
  // Sizes that put one transfer's repair symbols ahead of the other's IDs (a larger first one,
  // and a smaller), so that neither the same IDs nor the order of arrival tells them apart.
  const Shown large = shown(256 * 90, 1, two), small = shown(256 * 70, 2, two);
  const Shown large1 = shown(256 * 40, 3, one), small1 = shown(256 * 25, 4, one);
  const std::string second = to_hex(small.stream.hash()).substr(0, 8);
  struct Case {
    const char* what;
    std::vector<Payloads> pictures;
    std::string wanted;
    const Bytes* expected;  // nullptr: nothing can be rebuilt
  } cases[] = {
      {"in turn, the first larger", in_turn(large, small), "", &large.payload},
      {"in turn, the first smaller", in_turn(small, large), "", &small.payload},
      {"in turn, one code per frame", in_turn(large1, small1), "", &large1.payload},
      {"in turn, the second asked for", in_turn(large, small), second, &small.payload},
      {"in turn, codes missed now and then",
       in_turn(large, small, [](int, std::uint64_t k) -> std::size_t { return k % 5 == 3; }), "",
       &large.payload},
      // Nothing read in some pictures of the first, the one after a header among them.
      {"in turn, pictures where nothing was read",
       in_turn(large, small,
               [](int s, std::uint64_t k) -> std::size_t { return s == 0 && k % 8 == 1 ? 2 : 0; }),
       "", &large.payload},
  };
  for (const auto& c : cases) {
    TransferTracks tracks(c.wanted);
    const auto got = read_all(tracks, c.pictures);
    ASSERT_TRUE(got) << c.what;
    EXPECT_TRUE(*got == *c.expected) << c.what;
    EXPECT_EQ(tracks.transfers().size(), 2u) << c.what;
  }
}

TEST(TransferTracks, AnotherTakesOverOnlyOnceTheFirstHasStopped) {
  const LightProfile p = light_profile(10, 2, 1);
  const Shown first = shown(256 * 60, 5, p), then = shown(256 * 40, 6, p);
  std::vector<Payloads> stopped, stray;
  // Part of the first, then all of another: the other is read.
  for (std::uint64_t k = 0; k < 12; ++k) stopped.push_back(picture(first.stream, k));
  for (std::uint64_t k = 0; k < frames_of(then.stream); ++k)
    stopped.push_back(picture(then.stream, k));
  // One frame of another among the first's (a stray code in a folder): nothing changes.
  for (std::uint64_t k = 0; k < frames_of(first.stream); ++k) {
    stray.push_back(picture(first.stream, k));
    if (k == 20) stray.push_back(picture(then.stream, 0));
  }
  TransferTracks a, b, wanting(to_hex(first.stream.hash()).substr(0, 12));
  auto took_over = read_all(a, stopped);
  ASSERT_TRUE(took_over);
  EXPECT_TRUE(*took_over == then.payload);
  auto kept = read_all(b, stray);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == first.payload);
  // Asked for the first, which stopped: no other is taken instead.
  EXPECT_FALSE(read_all(wanting, stopped));
}
