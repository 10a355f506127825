// Wi-Fi: discovery, the PIN, and the send and fetch workers.

#include <fmt/format.h>

#include "app/desktop_backend.hpp"
#include "quillmere/random.hpp"

namespace quillmere::desktop {

// Stand-in until discovery is wired in.
std::unique_ptr<Discovery> DesktopBackend::start_discovery(const Settings&) {
  return nullptr;
}

std::string DesktopBackend::new_pin() {
  std::uint32_t n = 0;
  if (!os_random_below(10'000, n)) n = 0;
  return fmt::format("{:04}", n);
}

}  // namespace quillmere::desktop
