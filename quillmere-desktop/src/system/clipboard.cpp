#include "system/clipboard.hpp"

#include <GLFW/glfw3.h>

namespace quillmere::desktop::system {

// GLFW reports clipboard failures through its error callback; the window code installs one
// that stays quiet, so a failed read is simply "no text".
std::optional<std::string> clipboard_text() {
  const char* text = glfwGetClipboardString(nullptr);
  if (!text) return std::nullopt;
  return std::string(text);
}

bool set_clipboard_text(const std::string& text) {
  glfwGetError(nullptr);  // forget older errors
  glfwSetClipboardString(nullptr, text.c_str());
  return glfwGetError(nullptr) == GLFW_NO_ERROR;
}

}  // namespace quillmere::desktop::system
