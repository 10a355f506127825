#pragma once
// The real backend without Wi-Fi discovery, so tests never browse or announce on the machine's
// network (discovery is only ever tested inside a private network namespace).

#include <memory>

#include "app/desktop_backend.hpp"

namespace quillmere::desktop::testing {

class OfflineBackend : public DesktopBackend {
 public:
  std::unique_ptr<Discovery> start_discovery(const Settings&) override { return nullptr; }
};

}  // namespace quillmere::desktop::testing
