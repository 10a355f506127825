#pragma once
// The one error type of the core library. Every fallible operation returns Result<T>; the
// desktop application turns an Error into text with display().

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace quillmere {

namespace err {
// A path no receiver may write; `reason` says why ("a name longer than 255 bytes") when known.
struct HostilePath { std::string path; std::string reason = {}; };
struct SymlinkEscape { std::string path; };
struct HostileFountain {};
struct BindNotAllowed { std::string ip; };
struct Fast { std::string text; };
struct WrongPin {};
struct PayloadTooLarge { std::uint64_t len; std::uint64_t cap; };
struct InvalidPack { std::string reason; };
struct InvalidFountainPacket { std::string reason; };
struct HashMismatch {};
struct UnsupportedKind {};
struct KindMismatch {};
struct Zstd { std::string text; };
struct Qr { std::string text; };
struct WrongPassword {};
struct Seal { std::string reason; };
struct NotUtf8 {};
// An operating-system failure. `local` marks one of this computer's own disk or files (a full
// disk, a file that cannot be read) as opposed to the connection: a transfer retries a broken
// connection, never a local failure.
struct Io {
  std::string text;
  bool local = false;
};
struct Json { std::string text; };
struct InvalidReply { std::string reason; };
// The user stopped the operation (a Wi-Fi offer waiting for its receiver); front ends word it.
struct Cancelled {};
// A selection to pack with no path in it.
struct NothingSelected {};
// A file whose name no pack may carry, found before anything was read; `reason` says why.
struct NameRefused { std::string path; std::string reason; };
// A computer the trusted handshake would not take (unknown, or not trusting this one); `text`
// says which and what to do instead.
struct NotTrusted { std::string text; };
// A computer gave the name of a trusted computer but not its key: the pinning warning.
struct KeyChanged { std::string name; };
// The key store of trusted computers cannot be used; `text` says why.
struct KeyStore { std::string text; };
// The other side of a Wi-Fi transfer ended it and said why (fast/stop.hpp): `by_sender` tells
// whether the offerer or the fetcher stopped, `reason` is the Stop message's reason byte and
// `text` its printable text.
struct PeerStopped {
  bool by_sender = true;
  std::uint8_t reason = 0;
  std::string text;
};
}  // namespace err

class Error {
 public:
  // Alternatives in declaration order; index() follows this order.
  using Variant =
      std::variant<err::HostilePath, err::SymlinkEscape, err::HostileFountain, err::BindNotAllowed,
                   err::Fast, err::WrongPin, err::PayloadTooLarge, err::InvalidPack,
                   err::InvalidFountainPacket, err::HashMismatch, err::UnsupportedKind,
                   err::KindMismatch, err::Zstd, err::Qr, err::WrongPassword, err::Seal,
                   err::NotUtf8, err::Io, err::Json, err::InvalidReply, err::Cancelled,
                   err::NothingSelected, err::NameRefused, err::NotTrusted, err::KeyChanged,
                   err::KeyStore, err::PeerStopped>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  Error(T&& alt) : v_(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  // The fixed display text of the alternative, with its carried value.
  std::string display() const;

  template <typename T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <typename T>
  T* get_if() { return std::get_if<T>(&v_); }
  const Variant& variant() const { return v_; }

  bool operator==(const Error& other) const { return display() == other.display() && v_.index() == other.v_.index(); }

 private:
  Variant v_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthands for building failed results.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> invalid_pack(std::string reason) {
  return fail(err::InvalidPack{std::move(reason)});
}
// An operating-system failure, optionally naming what it was about (usually a path).
Error io_error(const std::error_code& ec, std::string_view what = {});
Error io_error_errno(int errnum, std::string_view what = {});
// The same error, an Io one marked as this computer's own disk's or files' (err::Io::local).
Error local_error(Error e);
// The failure of std::filesystem::create_directories, the same with every C++ library: where a
// path exists and is not a folder, libstdc++ reports "Not a directory" and libc++ "File exists";
// both read as the first.
Error create_directories_error(const std::error_code& ec, std::string_view what = {});

}  // namespace quillmere
