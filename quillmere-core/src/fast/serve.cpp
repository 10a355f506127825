// The offerer: listens, runs the handshakes of incoming connections side by side, and sends the
// pack to the first fetcher that completes one, until a fetcher confirms receipt. The pack may
// still be in preparation meanwhile: a fetcher through the handshake then hears Wait messages.

#include "quillmere/fast/serve.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "offer_handshake.hpp"
#include "quillmere/fast/stop.hpp"

namespace quillmere::fast {

namespace {

using Clock = std::chrono::steady_clock;

// The connection broke: the fetcher may come back. Every other failure ends the transfer.
bool broken_connection(const Error& e) {
  const auto* io = e.get_if<err::Io>();
  return io && !io->local;
}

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
    // A broken connection: the fetcher comes back and resumes where it was. So may a fetcher that
    // stopped for a failure of its own (a full disk) once it is mended; what it said is kept for
    // the message that ends the send. A failure of this computer's own files ends it at once.
    const auto* stopped = e.get_if<err::PeerStopped>();
    if (!stopped && !broken_connection(e)) return e;
    if (++broken_ <= kMaxIoFailures) return std::nullopt;
    if (stopped)
      return err::Fast{fmt::format("{} transfers failed (the last time: {}); start the send again",
                                   broken_, e.display())};
    return err::Fast{
        fmt::format("the connection broke {} times (the last time: {}); start the send again",
                    broken_, e.get_if<err::Io>()->text)};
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

// Holds a fetcher through the handshake until the pack is ready: Wait messages after
// `pace.first`, then every `pace.every`. The source, or the error that ends the send (preparing
// failed, local when it is Io; cancelled); a failed write is a broken connection (Io).
Result<PendingPack::State> await_pack(Session& session, const PendingPack& pending,
                                      const CancelFlag& cancel, WaitPace pace) {
  auto next = Clock::now() + pace.first;
  for (;;) {
    PendingPack::State st = pending.state();
    if (st.error) return fail(local_error(*st.error));
    if (st.source) return st;
    if (cancel && cancel->load()) return fail(err::Cancelled{});
    if (Clock::now() >= next) {
      if (auto sent = session.write(wait_message(st.progress.read, st.progress.total)); !sent)
        return fail(sent.error());
      next += pace.every;
    }
    pending.wait_until(std::min(next, Clock::now() + kAcceptPoll));
  }
}

}  // namespace

void PendingPack::reading(std::uint64_t read, std::uint64_t total) {
  std::lock_guard lock(m_);
  state_.progress = {read, total};
}

void PendingPack::ready(std::shared_ptr<PackSource> source, const Digest& digest) {
  {
    std::lock_guard lock(m_);
    state_.progress = {source->size(), source->size()};
    state_.source = std::move(source);
    state_.digest = digest;
  }
  cv_.notify_all();
}

void PendingPack::failed(Error e) {
  {
    std::lock_guard lock(m_);
    state_.error = std::move(e);
  }
  cv_.notify_all();
}

PendingPack::State PendingPack::state() const {
  std::lock_guard lock(m_);
  return state_;
}

void PendingPack::wait_until(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(m_);
  cv_.wait_until(lock, until, [&] { return state_.source || state_.error; });
}

Result<Digest> serve_pending(TcpListener listener, std::string_view pin, PendingPack& prepared,
                             const CancelFlag& cancel, const Progress& progress, WaitPace pace,
                             const TrustContext* trust) {
  Failures failures;
  std::deque<OfferHandshake> pending;
  for (;;) {
    if (cancel && cancel->load()) return fail(err::Cancelled{});
    if (auto st = prepared.state(); st.error) return fail(*st.error);
    wait_for_activity(listener, pending);

    // New connections join the handshakes under way; the oldest makes room when too many wait.
    for (;;) {
      auto accepted = try_accept_nonblocking(listener);
      if (!accepted) return fail(accepted.error());
      if (!*accepted) break;
      if (!check_bind_addr((*accepted)->peer)) continue;  // silently dropped, not counted
      if (auto st = require_pin(pin); !st) return fail(st.error());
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
      pending.emplace_back(std::move(stream), pin, Clock::now() + kHandshakeDeadline, trust);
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
      const bool by_pin = !pending[i].trusted();
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      if (!*done) {
        if (auto end = failures.handshake_failed(done->error())) return fail(*end);
        continue;
      }
      const auto started = Clock::now();
      Session session = std::move(**done);
      auto pack = await_pack(session, prepared, cancel, pace);
      Status sent;
      if (!pack) {
        // The fetcher waits for a pack that will not come: it hears why.
        if (!broken_connection(pack.error())) tell_stop(session, pack.error());
        sent = fail(pack.error());
      } else if (pack->source->size() == 0) {
        return fail(err::Fast{"empty pack"});
      } else {
        sent = send_offered_pack(session, *pack->source, pack->digest, progress, cancel);
      }
      // Computers that proved each other with the PIN may now remember each other.
      if (sent && by_pin && trust) pair_as_offerer(session, *trust);
      if (sent) return pack->digest;
      if (auto end = failures.transfer_failed(sent.error())) {
        // The last of too many failed transfers: should the fetcher still be there, it hears that
        // the send is over. Other endings were told where they happened.
        if (broken_connection(sent.error()) || sent.error().is<err::PeerStopped>())
          tell_stop(session, StopReason::TooManyFailures, stop_text_for(*end));
        return fail(*end);
      }
      session.close();
      // Those still shaking hands waited for the transfer, not for their peers.
      for (OfferHandshake& h : pending) h.postpone(Clock::now() - started);
    }
  }
}

Result<Digest> serve_pack(TcpListener listener, std::string_view pin, ByteView pack,
                          const CancelFlag& cancel, const Progress& progress,
                          const TrustContext* trust) {
  if (auto st = require_pin(pin); !st) return fail(st.error());
  // Hashed on its own thread from the moment the send starts, so a large pack is hashed while
  // the offerer waits for the user; stops early when the send ends first.
  PendingPack prepared;
  std::jthread hashing([&prepared, pack](std::stop_token stop) {
    constexpr std::size_t kPiece = 16u << 20;
    Blake3 hasher;
    for (std::size_t off = 0; off < pack.size(); off += kPiece) {
      if (stop.stop_requested()) return;
      hasher.update(pack.subspan(off, std::min(kPiece, pack.size() - off)));
      prepared.reading(std::min(off + kPiece, pack.size()), pack.size());
    }
    prepared.ready(std::make_shared<MemoryPackSource>(pack), hasher.finalize());
  });
  return serve_pending(std::move(listener), pin, prepared, cancel, progress, {}, trust);
}

}  // namespace quillmere::fast
