#include "quillmere/pack_stream.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "fast_support.hpp"
#include "pack_fixtures.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/hash_after_prefix.hpp"
#include "quillmere/pack_plan.hpp"

using namespace quillmere;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, ByteView bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class PackStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qm-stream-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Sizes around the chunk (1 KiB) and transfer chunk (1 MiB) boundaries, an empty file.
    const std::size_t sizes[] = {0, 1, 1023, 1025, 3 * 1048576 + 17, 4096, 0, 70001};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
      write_file(dir_ / "album" / (i % 2 ? "raw" : "") / ("f" + std::to_string(i)),
                 quillmere::testing::random_bytes(sizes[i], static_cast<std::uint32_t>(i)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  PackPlan plan() {
    std::vector<fs::path> files;
    EXPECT_TRUE(collect_files(dir_ / "album", files));
    auto p = plan_tree(dir_ / "album", std::move(files));
    EXPECT_TRUE(p) << p.error().display();
    return *p;
  }

  fs::path dir_;
};

}  // namespace

TEST(PackStreamDigest, HashingAfterAPrefixEqualsHashingTheWhole) {
  const std::size_t prefixes[] = {1, 12, 1023, 1024, 1025, 5000, 70'000};
  const std::size_t bodies[] = {0, 1, 1000, 1024, 4103, 300'000, 2 * 1048576 + 5};
  std::mt19937 rng(9);
  for (std::size_t p : prefixes) {
    for (std::size_t b : bodies) {
      const Bytes prefix = quillmere::testing::random_bytes(p, static_cast<std::uint32_t>(p));
      const Bytes body = quillmere::testing::random_bytes(b, static_cast<std::uint32_t>(b + 1));
      Blake3AfterPrefix h(p);
      // Pieces of uneven sizes, as reads from files come.
      for (std::size_t at = 0; at < body.size();) {
        const std::size_t n = std::min<std::size_t>(body.size() - at, 1 + rng() % 200'000);
        h.update(ByteView(body).subspan(at, n));
        at += n;
      }
      Bytes whole = prefix;
      whole.insert(whole.end(), body.begin(), body.end());
      EXPECT_EQ(h.finalize(prefix), blake3_hash(whole)) << "prefix " << p << " body " << b;
    }
  }
}

TEST_F(PackStream, ServedBytesAreThePackStoredInMemory) {
  const PackPlan p = plan();
  std::vector<ReadProgress> seen;
  auto disk = stream_planned(p, [&](const ReadProgress& r) { seen.push_back(r); });
  ASSERT_TRUE(disk) << disk.error().display();
  auto memory = pack_planned(p, PackOptions{std::nullopt, Compression::Store});
  ASSERT_TRUE(memory);
  ASSERT_EQ(disk->size(), memory->bytes.size());
  EXPECT_EQ(disk->digest(), blake3_hash(memory->bytes));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().files_done, p.files.size());
  EXPECT_EQ(seen.back().bytes_done, p.total);

  // Read back in pieces that cross the head, file and empty-file boundaries.
  Bytes served(disk->size());
  std::mt19937 rng(4);
  for (std::uint64_t at = 0; at < served.size();) {
    const std::size_t n = std::min<std::size_t>(served.size() - at, 1 + rng() % 900'000);
    ASSERT_TRUE(disk->read(at, std::span(served).subspan(at, n)));
    at += n;
  }
  EXPECT_EQ(served, memory->bytes);
  auto decoded = decode_pack(served);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->manifest.entries.size(), p.files.size());
  std::uint8_t past[1];
  EXPECT_FALSE(disk->read(disk->size(), past));
}

TEST_F(PackStream, AFileChangedAfterHashingEndsTheReadingNamingIt) {
  const fs::path target = dir_ / "album" / "raw" / "f7";  // too large to be kept in memory
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"rewritten", [&] { write_file(target, quillmere::testing::random_bytes(1, 77)); }},
      {"removed", [&] { fs::remove(target); }},
      {"truncated", [&] { fs::resize_file(target, 0); }},
  };
  for (const Case& c : cases) {
    SetUp();
    auto disk = stream_planned(plan());
    ASSERT_TRUE(disk);
    // The change lands in another second of modification time, whatever the file system.
    std::this_thread::sleep_for(10ms);
    c.change();
    if (fs::exists(target)) {
      const auto later = fs::last_write_time(target) + 2s;
      fs::last_write_time(target, later);
    }
    Bytes all(disk->size());
    auto st = disk->read(0, all);
    ASSERT_FALSE(st) << c.what;
    EXPECT_NE(st.error().display().find("raw/f7"), std::string::npos) << st.error().display();
    EXPECT_NE(st.error().display().find("changed"), std::string::npos) << st.error().display();
  }
}

// A pack written in pieces holds what the pack made in memory holds, compressed or not as that
// one is (level 19 up to 8 MiB, level 3 above, stored when it does not shrink or every file is
// of a compressed format, or as the options force); stored, it is the same byte for byte. (The
// Zstandard stream fed in pieces may cut its blocks elsewhere than the one-shot call.)
TEST_F(PackStream, PackWrittenInPiecesIsThePackMadeInMemory) {
  const Bytes text = [] {
    std::string s;
    for (std::uint32_t i = 0; s.size() < 12u << 20; ++i)
      s += "line " + std::to_string(i * 7919u % 10007u) + "\n";
    return Bytes(s.begin(), s.end());
  }();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    PackOptions options;
  } cases[] = {
      {"3 MiB of text", {{"a.txt", Bytes(text.begin(), text.begin() + (3 << 20))}}, {}},
      {"12 MiB of text and noise",
       {{"a.txt", text}, {"b.bin", quillmere::testing::random_bytes(70001, 3)}},
       {}},
      {"noise", {{"n.bin", quillmere::testing::random_bytes(600'000, 5)}}, {}},
      {"pictures", {{"p.jpg", Bytes(300'000, 'x')}}, {}},
      {"forced", {{"p.jpg", Bytes(300'000, 'x')}}, {std::nullopt, Compression::Compress}},
      {"stored",
       {{"a.txt", Bytes(text.begin(), text.begin() + 5000)}},
       {std::nullopt, Compression::Store}},
      {"nothing", {{"empty", {}}}, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "case");
    for (const auto& [name, bytes] : c.files) write_file(dir_ / "case" / name, bytes);
    auto planned = plan_folder(dir_ / "case", {});
    ASSERT_TRUE(planned) << c.what;
    auto memory = pack_planned(planned->plan, c.options);
    ASSERT_TRUE(memory) << c.what;
    FILE* scratch = std::tmpfile();
    Bytes written;
    auto ok = write_planned(
        planned->plan, c.options,
        [&](ByteView b) -> Status {
          written.insert(written.end(), b.begin(), b.end());
          return {};
        },
        ::fileno(scratch));
    std::fclose(scratch);
    ASSERT_TRUE(ok) << c.what << ": " << ok.error().display();
    auto back = decode_pack(written);
    ASSERT_TRUE(back) << c.what << ": " << back.error().display();
    EXPECT_EQ(back->manifest.codec, memory->manifest.codec) << c.what;
    EXPECT_EQ(back->manifest.entries, memory->manifest.entries) << c.what;
    EXPECT_EQ(back->manifest.hash_blake3, memory->manifest.hash_blake3) << c.what;
    if (memory->manifest.codec == Codec::None) {
      EXPECT_EQ(written, memory->bytes) << c.what;
    }
  }
}

// Files of up to kKeepFileMax bytes are read once: served from what was hashed, they cannot
// differ from it, whatever happens to them on disk afterwards.
TEST_F(PackStream, SmallFilesAreReadOnceAndServedAsTheyWereHashed) {
  const PackPlan p = plan();
  auto memory = pack_planned(p, PackOptions{std::nullopt, Compression::Store});
  ASSERT_TRUE(memory);
  auto disk = stream_planned(p);
  ASSERT_TRUE(disk);
  for (const PlannedFile& f : p.files)
    if (f.size <= kKeepFileMax) fs::remove(p.path_of(f));
  Bytes all(disk->size());
  auto st = disk->read(0, all);
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(all, memory->bytes);
}

TEST_F(PackStream, AFileOfAnotherSizeThanPlannedIsRefusedWhileReading) {
  const PackPlan p = plan();
  write_file(dir_ / "album" / "f0", quillmere::testing::random_bytes(10, 1));  // planned empty
  auto disk = stream_planned(p);
  ASSERT_FALSE(disk);
  EXPECT_NE(disk.error().display().find("f0"), std::string::npos) << disk.error().display();
  // Ending at once, many times over: the reading's helper thread is stopped just after it
  // started, which once left it asleep for ever (the test then hung).
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(stream_planned(p));
}

namespace {

using namespace quillmere::fast;
using quillmere::fast::testing::loopback_listener;

}  // namespace

// A streamed sender speaks to today's in-memory fetcher unchanged, and the pack unpacks.
TEST_F(PackStream, FastFetcherReceivesAStreamedPack) {
  const PackPlan p = plan();
  auto disk = stream_planned(p);
  ASSERT_TRUE(disk);
  const Digest digest = disk->digest();
  auto memory = pack_planned(p, PackOptions{std::nullopt, Compression::Store});
  PendingPack pending;
  pending.ready(std::make_shared<DiskPack>(std::move(*disk)), digest);
  auto [listener, addr] = loopback_listener();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
    return serve_pending(std::move(l), "4321", pending, cancel, {});
  });
  auto got = fetch_pack(addr, "4321", {});
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, memory->bytes);
  auto result = served.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, digest);
}

// A file changed between hashing and sending ends the send with its name, and the fetcher gets
// no pack.
TEST_F(PackStream, FastSendOfAChangedFileEndsNamingItAndTheFetcherFails) {
  auto disk = stream_planned(plan());
  ASSERT_TRUE(disk);
  const Digest digest = disk->digest();
  const fs::path target = dir_ / "album" / "raw" / "f7";  // past the first transfer chunk
  write_file(target, quillmere::testing::random_bytes(70001, 99));
  fs::last_write_time(target, fs::last_write_time(target) + 2s);
  PendingPack pending;
  pending.ready(std::make_shared<DiskPack>(std::move(*disk)), digest);
  auto [listener, addr] = loopback_listener();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
    return serve_pending(std::move(l), "4321", pending, cancel, {});
  });
  auto got = fetch_pack(addr, "4321", {});
  EXPECT_FALSE(got);
  auto end = served.get();
  ASSERT_FALSE(end);
  EXPECT_NE(end.error().display().find("raw/f7"), std::string::npos) << end.error().display();
}

// Before the pack is ready a fetcher through the handshake hears Wait messages with the reading
// progress (after the first delay, then at the pace), then the Offer; preparing that fails ends
// the send with its error.
TEST(FastServeWait, WaitMessagesUntilTheOfferAndPreparingFailuresEndTheSend) {
  EXPECT_EQ(wait_message(5, 9).size(), kWaitSize);
  auto parsed = parse_wait(wait_message(5, 9));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->read, 5u);
  EXPECT_EQ(parsed->total, 9u);
  EXPECT_FALSE(parse_wait(offer_message(5, Digest{})));
  Bytes truncated = wait_message(5, 9);
  truncated.pop_back();
  EXPECT_FALSE(parse_wait(truncated));

  const Bytes pack = quillmere::testing::random_bytes(5000, 3);
  PendingPack pending;
  pending.reading(1234, 5000);
  auto [listener, addr] = loopback_listener();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
    return serve_pending(std::move(l), "4321", pending, cancel, {}, WaitPace{300ms, 100ms});
  });
  auto stream = TcpStream::connect(addr, kConnectTimeout);
  ASSERT_TRUE(stream);
  auto session = handshake(std::move(*stream), "4321", true);
  ASSERT_TRUE(session);
  const auto start = std::chrono::steady_clock::now();
  auto first = session->read();
  ASSERT_TRUE(first);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  auto wait = parse_wait(*first);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->read, 1234u);
  EXPECT_EQ(wait->total, 5000u);
  ASSERT_TRUE(session->read());  // the next one, at the pace
  pending.ready(std::make_shared<MemoryPackSource>(pack), blake3_hash(pack));
  Bytes msg;
  do {
    auto next = session->read();
    ASSERT_TRUE(next);
    msg = *next;
  } while (parse_wait(msg));
  ASSERT_EQ(msg.size(), kOfferSize);
  EXPECT_EQ(msg[0], static_cast<std::uint8_t>(MsgKind::Offer));
  session->close();
  cancel->store(true);
  (void)served.get();

  PendingPack broken;
  auto [listener2, addr2] = loopback_listener();
  auto served2 = std::async(std::launch::async, [&, l = std::move(listener2)]() mutable {
    return serve_pending(std::move(l), "4321", broken, nullptr, {});
  });
  broken.failed(err::Io{"album/x: Permission denied"});
  auto end = served2.get();
  ASSERT_FALSE(end);
  EXPECT_NE(end.error().display().find("album/x"), std::string::npos);
}
