/*
 * Turns the error variant into readable messages and builds I/O errors from system error codes.
 * display visits whichever alternative is held, with one lambda per kind joined by overloaded.
 * io_error and io_error_errno wrap a code, with optional context, into err::Io. local_error flags
 * an Io error as local and returns other kinds unchanged. create_directories_error adjusts one
 * code before wrapping it.
 */
#include "quillmere/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace quillmere {

namespace {
// This joins several lambdas into one callable that has all their call operators, which is the
// form std::visit takes.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// Hundreds of bytes of path help nobody reading a message: a long one is cut at a character
// boundary and its length given.
std::string shortened_path(std::string_view path) {
  // Paths up to 240 bytes are shown whole. A 300-byte path shows its first 120 bytes, fewer if a
  // character spans the cut, then an ellipsis and "(300 bytes)".
  constexpr std::size_t kShown = 120, kWhole = 2 * kShown;
  if (path.size() <= kWhole) return std::string(path);
  // The loop steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls at the start of
  // a character.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}\u2026 ({} bytes)", path.substr(0, cut), path.size());
}
}  // namespace

std::string Error::display() const {
  // Every lambda returns std::string, so the visit has a single result type. An alternative with
  // no lambda here would not compile.
  return std::visit(
      overloaded{
          [](const err::HostilePath& e) {
            // Only hostile paths are shortened; symlink escapes and refused names print their path
            // whole.
            const std::string shown = shortened_path(e.path);
            if (e.reason.empty()) return fmt::format("hostile path: {}", shown);
            return fmt::format("hostile path: {}: {}", shown, e.reason);
          },
          [](const err::SymlinkEscape& e) { return fmt::format("symlink escape at {}", e.path); },
          [](const err::HostileFountain&) {
            // The text is fixed; it carries no values from the error.
            return std::string("hostile fountain parameters (totalLen vs k×blockLen)");
          },
          [](const err::BindNotAllowed& e) {
            return fmt::format("bind address not allowed: {}", e.ip);
          },
          [](const err::Fast& e) { return fmt::format("fast: {}", e.text); },
          [](const err::WrongPin&) { return std::string("wrong PIN"); },
          [](const err::PayloadTooLarge& e) {
            return fmt::format("payload exceeds cap ({} > {} bytes)", e.len, e.cap);
          },
          [](const err::InvalidPack& e) { return fmt::format("invalid pack: {}", e.reason); },
          [](const err::InvalidFountainPacket& e) {
            return fmt::format("invalid fountain packet: {}", e.reason);
          },
          [](const err::HashMismatch&) { return std::string("hash mismatch"); },
          [](const err::UnsupportedKind&) { return std::string("unsupported payload kind"); },
          [](const err::KindMismatch&) { return std::string("kind mismatch for path"); },
          [](const err::Zstd& e) { return fmt::format("zstd: {}", e.text); },
          [](const err::Qr& e) { return fmt::format("qr: {}", e.text); },
          [](const err::WrongPassword&) { return std::string("wrong password"); },
          [](const err::Seal& e) { return e.reason; },
          [](const err::NotUtf8&) { return std::string("text payload is not valid UTF-8"); },
          [](const err::Io& e) { return fmt::format("io: {}", e.text); },
          [](const err::Json& e) { return fmt::format("json: {}", e.text); },
          [](const err::InvalidReply& e) { return fmt::format("invalid reply: {}", e.reason); },
          [](const err::Cancelled&) { return std::string("fast: cancelled"); },
          [](const err::NothingSelected&) { return std::string("Nothing selected."); },
          [](const err::NameRefused& e) {
            return fmt::format("cannot pack {}: {}", e.path, e.reason);
          },
          [](const err::NotTrusted& e) { return e.text; },
          [](const err::KeyChanged& e) {
            // {0} is used twice, so the computer's name appears in both places.
            return fmt::format(
                "warning: a computer gives the name of the trusted computer \"{0}\" but does not "
                "hold its key; refused, nothing was moved. If {0} was set up again, forget it and "
                "pair again with the PIN",
                e.name);
          },
          [](const err::KeyStore& e) { return fmt::format("key store: {}", e.text); },
          [](const err::PeerStopped& e) {
            // by_sender chooses which side is named as having stopped; the peer's own text follows
            // the colon.
            return fmt::format("{}: {}",
                               e.by_sender ? "the sender stopped the send" : "the receiver stopped",
                               e.text);
          },
      },
      v_);
}

Error io_error(const std::error_code& ec, std::string_view what) {
  // With no context the message is the system text alone; otherwise the context comes first, then
  // a colon.
  if (what.empty()) return err::Io{ec.message()};
  return err::Io{fmt::format("{}: {}", what, ec.message())};
}

Error io_error_errno(int errnum, std::string_view what) {
  // The generic category makes errnum read as a POSIX errno value.
  return io_error(std::error_code(errnum, std::generic_category()), what);
}

Error local_error(Error e) {
  // Only Io errors carry the local flag; any other kind passes through untouched.
  if (auto* io = e.get_if<err::Io>()) io->local = true;
  return e;
}

Error create_directories_error(const std::error_code& ec, std::string_view what) {
  // file_exists is reported as ENOTDIR, so the message reads as a path that is not a folder. Every
  // other code is wrapped as it is.
  if (ec == std::errc::file_exists) return io_error_errno(ENOTDIR, what);
  return io_error(ec, what);
}

}  // namespace quillmere
