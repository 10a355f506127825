/*
 * Turns application errors into display text: a core error shows its own text, and every other
 * kind is prefixed by its kind except Message. Also shapes text into a sentence.
 */
#include "error.hpp"

#include <fmt/format.h>

#include "quillmere/text.hpp"

namespace quillmere::desktop {

std::string AppError::display() const {
  if (const auto* core = std::get_if<Error>(&v_)) return core->display();
  const auto& o = std::get<Other>(v_);
  switch (o.kind) {
    case Kind::Io:
      return fmt::format("io: {}", o.text);
    case Kind::Camera:
      return fmt::format("camera: {}", o.text);
    case Kind::Fast:
      return fmt::format("fast: {}", o.text);
    case Kind::Handshake:
      return fmt::format("handshake failed: {}", o.text);
    case Kind::Pairing:
      return fmt::format("pairing: {}", o.text);
    case Kind::Mdns:
      return fmt::format("mdns: {}", o.text);
    case Kind::Message:
      break;
  }
  return o.text;
}

std::string as_sentence(std::string_view text) {
  std::string out(trim_ws(text));
  if (out.empty()) return out;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  const char last = out.back();
  // For example, "  disk full " becomes "Disk full."; an empty or all-whitespace text stays empty.
  if (last != '.' && last != '!' && last != '?') out.push_back('.');
  return out;
}

}  // namespace quillmere::desktop
