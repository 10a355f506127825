/*
 * Builds and reads the Stop message that ends a transfer with a reason: a kind byte, a reason byte
 * and UTF-8 text of at most kMaxStopText bytes. Errors are mapped to a reason and a text.
 * tell_stop sends the message with a bounded send time, and await_peer_close half-closes the
 * connection, then drains it for a short while so the peer can read what was sent. Received text
 * is cleaned of terminal control characters before it is returned.
 */
#include "quillmere/fast/stop.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "quillmere/fast/transfer.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace {

// The longest a Stop may wait for a peer that does not read, and for a peer to close after it.
constexpr int kStopWriteSeconds = 2;
constexpr std::chrono::seconds kStopCloseWait{2};

// Text for the other side's screen: its own words, but nothing that moves a terminal's cursor.
std::string shown_text(std::string_view raw) {
  // After lossy_utf8 the text is valid UTF-8, so a 0xC2 byte is always a lead byte followed by a
  // continuation byte.
  const std::string valid = lossy_utf8(raw);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto c = static_cast<unsigned char>(valid[i]);
    const bool c0 = c < 0x20 || c == 0x7F;
    // U+0080..U+009F are encoded as 0xC2 followed by 0x80..0x9F, so this catches exactly the C1
    // controls. Example: in "\x1b[2J" the ESC byte becomes U+FFFD and "[2J" stays.
    const bool c1 = c == 0xC2 && i + 1 < valid.size() &&
                    static_cast<unsigned char>(valid[i + 1]) < 0xA0;  // U+0080..U+009F
    if (c0 || c1) {
      out += "\uFFFD";
      i += c1 ? 2 : 1;
      continue;
    }
    // Other bytes, including each byte of a longer character, are copied one by one.
    out += valid[i++];
  }
  return out;
}

std::string_view reason_words(StopReason reason) {
  switch (reason) {
    case StopReason::Cancelled: return "cancelled";
    case StopReason::LocalIo: return "a disk or file error";
    case StopReason::FileChanged: return "a file changed while it was being sent";
    case StopReason::WrongPins: return "too many wrong PIN attempts";
    case StopReason::TooManyFailures: return "too many failed connections";
    case StopReason::Other: break;
  }
  // Other, and any value the switch does not name, ends up here.
  return "no reason given";
}

}  // namespace

Bytes stop_message(StopReason reason, std::string_view text) {
  std::string valid = lossy_utf8(text);
  // The cut moves back past continuation bytes (10xxxxxx) to a lead byte, so no character is
  // split: a two-byte character starting at kMaxStopText - 1 is dropped whole. valid[cut] is in
  // range because the string is longer than kMaxStopText.
  if (valid.size() > kMaxStopText) {
    std::size_t cut = kMaxStopText;
    while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
    valid.resize(cut);
  }
  Bytes m;
  m.reserve(kStopHeader + valid.size());
  m.push_back(static_cast<std::uint8_t>(MsgKind::Stop));
  m.push_back(static_cast<std::uint8_t>(reason));
  append(m, as_bytes(valid));
  return m;
}

std::optional<StopMessage> parse_stop(ByteView message) {
  if (message.size() < kStopHeader || message.size() > kStopHeader + kMaxStopText ||
      message[0] != static_cast<std::uint8_t>(MsgKind::Stop))
    return std::nullopt;
  StopMessage stop;
  // A reason byte above TooManyFailures's value is read as Other, so an unknown reason still
  // parses.
  stop.reason = message[1] <= static_cast<std::uint8_t>(StopReason::TooManyFailures)
                    ? static_cast<StopReason>(message[1])
                    : StopReason::Other;
  const ByteView text = message.subspan(kStopHeader);
  stop.text = shown_text(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  return stop;
}

StopReason stop_reason_for(const Error& e) {
  if (e.is<err::Cancelled>()) return StopReason::Cancelled;
  if (e.is<err::Io>()) return StopReason::LocalIo;
  return StopReason::Other;
}

// Cancelled gets fixed words, Io and Fast errors their own text, and anything else its display
// form.
std::string stop_text_for(const Error& e) {
  if (e.is<err::Cancelled>()) return std::string(reason_words(StopReason::Cancelled));
  if (const auto* io = e.get_if<err::Io>()) return io->text;
  if (const auto* f = e.get_if<err::Fast>()) return f->text;
  return e.display();
}

void tell_stop(Session& session, StopReason reason, std::string_view text) {
  timeval tv{};
  // The send timeout stays set on the socket after this call; the write's result is dropped.
  tv.tv_sec = kStopWriteSeconds;
  (void)::setsockopt(session.stream().fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  (void)session.write(stop_message(reason, text));
}

void tell_stop(Session& session, const Error& e) {
  tell_stop(session, stop_reason_for(e), stop_text_for(e));
}

void await_peer_close(Session& session) {
  using Clock = std::chrono::steady_clock;
  const int fd = session.stream().fd();
  // SHUT_WR sends end-of-stream after the bytes already written. Nothing is done when the
  // descriptor is invalid or shutdown fails.
  if (fd < 0 || ::shutdown(fd, SHUT_WR) != 0) return;
  const auto until = Clock::now() + kStopCloseWait;
  std::uint8_t dropped[64 * 1024];
  for (;;) {
    // The time left is recomputed each round, so retries after EINTR do not stretch the two
    // seconds.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, dropped, sizeof dropped, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed (or reset): done
  }
}

Error peer_stopped(const StopMessage& stop, bool by_sender) {
  // An empty text from the peer falls back to the words for its reason.
  std::string text = stop.text.empty() ? std::string(reason_words(stop.reason)) : stop.text;
  return err::PeerStopped{by_sender, static_cast<std::uint8_t>(stop.reason), std::move(text)};
}

}  // namespace quillmere::fast
