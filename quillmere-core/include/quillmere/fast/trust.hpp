#pragma once
// Trusted computers: two computers that once moved something with the PIN may remember each
// other's long-term keys, and later connections between them need no PIN. The key store keeps
// this installation's key pair and the computers it trusts; the trusted handshake (Noise XX)
// proves both keys on every connection; a computer that claims a trusted name with another key
// is refused, never re-paired behind the user's back.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/fast/noise.hpp"
#include "quillmere/fast/wire.hpp"

namespace quillmere::fast {

using PublicKey = Key32;

struct TrustedPeer {
  std::string name;
  PublicKey key{};
  std::string since;  // the local date of the pairing, "YYYY-MM-DD"

  bool operator==(const TrustedPeer&) const = default;
};

// 32 lowercase hexadecimal digits: the first half of the key's BLAKE3 digest. What discovery
// may announce (TXT "fp") and what people compare; it says nothing secret.
std::string key_fingerprint(const PublicKey& key);
// The same in groups of four digits, for reading aloud.
std::string spaced_fingerprint(const PublicKey& key);

// The names a handshake carries are cut to this many bytes (at a character boundary), so that
// every handshake message fits a plain frame.
inline constexpr std::size_t kMaxPeerName = 128;
std::string wire_name(std::string_view name);

// How a peer's key and the name it gives compare with the trusted computers.
struct PeerCheck {
  enum class Outcome { Trusted, Unknown, KeyChanged };
  Outcome outcome = Outcome::Unknown;
  TrustedPeer peer;  // Trusted: as remembered; otherwise the name it gave and its key
};
// A known key is trusted under the name it was paired with; an unknown key that gives the name
// of a trusted computer is KeyChanged; anything else Unknown.
PeerCheck check_peer(std::span<const TrustedPeer> trusted, const PublicKey& key,
                     std::string_view claimed_name);

// The file "trust.json" in the configuration folder: this installation's secret key, the name
// it goes by when no other is configured, and the trusted computers. Owner-only (0600): a file
// that another user can read or change, or that belongs to another user, is refused at load.
class KeyStore {
 public:
  static constexpr std::string_view kFileName = "trust.json";

  // None when there is no store yet; KeyStore errors for one that is refused or damaged.
  static Result<std::optional<KeyStore>> load(const std::filesystem::path& dir);
  // The store, made on first use with a new key pair and `name`.
  static Result<KeyStore> load_or_create(const std::filesystem::path& dir, std::string_view name);

  const X25519Pair& identity() const { return identity_; }
  const std::string& name() const { return name_; }
  const std::vector<TrustedPeer>& peers() const { return peers_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Adds `peer`, or refreshes the entry with its key (name and date). KeyStore error when its
  // name belongs to another key. The file is read again, changed and replaced under a lock, so
  // that two programs sharing the folder lose nothing; this object then holds the new list.
  Status remember(const TrustedPeer& peer);
  // Removes the computer of that name; false when there is none.
  Result<bool> forget(std::string_view name);

 private:
  KeyStore() = default;
  std::filesystem::path dir_;
  X25519Pair identity_;
  std::string name_;
  std::vector<TrustedPeer> peers_;

  friend struct KeyStoreFile;
};

// What happened with trust on one connection, for the front end to show.
struct TrustEvent {
  enum class Kind {
    Connected,  // a trusted handshake succeeded with `peer`
    Refused,    // a computer was refused; `error` says why (KeyChanged is the warning)
    Paired,     // `peer` was remembered after a PIN transfer
    NotPaired,  // remembering did not happen; `text` says why
  };
  Kind kind;
  TrustedPeer peer;
  std::optional<Error> error;
  std::string text;  // NotPaired: why; Refused: which connection ("a connection from ADDR")
};

// What one side brings to a connection.
struct TrustContext {
  X25519Pair identity;
  std::string name;  // the name this computer gives
  std::vector<TrustedPeer> peers;
  // Remember the other side after a PIN transfer, when it asks for the same; written to the key
  // store in `store_dir`.
  bool remember = false;
  std::filesystem::path store_dir;
  // Runs on the transfer thread.
  std::function<void(const TrustEvent&)> on_event;

  static TrustContext from(const KeyStore& store, std::string name);
  void tell(TrustEvent event) const {
    if (on_event) on_event(event);
  }
};

// A trusted handshake's outcome: the encrypted Session and whom it is with.
struct TrustedSession {
  Session session;
  TrustedPeer peer;
};
// Runs the trusted handshake as the fetcher on a connected stream (closed on failure). The
// offerer must be a trusted computer: KeyChanged when it gives a trusted name with another key,
// NotTrusted when it is unknown, when it does not trust this computer, or when it does not take
// trusted transfers (an older Quillmere closes the connection: also NotTrusted, "use the PIN").
Result<TrustedSession> trusted_handshake(TcpStream stream, const TrustContext& trust);

// The fetcher's handshake: the trusted one when there is no PIN and a trust context (telling
// it Connected), else the PIN's.
Result<Session> fetcher_handshake(TcpStream stream, std::string_view pin,
                                  const TrustContext* trust);
// A fetch needs a valid PIN, or none with a trust context.
Status require_pin_or_trust(std::string_view pin, const TrustContext* trust);

// Pairing, after a transfer that the PIN opened, on its session before it closes. Only a side
// whose `trust.remember` is set takes part: the fetcher offers its key and name after the
// receipt, the offerer answers with its own, the fetcher stores the offerer and confirms, then
// the offerer stores the fetcher. A side that did not ask sends nothing more and closes, as
// older ones do after the receipt; the other side then tells NotPaired. The transfer's result
// never depends on pairing.
inline constexpr std::uint8_t kPairKind = 0x20;          // kind, public key (32), name
inline constexpr std::uint8_t kPairedKind = 0x21;        // kind
inline constexpr std::uint8_t kPairDeclinedKind = 0x22;  // kind, reason
void pair_as_fetcher(Session& session, const TrustContext& trust);
void pair_as_offerer(Session& session, const TrustContext& trust);

}  // namespace quillmere::fast
