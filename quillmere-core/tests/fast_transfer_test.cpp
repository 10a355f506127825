/*
 * Tests the Wi-Fi pack transfer end to end over loopback. serve_pack offers a pack behind a PIN
 * handshake, and fetch_pack pulls it in chunks with progress, resumes after broken connections and
 * sends a receipt once the bytes are stored. Some tests run the real offerer through the Server
 * helper. Others play one side by hand through handshake and Session, writing offer, fetch, chunk,
 * done and receipt messages directly, to see how the other side refuses each violation. A replaced
 * global operator new records the largest allocation while g_track is set, which shows that
 * reading a hostile peer allocates only small blocks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "fast_support.hpp"
#include "quillmere/fast/transfer.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using quillmere::fast::testing::CuttingProxy;
using quillmere::fast::testing::loopback_listener;
using namespace std::chrono_literals;

// The largest single allocation made while a hostile peer is being read.
namespace {
// g_track is switched on and off by the test thread; g_largest holds the running maximum and is
// reset to 0 before each tracked section.
std::atomic<bool> g_track{false};
std::atomic<std::size_t> g_largest{0};
// What reading a hostile peer may allocate at once: nothing it announces (frames of up to 4 GiB),
// only a standard container's own block: 512 bytes in libstdc++'s std::deque, in libc++'s a page
// or, for elements above 256 bytes, 16 of them (4,480 bytes for the offerer's queue of waiting
// connections).
constexpr std::size_t kSmallAllocation = 16384;
}  // namespace
// Replacing the global operator new lets the test see every allocation size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Allocations from every thread are seen here, including the offerer's thread, which is why the
  // maximum is atomic.
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load();
    // Raises g_largest to n only when n is larger: a failed compare_exchange_weak reloads seen
    // with the current value, and the loop stops once that value is at least n.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, so a zero-byte request asks for one byte; a real failure throws
  // bad_alloc, as operator new must.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes pair with the malloc above by calling free; the sized form is replaced too, so no
// deallocation reaches the library's own allocator.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed, so a pack can be rebuilt and different
// seeds give different contents.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

using ProgressLog = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The log and the mutex are captured by reference and must outlive every call; the lock is needed
// because the offerer's callback runs on its own thread.
Progress recorder(ProgressLog& log, std::mutex& m) {
  return [&log, &m](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m);
    log.emplace_back(done, total);
  };
}

// serve_pack on 127.0.0.1 in the background.
struct Server {
  // The destructor sets this flag, so the background serve_pack stops before log, m and result are
  // destroyed.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  SocketAddr addr;
  ProgressLog log;
  std::mutex m;
  std::future<Result<Digest>> result;

  // The listener is bound before the thread starts, so addr is valid and accepts connections as
  // soon as the constructor returns.
  Server(Bytes pack, std::string pin) {
    auto [listener, a] = loopback_listener();
    addr = a;
    result = std::async(std::launch::async, [this, l = std::move(listener), pack = std::move(pack),
                                             pin = std::move(pin)]() mutable {
      return serve_pack(std::move(l), pin, pack, cancel, recorder(log, m));
    });
  }
  // Cancelling and then waiting keeps the thread, which reads members through this, from outliving
  // the object.
  ~Server() {
    cancel->store(true);
    if (result.valid()) result.wait();
  }
  // Polls without blocking: it stays true until serve_pack has returned, whatever the result.
  bool running() { return result.wait_for(0ms) != std::future_status::ready; }
};

// A one-connection offerer written by the test: handshake, then `script` drives the Session.
template <typename Script>
std::future<void> scripted_offerer(TcpListener& listener, Script script) {
  // The listener is captured by reference, so the caller keeps it alive until it waits on the
  // returned future, as each test does with get().
  return std::async(std::launch::async, [&listener, script] {
    CancelFlag never = std::make_shared<std::atomic<bool>>(false);
    auto c = accept_until_cancel(listener, never);
    ASSERT_TRUE(c);
    // false is passed on the offerer's side; the tests pass true where they act as the fetcher.
    auto s = handshake(std::move(c->stream), "1234", false);
    ASSERT_TRUE(s);
    script(*s);
  });
}

}  // namespace

TEST(FastBindRule, AllowedAddressTable) {
  for (std::string_view ip :
       {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1", "127.9.9.9",
        "169.254.1.1", "::1", "fe80::1", "febf::1", "fd00::1", "fc00::1", "::ffff:192.168.1.1"}) {
    EXPECT_TRUE(is_allowed_bind_ip(*IpAddr::parse(ip))) << ip;
  }
  for (std::string_view ip :
       {"172.32.0.1", "172.15.255.255", "8.8.8.8", "100.64.0.1", "0.0.0.0", "0.1.2.3",
        "255.255.255.255", "224.0.0.1", "239.1.1.1", "192.0.2.1", "::", "ff02::1", "2001:db8::1",
        "fec0::1", "::ffff:8.8.8.8", "::127.0.0.1"}) {
    EXPECT_FALSE(is_allowed_bind_ip(*IpAddr::parse(ip))) << ip;
  }
  auto public_addr = SocketAddr{*IpAddr::parse("8.8.8.8"), 80};
  // Errors from binding carry no "fast:" prefix, unlike the peer-side errors below.
  EXPECT_EQ(check_bind_addr(public_addr).error().display(), "bind address not allowed: 8.8.8.8");
  EXPECT_EQ(bind_tcp_listener(public_addr).error().display(), "bind address not allowed: 8.8.8.8");
  // The other device's address is not bound by anyone here: the words are the peer's.
  const std::string not_local =
      "fast: 8.8.8.8 is not a local-network address; Wi-Fi transfers reach only private, "
      "loopback and link-local addresses";
  EXPECT_EQ(require_local_peer(public_addr).error().display(), not_local);
  // fetch_pack gives a public address the same locality error that require_local_peer gives.
  EXPECT_EQ(fetch_pack(public_addr, "1234", nullptr).error().display(), not_local);
  // A loopback peer passes the locality check, which leaves the two-digit PIN as the reported
  // error.
  EXPECT_EQ(fetch_pack(SocketAddr{IpAddr::loopback_v4(), 1}, "12", nullptr).error().display(),
            "fast: pin must be 4 digits");
}

TEST(FastTransfer, PacksOfEverySizeArriveWhole) {
  // The sizes are one byte, exactly one chunk, one chunk plus a byte, and a large pack, which
  // QM_SANITIZED shrinks from 64 MiB to 8 MiB.
  const bool sanitized = std::getenv("QM_SANITIZED") != nullptr;
  for (std::size_t size : {std::size_t{1}, kChunkData, kChunkData + 1,
                           sanitized ? std::size_t{8} << 20 : std::size_t{64} << 20}) {
    const Bytes pack = pattern(size, static_cast<std::uint32_t>(size));
    Server server(pack, "0007");
    ProgressLog log;
    std::mutex m;
    auto got = fetch_pack(server.addr, "0007", recorder(log, m));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(*got == pack) << size;
    auto served = server.result.get();
    ASSERT_TRUE(served) << served.error().display();
    // serve_pack returns the BLAKE3 digest of the pack it served.
    EXPECT_EQ(*served, blake3_hash(pack));
    // Progress is reported once per chunk, so size bytes give ceil(size / kChunkData) entries; 64
    // MiB with 1 MiB chunks gives 64.
    const std::size_t chunks = (size + kChunkData - 1) / kChunkData;
    ASSERT_EQ(log.size(), chunks);
    ASSERT_EQ(server.log, log);  // both sides see the same steps
    EXPECT_EQ(log.back(), (std::pair<std::uint64_t, std::uint64_t>(size, size)));
    if (size == kChunkData + 1) {
      // Each entry is (bytes done, total): for kChunkData + 1 the full chunk reports 1048576 of
      // 1048577, and the one-byte tail completes it.
      EXPECT_EQ(log, (ProgressLog{{1048576, 1048577}, {1048577, 1048577}}));
    }
  }
}

TEST(FastTransfer, BrokenConnectionsResumeFromTheFirstMissingByte) {
  // At 6 MiB, every cut falls partway through the transfer.
  const Bytes pack = pattern(6 << 20, 99);
  Server server(pack, "5555");
  // Cut after 2.5 MiB, then after 1 MiB, then in the middle of the next handshake.
  CuttingProxy proxy(server.addr, {(5u << 20) / 2, 1u << 20, 100});
  ProgressLog log;
  std::mutex m;
  auto got = fetch_pack(proxy.addr(), "5555", recorder(log, m));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got == pack);
  // The three cuts make three broken connections, plus the one that completes.
  EXPECT_EQ(proxy.connections(), 4);
  // Progress never goes back across reconnections, which shows that each resume starts at the
  // first missing byte and not at 0.
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GT(log[i].first, log[i - 1].first);
  EXPECT_EQ(log.back().first, pack.size());
  ASSERT_TRUE(server.result.get());
}

TEST(FastTransfer, ADifferentPackOnReconnectionStartsOver) {
  auto [listener, addr] = loopback_listener();
  const Bytes first = pattern(3 << 20, 1), second = pattern((2 << 20) + 5, 2);
  ProgressLog offer_log;
  std::mutex m;
  auto offerer = std::async(std::launch::async, [&, &l = listener] {
    CancelFlag never = std::make_shared<std::atomic<bool>>(false);
    {  // First connection: offer `first`, send one chunk, drop the line.
      auto c = accept_until_cancel(l, never);
      auto s = handshake(std::move(c->stream), "1234", false);
      ASSERT_TRUE(s);
      // This offer names first's size and digest; the fetcher holds one chunk of it when the line
      // drops.
      ASSERT_TRUE(s->write(offer_message(first.size(), blake3_hash(first))));
      auto fetch = s->read();
      ASSERT_TRUE(fetch);
      EXPECT_EQ(*fetch, fetch_message(0));
      // A chunk message is the kind byte 6, a little-endian 64-bit offset, then the data.
      Bytes chunk{6};
      append_le<std::uint64_t>(chunk, 0);
      append(chunk, ByteView(first).first(kChunkData));
      ASSERT_TRUE(s->write(chunk));
    }
    auto c = accept_until_cancel(l, never);
    auto s = handshake(std::move(c->stream), "1234", false);
    ASSERT_TRUE(s);
    // The second offer has a different size and digest, so the fetcher must drop its partial chunk
    // and fetch from 0.
    EXPECT_TRUE(send_offered_pack(*s, second, blake3_hash(second), recorder(offer_log, m)));
  });
  auto got = fetch_pack(addr, "1234", nullptr);
  offerer.get();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got == second);
  ASSERT_FALSE(offer_log.empty());
  // Had the fetcher resumed at kChunkData, the first step of this 2 MiB + 5 send would have
  // reached 2 × kChunkData.
  EXPECT_EQ(offer_log.front().first, kChunkData);  // the fetch asked for offset 0
}

TEST(FastTransfer, WrongPinsAreCountedAndTheFifthEndsTheSend) {
  const Bytes pack = pattern(1000, 5);
  {
    Server server(pack, "1111");
    // Four wrong PINs stay under the limit, so a fifth attempt with the right PIN still gets the
    // pack.
    for (int i = 0; i < 4; ++i) {
      auto r = fetch_pack(server.addr, "2222", nullptr);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "wrong PIN");
    }
    auto ok = fetch_pack(server.addr, "1111", nullptr);
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_TRUE(*ok == pack);
  }
  Server server(pack, "1111");
  // running() is checked before each try, which shows that the send ends only after the fifth
  // wrong PIN.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(server.running());
    EXPECT_EQ(fetch_pack(server.addr, "0000", nullptr).error().display(), "wrong PIN");
  }
  auto end = server.result.get();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().display(), "fast: too many wrong PIN attempts; start the send again");
}

TEST(FastTransfer, FiveBrokenTransfersEndTheSend) {
  // A fetcher that completes the handshake, takes the offer and is gone.
  auto vanish = [](const SocketAddr& addr) {
    auto c = TcpStream::connect(addr, 2s);
    ASSERT_TRUE(c);
    // The test handshakes as the fetcher and reads the offer; the session then goes out of scope
    // and closes the line with no fetch or receipt.
    auto s = handshake(std::move(*c), "1111", true);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE(s->read());
  };
  Server server(pattern(1000, 6), "1111");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(server.running()) << i;
    vanish(server.addr);
  }
  auto end = server.result.get();
  ASSERT_FALSE(end);
  // The message counts the broken connections and quotes the cause of the last one.
  EXPECT_EQ(end.error().display(),
            "fast: the connection broke 5 times (the last time: unexpected end of file); start "
            "the send again");
}

TEST(FastTransfer, CancelEndsListeningPromptly) {
  Server server(pattern(10, 7), "1111");
  // The pause gives serve_pack time to start waiting for connections before the cancel arrives.
  std::this_thread::sleep_for(100ms);
  server.cancel->store(true);
  // Two seconds bounds "promptly"; if the cancel is not seen, the test fails here instead of
  // hanging.
  ASSERT_EQ(server.result.wait_for(2s), std::future_status::ready);
  auto r = server.result.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Cancelled>()) << r.error().display();
  EXPECT_EQ(r.error().display(), "fast: cancelled");
}

TEST(FastTransfer, EmptyPackIsRefusedBeforeTheHandshake) {
  // The offerer gives up on the empty pack, so the fetcher sees only an I/O error from the closed
  // connection.
  Server server({}, "1111");
  auto r = fetch_pack(server.addr, "1111", nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Io>());
  EXPECT_EQ(server.result.get().error().display(), "fast: empty pack");
}

// What a stray connection sends: another program, older and newer Quillmere, a frame claiming
// 4 GiB, a SPAKE2 message that is no point, a connection closed at once.
std::vector<Bytes> stray_openings() {
  // A frame is the four bytes 'QMFT', a version byte, a little-endian 32-bit length, then the
  // body.
  auto frame = [](std::uint8_t version, std::uint32_t len, ByteView body) {
    Bytes f{'Q', 'M', 'F', 'T', version};
    append_le(f, len);
    append(f, body);
    return f;
  };
  Bytes not_a_point(33, 0xFF);
  not_a_point[0] = 'A';
  const std::string_view http = "GET / HTTP/1.0\r\n\r\n";
  return {Bytes(http.begin(), http.end()),
          frame(1, 33, not_a_point),
          frame(3, 33, not_a_point),
          frame(2, 0xFFFFFFFF, {}),
          frame(2, 33, not_a_point),
          pattern(64, 9),
          {}};
}

TEST(FastTransfer, StrayConnectionsNeitherEndNorBlockASend) {
  const Bytes pack = pattern(3 << 20, 8);
  Server server(pack, "1111");
  // Tracking is reset and switched on before the strays connect, so every allocation the offerer
  // makes while reading them is measured.
  g_largest = 0;
  g_track = true;
  std::vector<TcpStream> strays;
  for (const Bytes& opening : stray_openings()) {
    auto s = TcpStream::connect(server.addr, 2s);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_all(opening));
    // The empty opening stands for a connection that closes without sending anything.
    if (opening.empty()) s->close();
    // The strays stay open in the vector until the test ends, so they are still pending while the
    // real fetch runs.
    strays.push_back(std::move(*s));
  }
  // One that drips the start of a frame and then says nothing stays open meanwhile.
  auto drip = TcpStream::connect(server.addr, 2s);
  ASSERT_TRUE(drip && drip->write_all(as_bytes("QM")));
  // Gives the offerer time to read each stray's opening before tracking stops.
  std::this_thread::sleep_for(200ms);
  g_track = false;
  EXPECT_LE(g_largest.load(), kSmallAllocation);
  ASSERT_TRUE(server.running());

  const auto started = std::chrono::steady_clock::now();
  auto got = fetch_pack(server.addr, "1111", nullptr);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got == pack);
  // The real fetch finishes within the handshake deadline, so the silent "QM" connection did not
  // hold it up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHandshakeDeadline);
  ASSERT_TRUE(server.result.get());
}

TEST(FastTransfer, StrayConnectionsHaveALimitOfTheirOwn) {
  Server server(pattern(100, 8), "1111");
  const std::vector<Bytes> openings = stray_openings();
  // The loop makes kMaxStrayConnections + 1 strays, each sending the HTTP opening; the error
  // counts 17, so the last stray, the one over the limit, ends the send.
  for (int i = 0; i <= kMaxStrayConnections; ++i) {
    ASSERT_TRUE(server.running()) << i;
    auto s = TcpStream::connect(server.addr, 2s);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_all(openings[0]));
    Bytes rest(1);
    EXPECT_FALSE(s->read_exact(rest));  // the offerer closes it at once
  }
  auto end = server.result.get();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().display(),
            "fast: 17 connections did not complete the handshake (the last: fast: the other "
            "side does not speak the Quillmere Wi-Fi protocol); start the send again");
}

TEST(FastTransfer, TheReceiptWaitsUntilTheBytesAreStored) {
  const Bytes pack = pattern(2 << 20, 12);
  Server server(pack, "4321");
  // A fetcher that cannot keep what it received sends no receipt: the sender keeps offering.
  auto refused = fetch_pack(server.addr, "4321", nullptr, [&](ByteView got) -> Status {
    // fetch_pack's fourth argument receives the whole pack, and its error becomes fetch_pack's
    // result.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pack.begin(), pack.end()));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.running());  // nothing is confirmed before the bytes are kept
    return fail(err::Io{"disk full"});
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "io: disk full");
  // After the refusal the sender is still offering and ready for a second fetch.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.running());

  bool stored = false;
  // A store that succeeds lets the receipt go out, and only then does serve_pack finish.
  auto got = fetch_pack(server.addr, "4321", nullptr, [&](ByteView) {
    stored = true;
    return Status{};
  });
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(stored);
  ASSERT_TRUE(server.result.get());
}

TEST(FastTransfer, HostilePeersAreRefusedWithoutLargeAllocations) {
  // An authenticated offerer announcing a 4 GiB encrypted frame.
  {
    auto [listener, addr] = loopback_listener();
    auto offerer = scripted_offerer(listener, [](Session& s) {
      Bytes head(4);
      // Only the four-byte length goes out, raw on the stream and outside the session's framing;
      // the fetcher must refuse on the length alone, and the read after it keeps the offerer's
      // side open until the fetcher hangs up.
      store_le<std::uint32_t>(head.data(), 0xFFFFFFF0u);
      ASSERT_TRUE(s.stream().write_all(head));
      (void)s.read();
    });
    g_largest = 0;
    g_track = true;
    auto r = fetch_pack(addr, "1234", nullptr);
    g_track = false;
    offerer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "fast: fast length cap");
    EXPECT_LE(g_largest.load(), kSmallAllocation);
  }
}

TEST(FastTransfer, FetcherProtocolViolations) {
  const Digest digest{};
  // Builds a chunk message: kind byte 6, little-endian offset, then n filler bytes of 0xAB.
  auto chunk = [](std::uint64_t offset, std::size_t n) {
    Bytes c{6};
    append_le(c, offset);
    c.resize(c.size() + n, 0xAB);
    return c;
  };
  // Each case is one violation; the cap case shows that kMaxFetchPack is 53687091200 bytes (50
  // GiB), since one byte more is refused, and that its message has no "fast:" prefix.
  struct Case {
    const char* what;
    std::vector<Bytes> messages;  // sent after reading nothing / the Fetch where noted
    std::string error;
  } cases[] = {
      {"offer of 40 bytes",
       {[&] {
         // An offer one byte short of its usual 41 bytes.
         Bytes o = offer_message(10, digest);
         o.pop_back();
         return o;
       }()},
       "fast: expected offer"},
      {"not an offer", {fetch_message(0)}, "fast: expected offer"},
      {"above the cap",
       {offer_message(kMaxFetchPack + 1, digest)},
       "payload exceeds cap (53687091201 > 53687091200 bytes)"},
      {"empty message", {offer_message(10, digest), {}}, "fast: unexpected fast message"},
      {"unknown kind", {offer_message(10, digest), {9}}, "fast: unexpected fast message"},
      {"short chunk", {offer_message(10, digest), Bytes{6, 0, 0}}, "fast: short chunk"},
      {"out of order", {offer_message(10, digest), chunk(1, 2)}, "fast: chunk out of order"},
      {"past end", {offer_message(10, digest), chunk(0, 11)}, "fast: chunk past end"},
      {"early done",
       {offer_message(10, digest), chunk(0, 9), {7}},
       "fast: incomplete fast transfer"},
      {"digest differs",
       {offer_message(10, digest), chunk(0, 10), {7}},
       "fast: fast hash mismatch"},
  };
  for (const auto& c : cases) {
    auto [listener, addr] = loopback_listener();
    // Sends the messages in turn, reading the fetcher's Fetch after the offer when more messages
    // follow, then waits for the fetcher to hang up.
    auto offerer = scripted_offerer(listener, [&](Session& s) {
      for (std::size_t i = 0; i < c.messages.size(); ++i) {
        if (!s.write(c.messages[i])) return;
        if (i == 0 && c.messages.size() > 1) (void)s.read();  // the Fetch
      }
      (void)s.read();
    });
    auto r = fetch_pack(addr, "1234", nullptr);
    offerer.get();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }
}

TEST(FastTransfer, OfferBytesBeyondFortyOneAreIgnoredAndAFullResumeGetsNoChunk) {
  const Bytes pack = pattern(100, 11);
  auto [listener, addr] = loopback_listener();
  // A 42-byte offer is accepted, with only its first 41 bytes read.
  auto offerer = scripted_offerer(listener, [&](Session& s) {
    Bytes offer = offer_message(pack.size(), blake3_hash(pack));
    offer.push_back(0xEE);  // 42 bytes
    ASSERT_TRUE(s.write(offer));
    ASSERT_TRUE(s.read());
    Bytes c{6};
    append_le<std::uint64_t>(c, 0);
    append(c, pack);
    ASSERT_TRUE(s.write(c));
    // Done is the single byte 7, and the fetcher's receipt is the single byte 8.
    ASSERT_TRUE(s.write(Bytes{7}));
    auto receipt = s.read();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, Bytes{8});
  });
  auto r = fetch_pack(addr, "1234", nullptr);
  offerer.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(*r == pack);
}

TEST(FastTransfer, OffererRefusesBadFetchRequests) {
  struct Case {
    Bytes reply;
    std::string error;
  } cases[] = {
      {[] {
         // A Fetch with one extra byte counts as a decline, as does a receipt sent in its place.
         Bytes f = fetch_message(0);
         f.push_back(0);
         return f;
       }(),
       "fast: peer declined"},
      {Bytes{8}, "fast: peer declined"},
      {fetch_message(101), "fast: bad resume offset"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case, because each refusal ends its send.
    Server server(pattern(100, 12), "1234");
    auto s = TcpStream::connect(server.addr, 2s);
    auto session = handshake(std::move(*s), "1234", true);
    ASSERT_TRUE(session);
    // Reads the offer before replying.
    ASSERT_TRUE(session->read());
    ASSERT_TRUE(session->write(c.reply));
    auto end = server.result.get();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().display(), c.error);
  }
  // Asking for offset == size: no chunk, straight to Done, and a receipt ends the send.
  const Bytes pack = pattern(100, 13);
  Server server(pack, "1234");
  auto s = TcpStream::connect(server.addr, 2s);
  auto session = handshake(std::move(*s), "1234", true);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->read());
  // Offset 100 equals the 100-byte pack, so the offerer sends no chunk and goes straight to Done;
  // 101 above was one past the end.
  ASSERT_TRUE(session->write(fetch_message(100)));
  auto next = session->read();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Bytes{7});
  ASSERT_TRUE(session->write(Bytes{8}));
  auto end = server.result.get();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, blake3_hash(pack));
}

TEST(FastTransfer, FailuresBeforeAnOfferAreNotRetried) {
  {
    auto [listener, addr] = loopback_listener();
    // The listener is closed before fetch_pack connects, so the refused connection is reported as
    // an I/O error.
    listener.close();
    auto r = fetch_pack(addr, "1234", nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::Io>());
  }
  // A listener that hangs up on every connection: one attempt only, since no offer was seen.
  auto [listener, addr] = loopback_listener();
  std::atomic<int> accepted{0};
  CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
  // Each accepted connection is counted and then dropped right away, because c goes out of scope
  // at the end of the loop body.
  std::thread door([&, &l = listener] {
    while (auto c = accept_until_cancel(l, stop)) ++accepted;
  });
  auto r = fetch_pack(addr, "1234", nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Io>()) << r.error().display();
  std::this_thread::sleep_for(600ms);  // a retry would have come after 400 ms
  stop->store(true);
  door.join();
  // Exactly one connection: with no offer seen, fetch_pack does not retry.
  EXPECT_EQ(accepted.load(), 1);
}

TEST(FastTransfer, AMissingReceiptCountsAsABrokenConnection) {
  const Bytes pack = pattern(3000, 14);
  Server server(pack, "1234");
  // No reply at all, and a byte 5 in place of the receipt 8, both leave the send unconfirmed.
  for (const Bytes& instead : {Bytes{}, Bytes{5}}) {
    auto s = TcpStream::connect(server.addr, 2s);
    auto session = handshake(std::move(*s), "1234", true);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->read());
    ASSERT_TRUE(session->write(fetch_message(0)));
    ASSERT_TRUE(session->read());  // the chunk
    auto done = session->read();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, Bytes{7});
    if (!instead.empty()) {
      ASSERT_TRUE(session->write(instead));
    }
    // Each case counts as one broken connection, two of the five allowed, so the server keeps
    // offering.
    session->close();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.running());
  }
  // A real fetch then gets the whole pack, and the send ends with its digest.
  auto got = fetch_pack(server.addr, "1234", nullptr);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got == pack);
  EXPECT_TRUE(server.result.get());
}
