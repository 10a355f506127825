#pragma once
// The application's own error: a core error or a failure of one of its platform services.

#include <string>
#include <string_view>
#include <variant>

#include "quillmere/error.hpp"

namespace quillmere::desktop {

class AppError {
 public:
  enum class Kind { Io, Camera, Fast, Handshake, Pairing, Mdns, Message };

  AppError(Error core) : v_(std::move(core)) {}  // NOLINT: a core error is an application error
  AppError(Kind kind, std::string text) : v_(Other{kind, std::move(text)}) {}

  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }

  std::string display() const;

 private:
  struct Other {
    Kind kind;
    std::string text;
  };
  std::variant<Error, Other> v_;
};

// A message as a sentence: first letter capitalised, a full stop added when it has no final
// punctuation. Core errors read as phrases; the application shows them as sentences.
std::string as_sentence(std::string_view text);

}  // namespace quillmere::desktop
