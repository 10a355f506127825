#pragma once
// The real backend without Wi-Fi discovery, so tests never browse or announce on the machine's
// network (discovery is only ever tested inside a private network namespace), and a variant that
// also listens for Wi-Fi on loopback only.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/desktop_backend.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::desktop::testing {

class OfflineBackend : public DesktopBackend {
 public:
  std::unique_ptr<Discovery> start_discovery(const Settings&) override { return nullptr; }
};

// Wi-Fi sends listen on 127.0.0.1 (the port is kept for the test), and no camera starts.
class LoopbackBackend : public OfflineBackend {
 public:
  std::expected<FastListen, std::string> listen_fast() override {
    auto l = fast::bind_tcp_listener({fast::IpAddr::loopback_v4(), 0});
    if (!l) return std::unexpected(l.error().display());
    auto a = l->local_addr();
    if (!a) return std::unexpected(a.error().display());
    port = a->port;
    return FastListen{std::move(*l), *a};
  }
  std::unique_ptr<camera::CameraFeed> start_camera() override { return nullptr; }

  std::uint16_t port = 0;
};

}  // namespace quillmere::desktop::testing
