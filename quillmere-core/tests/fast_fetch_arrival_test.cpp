// Fetching an arrival to where it belongs: a pack's entries written once into their destination
// against today's in-memory offerer, going on after a stop, what the disk refuses, damaged staged
// bytes, and content kept whole or in memory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <future>

#include "fast_support.hpp"
#include "pack_fixtures.hpp"
#include "quillmere/fast/fetch_arrival.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/seal.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using quillmere::fast::testing::CuttingProxy;
using quillmere::fast::testing::loopback_listener;
using quillmere::testing::random_bytes;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Today's in-memory offerer on 127.0.0.1 behind a proxy that counts what it sends.
struct Offerer {
  // Shared with serve_pack; the destructor sets it so the serving task ends before the members it
  // captured go away.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  Bytes pack;
  // The tests take a ready future as the offerer having got its receipt and finished.
  std::future<Result<Digest>> result;
  std::unique_ptr<CuttingProxy> proxy;

  explicit Offerer(Bytes bytes) : pack(std::move(bytes)) {
    auto [listener, a] = loopback_listener();
    // The task captures this, so pack and cancel must outlive it; the destructor's wait ensures
    // that.
    result = std::async(std::launch::async, [this, l = std::move(listener)]() mutable {
      return serve_pack(std::move(l), "1234", pack, cancel, nullptr);
    });
    proxy = std::make_unique<CuttingProxy>(a, std::vector<std::uint64_t>{});
  }
  ~Offerer() {
    cancel->store(true);
    if (result.valid()) result.wait();
  }
  // Waits at most 300 ms, so false means no receipt arrived within that window, not that none ever
  // will.
  bool receipted() {
    return result.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  }
};

// Each entry records its path, size and offset into one concatenated payload. The offset is the
// payload length so far, so kFiles get offsets 0, 5 MiB and 5 MiB + 3000.
Bytes tree_pack(const std::vector<std::pair<std::string, Bytes>>& files, Compression c) {
  std::vector<PackEntry> entries;
  Bytes payload;
  for (const auto& [path, bytes] : files) {
    entries.push_back({path, bytes.size(), payload.size()});
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return assemble(PayloadKind::Tree, "album", entries, payload, {{}, c})->bytes;
}

// Both the place to look for earlier work and the chosen destination are dir, so a second fetch
// into the same folder meets what the first left there.
ArrivalFetch into(const fs::path& dir) {
  ArrivalFetch o;
  o.look_in = {dir};
  o.choose = [dir](const Arrival&) -> Result<Destination> {
    return Destination{Destination::Kind::Folder, dir, {}};
  };
  return o;
}

// A stop asked for once `after` bytes are held.
void stop_after(ArrivalFetch& o, std::atomic<bool>& flag, std::uint64_t after) {
  o.stop = &flag;
  // Sets the caller's flag once held bytes reach after. The options keep a pointer and a reference
  // to that atomic, so it must outlive o.
  o.progress = [&flag, after](std::uint64_t held, std::uint64_t) {
    if (held >= after) flag.store(true);
  };
}

// The files are 5 MiB, 3000 B and 1 MiB with distinct seeds. A stop at 3 MiB falls inside big.bin.
const std::vector<std::pair<std::string, Bytes>> kFiles = {
    {"big.bin", random_bytes(5 << 20, 1)},
    {"photos/a.jpg", random_bytes(3000, 2)},
    {"photos/b.jpg", random_bytes(1 << 20, 3)},
};

Bytes file_bytes(const fs::path& p) {
  const std::string s = read_file(p);
  return Bytes(s.begin(), s.end());
}

void expect_files(const fs::path& dir) {
  for (const auto& [path, bytes] : kFiles)
    EXPECT_EQ(read_file(dir / path), std::string(as_chars(bytes))) << path;
}

}  // namespace

TEST(FetchArrival, WritesEntriesInPlaceAndGoesOnFromWhereAStoppedFetchEnded) {
  for (const Compression c : {Compression::Store, Compression::Compress}) {
    TempDir t;
    Offerer offerer(tree_pack(kFiles, c));
    std::atomic<bool> stop{false};
    ArrivalFetch o = into(t.path());
    stop_after(o, stop, 3 << 20);
    auto first = fetch_arrival(offerer.proxy->addr(), "1234", o);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is<err::Cancelled>());
    // Nothing under a name of its own yet, and no receipt.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(offerer.receipted());

    const std::uint64_t before = offerer.proxy->downloaded();
    // The options are rebuilt because the stop flag is still true; a fresh into() carries no stop.
    o = into(t.path());
    auto got = fetch_arrival(offerer.proxy->addr(), "1234", o);
    ASSERT_TRUE(got) << got.error().display();
    expect_files(t.path());
    EXPECT_EQ(got->destination.kind, Destination::Kind::Folder);
    // Two entries are left: big.bin and the photos folder. The staging area is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
    ASSERT_TRUE(offerer.receipted());
    const std::uint64_t again = offerer.proxy->downloaded() - before;
    if (c == Compression::Store) {
      // Only the rest came again.
      EXPECT_GE(got->resumed_from, 3u << 20);
      // Only the rest of the pack counts here, with 64 KiB allowed for framing and handshakes.
      EXPECT_LT(again, offerer.pack.size() - got->resumed_from + 64 * 1024);
    } else {
      // A compressed payload starts again after its header and manifest.
      EXPECT_LT(got->resumed_from, 1000u);
      EXPECT_GT(again, offerer.pack.size() - 1000);
    }
  }
}

TEST(FetchArrival, RoomAndTheDiskRefuseWithoutReceiptAndKeepWhatArrived) {
  TempDir t;
  Offerer offerer(tree_pack(kFiles, Compression::Store));
  ArrivalFetch o = into(t.path());
  // Reporting 1 MiB free against a pack of over 6 MiB is refused before anything is written, so
  // the folder stays empty.
  o.room = [](int) -> Result<std::uint64_t> { return 1 << 20; };
  auto refused = fetch_arrival(offerer.proxy->addr(), "1234", o);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("not enough room in " + t.path().string()),
            std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(fs::is_empty(t.path()));

  // A disk that stops taking bytes part way (here a file-size limit, as on a FAT32 stick): the
  // failure is this side's, so it is not retried as a broken connection.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // The process file-size limit drops to 2 MiB. SIGXFSZ is ignored so an oversized write fails
  // with EFBIG, shown as "File too large", instead of ending the test process.
  small.rlim_cur = 2 << 20;
  ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int connections = offerer.proxy->connections();
  o = into(t.path());
  auto full = fetch_arrival(offerer.proxy->addr(), "1234", o);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().display().find("File too large"), std::string::npos)
      << full.error().display();
  // Exactly one new connection through the proxy means the local write failure was not retried.
  EXPECT_EQ(offerer.proxy->connections(), connections + 1);
  EXPECT_FALSE(offerer.receipted());

  o = into(t.path());
  auto got = fetch_arrival(offerer.proxy->addr(), "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  // What was written before the limit is kept and resumed from.
  EXPECT_GE(got->resumed_from, 1u << 20);
  expect_files(t.path());
}

TEST(FetchArrival, DamagedStagedBytesAreCaughtAndTheOfferFetchedAgain) {
  TempDir t;
  Offerer offerer(tree_pack(kFiles, Compression::Store));
  std::atomic<bool> stop{false};
  ArrivalFetch o = into(t.path());
  stop_after(o, stop, 3 << 20);
  ASSERT_FALSE(fetch_arrival(offerer.proxy->addr(), "1234", o));
  // The staged copy of big.bin lives under a folder named from the pack's BLAKE3 digest.
  const fs::path staged = t / stage_name(blake3_hash(offerer.pack)) / "files" / "big.bin";
  {
    std::fstream f(staged, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 1000 lies inside the 3 MiB already held. The complete files checked below show the
    // change was caught and those bytes fetched again.
    f.seekp(1000);
    f.put('\x7f');
  }
  o = into(t.path());
  auto got = fetch_arrival(offerer.proxy->addr(), "1234", o);
  ASSERT_TRUE(got) << got.error().display();
  expect_files(t.path());
}

TEST(FetchArrival, WhatIsNotUnpackedStaysWholeOrInMemory) {
  auto text = pack_text(PayloadKind::TextPlain, "a note", {});
  auto sealed = seal(random_bytes(3000, 8), "pass words");
  ASSERT_TRUE(text && sealed);
  struct Case {
    Bytes bytes;
    Destination::Kind kind;
    bool pack;
  } cases[] = {{text->bytes, Destination::Kind::Memory, true},
               {*sealed, Destination::Kind::File, false}};
  for (const Case& c : cases) {
    TempDir t;
    Offerer offerer(c.bytes);
    ArrivalFetch o;
    bool saw_manifest = false;
    o.choose = [&](const Arrival& a) -> Result<Destination> {
      saw_manifest = a.manifest != nullptr;
      return Destination{c.kind, t.path(), {}};
    };
    // The partial file is moved to "kept" and that path is returned as where the content now is.
    o.store = [&](const fs::path& partial, const Digest&) -> Result<fs::path> {
      fs::rename(partial, t / "kept");
      return t / "kept";
    };
    auto got = fetch_arrival(offerer.proxy->addr(), "1234", o);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(saw_manifest, c.pack);
    const Bytes held = c.kind == Destination::Kind::Memory ? got->bytes : file_bytes(t / "kept");
    EXPECT_EQ(held, c.bytes);
  }
}
