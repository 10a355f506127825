#pragma once
// The Stop message: one side of a transfer ends it for good and tells the other why, so that the
// other side neither retries nor reports a mere broken connection. Kind, one reason byte, then
// UTF-8 text of at most kMaxStopText bytes. Sent once, on a best-effort basis: a peer that is
// already gone simply does not hear it. A peer that does not know the kind ends its transfer as
// it ends on any unexpected message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::fast {

class Session;

enum class StopReason : std::uint8_t {
  Other = 0,
  Cancelled = 1,
  LocalIo = 2,      // this side's disk or files failed (full, too large, unreadable)
  FileChanged = 3,  // a file being sent is no longer as it was read
  WrongPins = 4,    // too many wrong PINs
  TooManyFailures = 5,
};

inline constexpr std::size_t kMaxStopText = 512;
inline constexpr std::size_t kStopHeader = 2;

struct StopMessage {
  StopReason reason = StopReason::Other;
  std::string text;  // valid UTF-8 without control characters; may be empty
};

// The message; `text` made valid UTF-8 and cut at a character boundary to kMaxStopText bytes.
Bytes stop_message(StopReason reason, std::string_view text);
// None when `message` is not a Stop or its text is longer than kMaxStopText bytes; an unknown
// reason reads as Other, invalid UTF-8 and control characters become U+FFFD.
std::optional<StopMessage> parse_stop(ByteView message);

// The reason and the text that tell the peer about `e`, this side's own failure.
StopReason stop_reason_for(const Error& e);
std::string stop_text_for(const Error& e);

// Writes a Stop on `session` once; a write that fails (the peer gone) is ignored, and a peer that
// does not read holds the writer for at most a couple of seconds.
void tell_stop(Session& session, StopReason reason, std::string_view text);
void tell_stop(Session& session, const Error& e);

// After a Stop sent while the peer may still be writing (the fetcher's, amid chunks): ends this
// side's writing and drops what still arrives until the peer closes, for at most a couple of
// seconds. Closing with bytes unread would reset the connection, and a reset may reach the peer
// before it has read the Stop.
void await_peer_close(Session& session);

// The error that ends this side once the peer's Stop arrived. `by_sender`: the peer offered.
Error peer_stopped(const StopMessage& stop, bool by_sender);

}  // namespace quillmere::fast
