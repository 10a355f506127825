// The offerer's side of one transfer after the handshake, and the Wait message before it.

#include <poll.h>

#include <algorithm>

#include "quillmere/fast/stop.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/fast/wait.hpp"

namespace quillmere::fast {

namespace {

// While chunks go out the fetcher says nothing but a Stop, or ends the connection: whichever of
// them has arrived, without waiting for anything else.
std::optional<Error> heard_from_fetcher(Session& session) {
  pollfd p{session.stream().fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
    return std::nullopt;
  Bytes msg;
  if (auto st = session.read_into(msg); !st) return st.error();
  if (auto stop = parse_stop(msg)) return peer_stopped(*stop, false);
  return err::Fast{"unexpected fast message"};
}

// A failed write, or the fetcher's Stop that came before it and explains it.
Error write_failed(Session& session, Error e) {
  if (auto heard = heard_from_fetcher(session); heard && heard->is<err::PeerStopped>())
    return *heard;
  return e;
}

}  // namespace

Bytes wait_message(std::uint64_t read, std::uint64_t total) {
  Bytes m;
  m.reserve(kWaitSize);
  m.push_back(static_cast<std::uint8_t>(MsgKind::Wait));
  append_le(m, read);
  append_le(m, total);
  return m;
}

std::optional<WaitProgress> parse_wait(ByteView message) {
  if (message.size() != kWaitSize || message[0] != static_cast<std::uint8_t>(MsgKind::Wait))
    return std::nullopt;
  return WaitProgress{load_le<std::uint64_t>(message.data() + 1),
                      load_le<std::uint64_t>(message.data() + 9)};
}

Status send_offered_pack(Session& session, PackSource& pack, const Digest& digest,
                         const Progress& progress, const CancelFlag& cancel) {
  const std::uint64_t size = pack.size();
  if (auto st = session.write(offer_message(size, digest)); !st) return st;
  auto reply = session.read();
  if (!reply) return fail(reply.error());
  if (auto stop = parse_stop(*reply)) return fail(peer_stopped(*stop, false));
  if (reply->size() != kFetchSize || (*reply)[0] != static_cast<std::uint8_t>(MsgKind::Fetch))
    return fail(err::Fast{"peer declined"});
  std::uint64_t offset = load_le<std::uint64_t>(reply->data() + 1);
  if (offset > size) return fail(err::Fast{"bad resume offset"});

  // A pack in memory is sealed straight from its bytes into the session's one reused frame
  // buffer; any other is read a chunk at a time into `staged`.
  const ByteView whole = pack.whole();
  Bytes staged(whole.empty() ? static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkData))
                             : 0);
  std::uint8_t header[kChunkHeader];
  header[0] = static_cast<std::uint8_t>(MsgKind::Chunk);
  while (offset < size) {
    if (cancel && cancel->load()) {
      tell_stop(session, StopReason::Cancelled, "cancelled");
      return fail(err::Cancelled{});
    }
    if (auto heard = heard_from_fetcher(session)) return fail(std::move(*heard));
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + kChunkData);
    const std::size_t n = static_cast<std::size_t>(end - offset);
    ByteView data;
    if (!whole.empty()) {
      data = whole.subspan(static_cast<std::size_t>(offset), n);
    } else {
      // This side's files failed: final, and the fetcher hears why. Per the source's promise, a
      // failure other than the system's means the files are not as they were hashed.
      if (auto st = pack.read(offset, std::span(staged).first(n)); !st) {
        Error e = local_error(st.error());
        tell_stop(session, e.is<err::Io>() ? StopReason::LocalIo : StopReason::FileChanged,
                  stop_text_for(e));
        return fail(std::move(e));
      }
      data = ByteView(staged).first(n);
    }
    store_le(header + 1, offset);
    if (auto st = session.write(header, data); !st) return fail(write_failed(session, st.error()));
    if (progress) progress(end, size);
    offset = end;
  }
  const std::uint8_t done = static_cast<std::uint8_t>(MsgKind::Done);
  if (auto st = session.write(ByteView(&done, 1)); !st) return st;
  // A Stop instead of the receipt ends the send with the fetcher's reason (it could not keep the
  // bytes); whatever else stands in for it (nothing, a failed read, another message) counts as a
  // broken connection: the fetcher may come back and finish.
  auto receipt = session.read();
  if (receipt) {
    if (auto stop = parse_stop(*receipt)) return fail(peer_stopped(*stop, false));
  }
  if (!receipt || receipt->empty() || (*receipt)[0] != static_cast<std::uint8_t>(MsgKind::Receipt))
    return fail(err::Io{"no receipt"});
  return {};
}

Status send_offered_pack(Session& session, ByteView pack, const Digest& digest,
                         const Progress& progress, const CancelFlag& cancel) {
  MemoryPackSource source(pack);
  return send_offered_pack(session, source, digest, progress, cancel);
}

}  // namespace quillmere::fast
