// The fetcher that writes to disk: against today's in-memory offerer, resuming from a partial
// file another run left, starting again when that file was damaged, leaving other offers'
// partial files alone, waiting while the offerer reads its files.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>

#include "fast_support.hpp"
#include "pack_fixtures.hpp"
#include "quillmere/fast/fetch_file.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using quillmere::fast::testing::CuttingProxy;
using quillmere::fast::testing::loopback_listener;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Today's in-memory offerer (serve_pack) on 127.0.0.1, reached through a proxy that counts the
// bytes it sends.
struct Offerer {
  // Set by the destructor so the serving task stops.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  Bytes pack;
  SocketAddr addr;
  std::future<Result<Digest>> result;
  std::unique_ptr<CuttingProxy> proxy;

  explicit Offerer(Bytes bytes) : pack(std::move(bytes)) {
    auto [listener, a] = loopback_listener();
    // The task captures this, so pack and cancel must live until the destructor's wait returns.
    result = std::async(std::launch::async, [this, l = std::move(listener)]() mutable {
      return serve_pack(std::move(l), "1234", pack, cancel, nullptr);
    });
    proxy = std::make_unique<CuttingProxy>(a, std::vector<std::uint64_t>{});
    // The proxy's address is kept so every fetch goes through the proxy and its byte count.
    addr = proxy->addr();
  }
  ~Offerer() {
    cancel->store(true);
    if (result.valid()) result.wait();
  }
};

Bytes file_bytes(const fs::path& p) {
  const std::string s = read_file(p);
  return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(FetchFile, ResumesFromWhatThePartialFileHoldsAndRestartsWhenItIsDamaged) {
  // Both sizes fall off chunk boundaries: the offer is 6 chunks + 12345 bytes and the held prefix
  // 4 chunks + 100.
  constexpr std::size_t kSize = 6 * kChunkData + 12345;
  constexpr std::size_t kHeld = 4 * kChunkData + 100;
  enum class Left { Nothing, Prefix, DamagedPrefix, LongerThanTheOffer };
  struct Case {
    const char* what;
    Left left;
    std::uint64_t resumed_from;
    bool fetched_all;  // every byte of the pack came over the network again
  } cases[] = {
      {"a first fetch", Left::Nothing, 0, true},
      {"a fetch killed part way", Left::Prefix, kHeld, false},
      {"a partial file damaged on disk", Left::DamagedPrefix, kHeld, true},
      {"a partial file longer than the offer", Left::LongerThanTheOffer, 0, true},
  };
  const Bytes pack = quillmere::testing::random_bytes(kSize, 7);
  const Digest digest = blake3_hash(pack);
  for (const Case& c : cases) {
    TempDir t;
    const fs::path partial = t / partial_file_name(digest);
    if (c.left != Left::Nothing) {
      Bytes left(pack.begin(), pack.begin() + kHeld);
      // Flips one bit halfway through the held prefix, so only a content check can notice it.
      if (c.left == Left::DamagedPrefix) left[kHeld / 2] ^= 0x20;
      // kSize + 1 random bytes cannot be a prefix of the offer, so the fetch must start at 0.
      if (c.left == Left::LongerThanTheOffer) left = quillmere::testing::random_bytes(kSize + 1, 9);
      write_file(partial, left);
    }
    Offerer offerer(pack);
    std::uint64_t resumed = 0;
    FileFetch o;
    o.partial_dir = t.path();
    // Stays 0 unless the fetcher reports resuming, which lets the first case expect 0.
    o.resuming = [&](std::uint64_t held, std::uint64_t) { resumed = held; };
    auto got = fetch_pack_file(offerer.addr, "1234", o);
    ASSERT_TRUE(got) << c.what << ": " << got.error().display();
    EXPECT_EQ(got->path, partial) << c.what;
    EXPECT_EQ(file_bytes(got->path), pack) << c.what;
    EXPECT_EQ(got->digest, digest) << c.what;
    EXPECT_EQ(resumed, c.resumed_from) << c.what;
    // Framing and handshakes add a little; the pack's bytes are what is counted.
    const std::uint64_t down = offerer.proxy->downloaded();
    const std::uint64_t expect = c.fetched_all ? kSize : kSize - kHeld;
    EXPECT_GE(down, expect) << c.what;
    // The damaged case leaves room for the tail after kHeld to come over once more on top of the
    // whole pack. Every case also allows 64 KiB for framing.
    EXPECT_LT(down, expect + (c.left == Left::DamagedPrefix ? kSize - kHeld : 0) + 64 * 1024)
        << c.what;
  }
}

TEST(FetchFile, AnotherOfferLeavesThePartialFileOfTheFirstAlone) {
  TempDir t;
  const Bytes first = quillmere::testing::random_bytes(3 * kChunkData, 1),
              second = quillmere::testing::random_bytes(2 * kChunkData + 5, 2);
  // A partial file of a different offer, named by the first pack's digest and holding its first
  // chunk.
  const fs::path old = t / partial_file_name(blake3_hash(first));
  write_file(old, ByteView(first).first(kChunkData));
  Offerer offerer(second);
  FileFetch o;
  o.partial_dir = t.path();
  auto got = fetch_pack_file(offerer.addr, "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->path, t / partial_file_name(blake3_hash(second)));
  EXPECT_EQ(file_bytes(got->path), second);
  EXPECT_EQ(file_bytes(old), Bytes(first.begin(), first.begin() + kChunkData));
}

TEST(FetchFile, StoreRunsBeforeTheReceiptAndAFailedStoreSendsNone) {
  TempDir t;
  const Bytes pack = quillmere::testing::random_bytes(kChunkData + 3, 4);
  Offerer offerer(pack);
  FileFetch o;
  o.partial_dir = t.path();
  o.store = [](const fs::path&, const Digest&) -> Result<fs::path> {
    return fail(err::Io{"disk full"});
  };
  // The store callback's error is returned as the fetch's own error text.
  EXPECT_EQ(fetch_pack_file(offerer.addr, "1234", o).error().display(), "io: disk full");
  // Still pending after 300 ms means no receipt was sent, so the same offerer can serve the next
  // fetch.
  EXPECT_EQ(offerer.result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the offerer was told the pack arrived";
  o.store = [&](const fs::path& partial, const Digest&) -> Result<fs::path> {
    fs::rename(partial, t / "kept");
    return t / "kept";
  };
  auto got = fetch_pack_file(offerer.addr, "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->path, t / "kept");
  EXPECT_EQ(file_bytes(t / "kept"), pack);
  // Once the store succeeds, serve_pack finishes with a successful result.
  ASSERT_TRUE(offerer.result.get());
}

TEST(FetchFile, WaitsWhileTheOffererReadsItsFilesAndRefusesNoRoom) {
  TempDir t;
  const Bytes pack = quillmere::testing::random_bytes(1000, 5);
  auto [listener, addr] = loopback_listener();
  // A hand-built offerer serves two connections. Each gets three wait messages (0, 400 and 800 of
  // 800) and then the pack. It captures listener and pack by reference, and offerer.wait() at the
  // end keeps both alive long enough.
  auto offerer = std::async(std::launch::async, [&listener, &pack] {
    CancelFlag never = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 2; ++i) {
      auto c = accept_until_cancel(listener, never);
      if (!c) return;
      auto s = handshake(std::move(c->stream), "1234", false);
      if (!s) return;
      for (std::uint64_t read : {0, 400, 800}) (void)s->write(wait_message(read, 800));
      (void)send_offered_pack(*s, pack, blake3_hash(pack), nullptr);
    }
  });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> waits;
  FileFetch o;
  o.partial_dir = t.path();
  o.waiting = [&](std::uint64_t read, std::uint64_t total) { waits.emplace_back(read, total); };
  // 999 free against a 1000-byte pack is one byte short; the error gives both numbers.
  o.room = [](int) -> Result<std::uint64_t> { return 999; };
  EXPECT_EQ(fetch_pack_file(addr, "1234", o).error().display(),
            "io: not enough room in " + t.path().string() + ": 1000 B needed, 999 B free");
  // The refusal comes before any file is created, not after.
  EXPECT_TRUE(fs::is_empty(t.path())) << "an empty partial file was left behind";
  // The room check is cleared so the second fetch goes ahead.
  o.room = {};
  waits.clear();
  auto got = fetch_pack_file(addr, "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(file_bytes(got->path), pack);
  using Waits = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Each wait message reaches the callback once, in the order sent.
  EXPECT_EQ(waits, (Waits{{0, 800}, {400, 800}, {800, 800}}));
  offerer.wait();
}

TEST(FetchFile, StalePartialFilesGoAndNothingElse) {
  TempDir t;
  // One instant is used both to age the files and as the time given to remove_stale_partials, so
  // ages are exact.
  const auto now = fs::file_time_type::clock::now();
  enum class What { File, StagingFolder, Link };
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool removed;
    What what = What::File;
  } cases[] = {
      {".quillmere-0123456789abcdef.partial", std::chrono::hours(24 * 8), true},
      {".quillmere-fedcba9876543210.partial", std::chrono::hours(24 * 6), false},
      {".quillmere-0123456789abcde.partial", std::chrono::hours(24 * 30), false},
      {"quillmere-0123456789abcdef.partial", std::chrono::hours(24 * 30), false},
      {"notes.txt", std::chrono::hours(24 * 30), false},
      {".quillmere-1123456789abcdef", std::chrono::hours(24 * 8), true, What::StagingFolder},
      {".quillmere-2123456789abcdef", std::chrono::hours(24 * 6), false, What::StagingFolder},
      {".quillmere-3123456789abcdef", std::chrono::hours(24 * 8), false, What::Link},
  };
  write_file(t / "elsewhere" / "keep", "x");
  for (const Case& c : cases) {
    if (c.what == What::File) write_file(t / c.name, "x");
    // The folder gets content first; its time is set afterwards, since adding a file would renew
    // it.
    if (c.what == What::StagingFolder) write_file(t / c.name / "files" / "a", "x");
    if (c.what == What::Link) fs::create_directory_symlink(t / "elsewhere", t / c.name);
    // Links are not aged, because setting the time would act on the folder they point to.
    if (c.what != What::Link) fs::last_write_time(t / c.name, now - c.age);
  }
  // Only the 8-day file and the 8-day staging folder qualify. Six days is too young; a name with
  // 15 hex digits, no leading dot or no quillmere prefix never matches; a link is neither removed
  // nor followed.
  EXPECT_EQ(remove_stale_partials(t.path(), now), 2u);
  EXPECT_TRUE(fs::exists(t / "elsewhere" / "keep"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(t / c.name), !c.removed) << c.name;
}

TEST(FetchFile, APartialFileThatIsASecondNameOfAnotherFileIsNeverWrittenThrough) {
  TempDir t;
  const Bytes pack = quillmere::testing::random_bytes(3 * kChunkData + 7, 12);
  // A file elsewhere holding the pack's first bytes, planted under the partial file's name as a
  // hard link: taken as this receiver's own, it would be resumed and then written through.
  const Bytes first(pack.begin(), pack.begin() + kChunkData);
  write_file(t / "outside", first);
  fs::create_directories(t / "in");
  // Planted as a hard link, the partial name shares its bytes with outside, so writing through it
  // would change that file.
  fs::create_hard_link(t / "outside", t / "in" / partial_file_name(blake3_hash(pack)));
  Offerer offerer(pack);
  std::uint64_t resumed = 0;
  FileFetch o;
  o.partial_dir = t / "in";
  o.resuming = [&](std::uint64_t held, std::uint64_t) { resumed = held; };
  auto got = fetch_pack_file(offerer.addr, "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  // The planted prefix is not resumed from, even though its bytes are right.
  EXPECT_EQ(resumed, 0u);
  EXPECT_EQ(file_bytes(got->path), pack);
  EXPECT_EQ(file_bytes(t / "outside"), first);
  // A link count of 1 means the partial name no longer refers to outside.
  EXPECT_EQ(fs::hard_link_count(t / "outside"), 1u);
}
