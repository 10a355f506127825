// The offerer: listens, runs the handshakes of incoming connections side by side, and sends the
// pack to the first fetcher that completes one, until a fetcher confirms receipt.

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "offer_handshake.hpp"
#include "quillmere/fast/transfer.hpp"

namespace quillmere::fast {

namespace {

using Clock = std::chrono::steady_clock;

// The pack's digest, computed on its own thread from the moment the send starts, so that a large
// pack is hashed while the offerer waits for the user instead of after a fetcher's handshake
// (where it would keep the fetcher waiting past its read time-out). Stops early when the send
// ends first.
class BackgroundDigest {
 public:
  explicit BackgroundDigest(ByteView pack)
      : worker_([this, pack](std::stop_token stop) {
          constexpr std::size_t kPiece = 16u << 20;
          Blake3 hasher;
          for (std::size_t off = 0; off < pack.size(); off += kPiece) {
            if (stop.stop_requested()) return;
            hasher.update(pack.subspan(off, std::min(kPiece, pack.size() - off)));
          }
          std::lock_guard lock(m_);
          digest_ = hasher.finalize();
          cv_.notify_all();
        }) {}

  Digest get() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return digest_.has_value(); });
    return *digest_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Digest> digest_;
  std::jthread worker_;  // last: starts after the members above exist, stops and joins first
};

// The failures of one send, counted by kind; each kind ends the send past its own limit.
class Failures {
 public:
  // None to keep serving, or the error that ends the send.
  std::optional<Error> handshake_failed(const Error& e) {
    if (e.is<err::WrongPin>()) {
      if (++wrong_pins_ > kMaxWrongPins)
        return err::Fast{"too many wrong PIN attempts; start the send again"};
      return std::nullopt;
    }
    if (++strays_ > kMaxStrayConnections)
      return err::Fast{fmt::format(
          "{} connections did not complete the handshake (the last: {}); start the send again",
          strays_, e.display())};
    return std::nullopt;
  }

  std::optional<Error> transfer_failed(const Error& e) {
    // A broken connection: the fetcher comes back and resumes where it was.
    if (const auto* io = e.get_if<err::Io>()) {
      if (++broken_ > kMaxIoFailures)
        return err::Fast{
            fmt::format("the connection broke {} times (the last time: {}); start the send again",
                        broken_, io->text)};
      return std::nullopt;
    }
    return e;
  }

 private:
  int wrong_pins_ = 0, strays_ = 0, broken_ = 0;
};

// Waits until the listener or a pending handshake has something to read, the nearest deadline,
// or the cancel poll comes round, whichever is first.
void wait_for_activity(const TcpListener& listener, const std::deque<OfferHandshake>& pending) {
  std::vector<pollfd> fds;
  fds.push_back({listener.fd(), POLLIN, 0});
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptPoll);
  const auto now = Clock::now();
  for (const OfferHandshake& h : pending) {
    fds.push_back({h.fd(), POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(h.deadline() - now);
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  (void)::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
}

}  // namespace

Result<Digest> serve_pack(TcpListener listener, std::string_view pin, ByteView pack,
                          const CancelFlag& cancel, const Progress& progress) {
  Failures failures;
  BackgroundDigest digest(pack);  // the pack never changes during one send: hash it once
  std::deque<OfferHandshake> pending;
  for (;;) {
    if (cancel && cancel->load()) return fail(err::Cancelled{});
    wait_for_activity(listener, pending);

    // New connections join the handshakes under way; the oldest makes room when too many wait.
    for (;;) {
      auto accepted = try_accept_nonblocking(listener);
      if (!accepted) return fail(accepted.error());
      if (!*accepted) break;
      if (!check_bind_addr((*accepted)->peer)) continue;  // silently dropped, not counted
      if (auto st = require_pin(pin); !st) return fail(st.error());
      if (pack.empty()) return fail(err::Fast{"empty pack"});
      TcpStream& stream = (*accepted)->stream;
      if (auto st = configure_stream(stream); !st) {
        if (auto end = failures.handshake_failed(st.error())) return fail(*end);
        continue;
      }
      if (pending.size() == kMaxPendingHandshakes) {
        pending.pop_front();
        if (auto end = failures.handshake_failed(err::Fast{"too many connections at once"}))
          return fail(*end);
      }
      pending.emplace_back(std::move(stream), pin, Clock::now() + kHandshakeDeadline);
    }

    // Handshakes move on as their bytes arrive; one that completes gets the pack.
    for (std::size_t i = 0; i < pending.size();) {
      std::optional<Result<Session>> done = pending[i].advance();
      if (!done && Clock::now() >= pending[i].deadline())
        done = fail(err::Fast{fmt::format("no handshake within {} s", kHandshakeDeadline.count())});
      if (!done) {
        ++i;
        continue;
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      if (!*done) {
        if (auto end = failures.handshake_failed(done->error())) return fail(*end);
        continue;
      }
      const auto started = Clock::now();
      Session session = std::move(**done);
      auto sent = send_offered_pack(session, pack, digest.get(), progress);
      session.close();
      if (sent) return digest.get();
      if (auto end = failures.transfer_failed(sent.error())) return fail(*end);
      // Those still shaking hands waited for the transfer, not for their peers.
      for (OfferHandshake& h : pending) h.postpone(Clock::now() - started);
    }
  }
}

}  // namespace quillmere::fast
