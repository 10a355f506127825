// The Stop message and the endings it carries: a send cancelled part way, the sender's files
// failing or changing, the receiver's disk failing. Each ends both sides at once, each side
// naming the real cause, instead of being retried as a broken connection.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "fast_support.hpp"
#include "pack_fixtures.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fast/stop.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using namespace std::chrono_literals;
using quillmere::fast::testing::loopback_listener;
using quillmere::testing::random_bytes;
using quillmere::testing::TempDir;

namespace {

Bytes raw_stop(std::uint8_t reason, std::string_view text) {
  Bytes m{static_cast<std::uint8_t>(MsgKind::Stop), reason};
  append(m, text);
  return m;
}

// A pack read a chunk at a time whose reads from `fail_at` on fail with `error`.
class FailingSource final : public PackSource {
 public:
  FailingSource(Bytes pack, std::uint64_t fail_at, Error error)
      : pack_(std::move(pack)), fail_at_(fail_at), error_(std::move(error)) {}
  std::uint64_t size() const override { return pack_.size(); }
  Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > fail_at_) return fail(error_);
    std::memcpy(out.data(), pack_.data() + offset, out.size());
    return {};
  }

 private:
  Bytes pack_;
  std::uint64_t fail_at_;
  Error error_;
};

const err::PeerStopped& stopped(const Error& e) {
  static const err::PeerStopped none{};
  const auto* s = e.get_if<err::PeerStopped>();
  EXPECT_TRUE(s) << e.display();
  return s ? *s : none;
}

}  // namespace

TEST(FastStop, MessagesAreBoundedValidTextAndUnknownReasonsReadAsOther) {
  const std::string long_text(kMaxStopText - 1, 'y');
  struct Case {
    const char* what;
    Bytes message;
    std::optional<StopReason> reason;  // none: not a Stop
    std::string text;
  } cases[] = {
      {"encoded", stop_message(StopReason::Cancelled, "cancelled"), StopReason::Cancelled,
       "cancelled"},
      {"empty text", stop_message(StopReason::LocalIo, ""), StopReason::LocalIo, ""},
      // 511 ASCII bytes then a two-byte character: cut before it, never through it.
      {"cut at a character", stop_message(StopReason::Other, long_text + "\u00e9tude"),
       StopReason::Other, long_text},
      {"an unknown reason", raw_stop(200, "later"), StopReason::Other, "later"},
      {"invalid UTF-8 and controls", raw_stop(3, "a\xff\x1b[2Jb\u0085c"), StopReason::FileChanged,
       "a\ufffd\ufffd[2Jb\ufffdc"},
      {"text past the bound", raw_stop(1, std::string(kMaxStopText + 1, 'a')), std::nullopt, ""},
      {"no reason byte", Bytes{static_cast<std::uint8_t>(MsgKind::Stop)}, std::nullopt, ""},
      {"another kind", Bytes{static_cast<std::uint8_t>(MsgKind::Wait), 1, 'x'}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(c.message.size(), kStopHeader + kMaxStopText + 1);
    auto got = parse_stop(c.message);
    ASSERT_EQ(got.has_value(), c.reason.has_value());
    if (!got) continue;
    EXPECT_EQ(got->reason, *c.reason);
    EXPECT_EQ(got->text, c.text);
  }
  EXPECT_EQ(Error(peer_stopped({StopReason::Cancelled, "cancelled"}, true)).display(),
            "the sender stopped the send: cancelled");
  EXPECT_EQ(Error(peer_stopped({StopReason::LocalIo, "/x: No space left on device"}, false))
                .display(),
            "the receiver stopped: /x: No space left on device");
  EXPECT_EQ(Error(peer_stopped({StopReason::WrongPins, ""}, true)).display(),
            "the sender stopped the send: too many wrong PIN attempts");
}

// What ends the sender ends the receiver at once (no second connection), told why.
TEST(FastStop, TheSenderThatStopsTellsTheReceiverWhy) {
  constexpr std::size_t kSize = 8 * kChunkData + 77;
  const Bytes pack = random_bytes(kSize, 5);
  const Digest digest = blake3_hash(pack);
  enum class When { Sending, Waiting };
  struct Case {
    const char* what;
    When when;
    std::optional<Error> source_fails;  // from the fourth chunk on; none: cancelled instead
    StopReason reason;
    std::string heard;   // in the receiver's error
    std::string sender;  // the sender's error
  } cases[] = {
      {"cancelled part way", When::Sending, std::nullopt, StopReason::Cancelled,
       "the sender stopped the send: cancelled", "fast: cancelled"},
      {"cancelled while reading", When::Waiting, std::nullopt, StopReason::Cancelled,
       "the sender stopped the send: cancelled", "fast: cancelled"},
      {"a file made unreadable", When::Sending, io_error_errno(EACCES, "album/a"),
       StopReason::LocalIo, "the sender stopped the send: album/a: Permission denied",
       "io: album/a: Permission denied"},
      {"a file changed", When::Sending, Error(err::Fast{"album/b changed after it was read"}),
       StopReason::FileChanged, "the sender stopped the send: album/b changed after it was read",
       "fast: album/b changed after it was read"},
      {"a file unreadable while reading", When::Waiting, io_error_errno(EIO, "album/c"),
       StopReason::LocalIo, "the sender stopped the send: album/c: Input/output error",
       "io: album/c: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    PendingPack pending;
    if (c.when == When::Sending)
      pending.ready(std::make_shared<FailingSource>(
                        pack, c.source_fails ? 3 * kChunkData : kSize + 1,
                        c.source_fails.value_or(err::Fast{"unused"})),
                    digest);
    auto [listener, addr] = loopback_listener();
    std::atomic<int> connections{0};
    auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
      return serve_pending(std::move(l), "4321", pending, cancel,
                           [&](std::uint64_t done, std::uint64_t) {
                             if (done >= 2 * kChunkData && !c.source_fails) cancel->store(true);
                           },
                           WaitPace{0ms, 50ms});
    });
    // The receiver hears Wait while the sender still reads: that is when reading ends.
    auto waiting = [&](std::uint64_t, std::uint64_t) {
      if (c.when != When::Waiting) return;
      if (c.source_fails) pending.failed(*c.source_fails);
      else cancel->store(true);
    };
    auto got = fetch_pack(addr, "4321",
                          [&](std::uint64_t done, std::uint64_t) {
                            if (done == kChunkData) ++connections;  // once per connection
                          },
                          {}, waiting);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.heard);
    EXPECT_EQ(stopped(got.error()).reason, static_cast<std::uint8_t>(c.reason));
    EXPECT_TRUE(stopped(got.error()).by_sender);
    EXPECT_LE(connections.load(), 1);
    auto end = served.get();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().display(), c.sender);
    if (const auto* io = end.error().get_if<err::Io>()) {
      EXPECT_TRUE(io->local);
    }
  }
}

// The receiver's own disk failing (a file-size limit as on a FAT32 stick, a full disk) is final
// there: no second connection. The sender hears the cause and keeps offering, so that the same
// receive started again once there is room goes on; should it end, its message names the cause.
TEST(FastStop, TheReceiverWhoseDiskFailsTellsTheSender) {
  const Bytes pack = random_bytes(6 * kChunkData, 8);
  for (const bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "a file-size limit" : "a full disk when keeping");
    TempDir t;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    auto [listener, addr] = loopback_listener();
    auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
      return serve_pack(std::move(l), "1234", pack, cancel, nullptr);
    });
    const std::string cause = to_file ? "File too large" : "inbox: No space left on device";
    // Each receive fails once, at once: one that retried would use up the sender's failures and
    // leave the next receive nobody to reach.
    for (int i = 0; i <= kMaxIoFailures; ++i) {
      SCOPED_TRACE(i);
      std::optional<Error> failed;
      if (to_file) {
        // The limit holds for this whole process, whose only growing file is the partial one.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        limited.rlim_cur = 2 * kChunkData + 5;
        auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        FileFetch options;
        options.partial_dir = t.path();
        auto got = fetch_pack_file(addr, "1234", options);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(got);
        failed = got.error();
      } else {
        auto got = fetch_pack(addr, "1234", {}, [](ByteView) -> Status {
          return fail(io_error_errno(ENOSPC, "inbox"));
        });
        ASSERT_FALSE(got);
        failed = got.error();
      }
      const auto* io = failed->get_if<err::Io>();
      ASSERT_TRUE(io) << failed->display();
      EXPECT_TRUE(io->local);
      EXPECT_NE(io->text.find(cause), std::string::npos) << io->text;
    }
    auto end = served.get();
    ASSERT_FALSE(end);
    const std::string said = end.error().display();
    EXPECT_TRUE(said.starts_with("fast: 5 transfers failed (the last time: the receiver stopped: "))
        << said;
    EXPECT_NE(said.find(cause), std::string::npos) << said;
  }
}
