#pragma once
// The review flow's state: the item on the review screen, or a sealed arrival waiting for its
// password.

#include <optional>
#include <string>
#include <utility>

#include "app/pending_types.hpp"
#include "app/texture.hpp"

namespace quillmere::desktop {

struct ReviewFlow {
  std::optional<ReviewState> shown;
  std::optional<Texture> texture;  // the shown picture, uploaded before drawing
  // A sealed arrival and how it came, until it is opened or left.
  std::optional<std::pair<Bytes, Method>> sealed;
  std::string password;
  bool show_password = false;
  std::string error;
  bool unsealing = false;  // a key derivation in flight; its answer clears it

  void reset() {
    shown.reset();
    texture.reset();
    sealed.reset();
    password.clear();
    show_password = false;
    error.clear();
  }
};

}  // namespace quillmere::desktop
