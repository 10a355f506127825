#pragma once
// The Wi-Fi wire protocol below the transfer: plain handshake frames, the PIN handshake
// (SPAKE2, BLAKE3 key schedule, key confirmation) and the encrypted Session.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::fast {

inline constexpr std::string_view kFrameMagic = "QMFT";
inline constexpr std::uint8_t kProtocolVersion = 2;
// The plain frames of the trusted handshake (trust.hpp) carry this version instead. An offerer
// that does not speak it refuses such a frame by its version and closes the connection.
inline constexpr std::uint8_t kTrustedVersion = 3;
inline constexpr std::size_t kPlainHeader = 9;
inline constexpr std::uint32_t kMaxPlainBody = 256;
// Largest message a writer seals (1 MiB chunk plus header room) and largest ciphertext read.
inline constexpr std::size_t kMaxMessage = 0x100040;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::uint32_t kMaxCiphertext = kMaxMessage + kTagSize;

// Handshake constants shared byte for byte by every build that is to interoperate.
inline constexpr std::string_view kFetcherIdentity = "quillmere fetch";
inline constexpr std::string_view kOffererIdentity = "quillmere offer";
inline constexpr std::string_view kRootContext = "quillmere fast root v1";
inline constexpr std::string_view kOfferToFetchContext = "quillmere fast offer->fetch v1";
inline constexpr std::string_view kFetchToOfferContext = "quillmere fast fetch->offer v1";
inline constexpr std::string_view kFetcherLabel = "fetch";
inline constexpr std::string_view kOffererLabel = "offer";
static_assert(kFetcherIdentity.size() == 15 && kOffererIdentity.size() == 15);
static_assert(kRootContext.size() == 22);
static_assert(kOfferToFetchContext.size() == 30 && kFetchToOfferContext.size() == 30);
static_assert(kFetcherLabel.size() == 5 && kOffererLabel.size() == 5);

// Exactly four ASCII digits.
bool valid_pin(std::string_view pin);
Status require_pin(std::string_view pin);

// What a plain frame says about a peer that is not this protocol: another program, or another
// version of Quillmere (older and newer ones are told apart).
inline constexpr std::string_view kNotOurProtocol =
    "the other side does not speak the Quillmere Wi-Fi protocol";
inline constexpr std::string_view kPeerOlder =
    "the other device runs an older Quillmere; update both";
inline constexpr std::string_view kPeerNewer =
    "the other device runs a newer Quillmere; update this one";

// A plain frame's header (its first kPlainHeader bytes): the body length, or Fast naming what is
// wrong (magic, then version, then length). As few as one byte already tell a peer that is not
// this protocol: `head` may be shorter than the header, and then gives 0 when nothing is wrong
// so far.
// A frame of another version than `version` is refused as an older or a newer Quillmere's.
Result<std::uint32_t> check_plain_header(ByteView head, std::uint8_t version = kProtocolVersion);
// The version of a first frame, which chooses the handshake: kProtocolVersion (PIN) or
// kTrustedVersion; others are refused as above. None while fewer than 5 bytes are here.
Result<std::optional<std::uint8_t>> plain_version(ByteView head);

Status write_plain(TcpStream& stream, ByteView body, std::uint8_t version = kProtocolVersion);
Result<Bytes> read_plain(TcpStream& stream, std::uint8_t version = kProtocolVersion);

// Compares all 32 bytes whatever they hold.
bool constant_eq(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b);

// One direction's key and frame counter.
struct Sealer {
  std::array<std::uint8_t, 32> key{};
  std::uint64_t counter = 0;

  Sealer() = default;
  Sealer(const std::array<std::uint8_t, 32>& k) : key(k) {}  // NOLINT
  Sealer(Sealer&& o) noexcept;
  Sealer& operator=(Sealer&& o) noexcept;
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;
  ~Sealer() { wipe(); }

  // Four zero bytes then the counter (little-endian); advances the counter.
  Result<std::array<std::uint8_t, 12>> nonce();
  void wipe();
};

// An encrypted connection: owns the stream, wipes both keys when it ends.
class Session {
 public:
  Session(Sealer write, Sealer read, TcpStream stream);
  Session(Session&&) noexcept = default;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { close(); }

  Status write(ByteView message);
  // Seals `head` followed by `body` as one message, without joining them first.
  Status write(ByteView head, ByteView body);
  Result<Bytes> read();
  // Like read(), into a buffer the caller reuses across frames (capacity kept).
  Status read_into(Bytes& message);

  // Closes the socket, then zeroes both keys.
  void close();
  const Sealer& write_sealer() const { return write_; }
  const Sealer& read_sealer() const { return read_; }
  TcpStream& stream() { return stream_; }

 private:
  Sealer write_;
  Sealer read_;
  TcpStream stream_;
  Bytes out_;  // frame under construction, reused
};

// Runs the PIN handshake on a connected stream (fetcher = SPAKE2 side A). The stream is closed
// on any failure. The PIN format is not checked here.
Result<Session> handshake(TcpStream stream, std::string_view pin, bool fetcher);

}  // namespace quillmere::fast
