#include "app/backend.hpp"

#include <fmt/format.h>

#include "quillmere/random.hpp"
#include "system/open.hpp"

namespace quillmere::desktop {
namespace {

// Desktop services are real; the modules still being written are stand-ins that start nothing
// and find nothing, so their screens stay quiet until those modules are wired in here.
class StandInBackend final : public Backend {
 public:
  void spawn_pack(PackJob, UiSender) override {}
  void spawn_seal(Bytes, std::string, bool, UiSender) override {}
  void spawn_paper(PaperJob, UiSender) override {}
  void spawn_shrink(const PhotoState&, UiSender) override {}

  std::expected<LightSendSession, std::string> start_light(Bytes bytes, bool sealed,
                                                           const Settings&,
                                                           std::uint32_t) override {
    return LightSendSession{std::move(bytes), sealed};
  }

  std::unique_ptr<CameraFeed> start_camera() override { return nullptr; }
  std::unique_ptr<DecodeWorker> start_reader() override { return nullptr; }
  std::optional<Ticket> parse_ticket(std::string_view) override { return std::nullopt; }
  PushOutcome push_packet(FountainDecoder&, ByteView) override {
    return {PushOutcome::Kind::Error, {}, "Reading codes is not available yet."};
  }
  bool is_sealed(ByteView bytes) override {
    return bytes.size() >= 4 && bytes[0] == 'Q' && bytes[1] == 'M' && bytes[2] == 'S' &&
           bytes[3] == 'L';
  }
  std::expected<ReviewState, std::string> record_received(const Bytes&, const std::string&,
                                                          bool) override {
    return std::unexpected(std::string("opening received content is not available yet"));
  }

  std::unique_ptr<Discovery> start_discovery(const Settings&) override { return nullptr; }
  std::string new_pin() override {
    std::uint32_t n = 0;
    if (!os_random_below(10'000, n)) n = 0;
    return fmt::format("{:04}", n);
  }

  std::vector<RecentItem> load_recent() override { return {}; }
  void record_sent(const Pack&, const PreflightInfo&, const std::string&, bool) override {}

  PhotoState make_photo(const PhotoSource& source, std::uint8_t size_choice,
                        std::uint8_t quality_choice) override {
    PhotoState p;
    p.source = source;
    p.size_choice = size_choice;
    p.quality_choice = quality_choice;
    return p;
  }

  void open_path(const std::filesystem::path& path) override { system::open_path(path); }
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<StandInBackend>();
}

}  // namespace quillmere::desktop
