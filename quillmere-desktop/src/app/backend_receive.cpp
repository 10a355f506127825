// Receiving: the camera, the reader, the fountain decoder and recording what arrived.

#include "app/desktop_backend.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::desktop {

// Stand-ins until the camera, the reader and the decoder are wired in.
std::unique_ptr<CameraFeed> DesktopBackend::start_camera() {
  return nullptr;
}

std::unique_ptr<DecodeWorker> DesktopBackend::start_reader() {
  return nullptr;
}

std::optional<Ticket> DesktopBackend::parse_ticket(std::string_view) {
  return std::nullopt;
}

PushOutcome DesktopBackend::push_packet(FountainDecoder&, ByteView) {
  return {PushOutcome::Kind::Error, {}, "Reading codes is not available yet."};
}

bool DesktopBackend::is_sealed(ByteView bytes) {
  return quillmere::is_sealed(bytes);
}

std::expected<ReviewState, std::string> DesktopBackend::record_received(const Bytes&,
                                                                        const std::string&, bool) {
  return std::unexpected(std::string("opening received content is not available yet"));
}

}  // namespace quillmere::desktop
