// One connection after another until the offer is fetched whole, kept, and receipted.

#include "fetch_loop.hpp"

#include <thread>

#include "quillmere/fast/stop.hpp"
#include "quillmere/fast/trust.hpp"

namespace quillmere::fast {

namespace {

// The sink failed: this computer's own failure, final, and the offerer hears why. One the user
// chose (Cancelled) ends this fetch alone, as a stop between chunks does: the offerer keeps
// offering, and a fetch started again resumes.
std::unexpected<Error> sink_failed(Session& session, const Error& e) {
  Error local = local_error(e);
  if (!local.is<err::Cancelled>()) {
    tell_stop(session, local);
    await_peer_close(session);
  }
  return fail(std::move(local));
}

// One connection.
Status fetch_once(const SocketAddr& addr, std::string_view pin, FetchSink& sink,
                  const FetchHooks& hooks) {
  auto stream = TcpStream::connect(addr, kConnectTimeout);
  if (!stream) return fail(stream.error());
  if (auto st = configure_stream(*stream); !st) return fail(st.error());
  auto session = fetcher_handshake(std::move(*stream), pin, hooks.trust);
  if (!session) return fail(session.error());

  Bytes msg;
  auto offer = read_offer(*session, msg, hooks.waiting);
  if (!offer) return fail(offer.error());
  if (offer->size > kMaxFetchPack) return fail(err::PayloadTooLarge{offer->size, kMaxFetchPack});
  auto start = sink.offered(*offer);
  if (!start) return sink_failed(*session, start.error());
  std::uint64_t held = *start;
  if (auto st = session->write(fetch_message(held)); !st) return st;

  for (;;) {
    if (auto st = session->read_into(msg); !st) return st;
    if (msg.empty()) return fail(err::Fast{"unexpected fast message"});
    if (auto stop = parse_stop(msg)) return fail(peer_stopped(*stop, true));
    if (msg[0] == static_cast<std::uint8_t>(MsgKind::Chunk)) {
      if (msg.size() < kChunkHeader) return fail(err::Fast{"short chunk"});
      const std::uint64_t offset = load_le<std::uint64_t>(msg.data() + 1);
      const std::uint64_t n = msg.size() - kChunkHeader;
      if (offset != held) return fail(err::Fast{"chunk out of order"});
      if (offset + n > offer->size) return fail(err::Fast{"chunk past end"});
      if (auto ok = sink.take(offset, ByteView(msg).subspan(kChunkHeader)); !ok)
        return sink_failed(*session, ok.error());
      held = offset + n;
      if (hooks.progress) hooks.progress(held, offer->size);
      // Ended here without a word: the offerer keeps offering, and a fetch started again
      // resumes.
      if (hooks.stop && hooks.stop->load()) return fail(err::Cancelled{});
      continue;
    }
    if (msg[0] != static_cast<std::uint8_t>(MsgKind::Done))
      return fail(err::Fast{"unexpected fast message"});
    if (held != offer->size) return fail(err::Fast{"incomplete fast transfer"});
    if (sink.digest() != offer->digest) {
      // Bytes kept from an earlier run were damaged on disk: start this offer again (a broken
      // connection as far as the retries go). Fresh bytes that do not match are the sender's.
      if (sink.held_from_disk()) {
        if (auto ok = sink.restart(); !ok) return sink_failed(*session, ok.error());
        return fail(err::Io{"the kept part was damaged; fetching the offer again"});
      }
      sink.discard();
      return fail(err::Fast{"fast hash mismatch"});
    }
    // No receipt before the bytes are safe: without one the sender keeps offering.
    if (auto ok = sink.keep(); !ok) return sink_failed(*session, ok.error());
    const std::uint8_t receipt = static_cast<std::uint8_t>(MsgKind::Receipt);
    (void)session->write(ByteView(&receipt, 1));
    if (hooks.trust && !pin.empty()) pair_as_fetcher(*session, *hooks.trust);
    return {};
  }
}

}  // namespace

Status run_fetch(const SocketAddr& addr, std::string_view pin, FetchSink& sink,
                 const FetchHooks& hooks) {
  if (auto st = require_pin_or_trust(pin, hooks.trust); !st) return st;
  if (auto st = require_local_peer(addr); !st) return st;
  for (int i = 0;; ++i) {
    auto got = fetch_once(addr, pin, sink, hooks);
    if (got) return got;
    const auto* io = got.error().get_if<err::Io>();
    if (!io || io->local || !sink.has_offer() || i > kFetchAttempts - 2) return got;
    std::this_thread::sleep_for(kRetryStep * (i + 1));
  }
}

}  // namespace quillmere::fast
