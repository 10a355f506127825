// Two computers, as a person would use them: the sender's window shows codes on one virtual
// display, and the receiver's camera is that display, grabbed through the x11 camera source.

#include <gtest/gtest.h>

#include <sstream>

#include "camera/source.hpp"
#include "decode/decode.hpp"
#include "quillmere/light.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/pack.hpp"
#include "two_displays.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qm_test;

namespace {

fs::path build_dir() {
  const char* b = std::getenv("QM_BINARY_DIR");
  return b && *b ? fs::path(b) : fs::path(QM_BINARY_DIR);
}

// The sending peer once its codes are on screen.
struct Peer {
  Child process;
  std::string hash;
  int x = 0, y = 0, width = 0, height = 0;

  std::string camera_region(const std::string& display) const {
    std::ostringstream s;
    s << display << "/" << x << "," << y << "," << width << "," << height;
    return s.str();
  }
};

// A camera aimed at the sender's window on its display.
std::unique_ptr<quillmere::desktop::camera::CameraSource> qd_camera_source(
    const Peer& p, const std::string& display) {
  auto source = quillmere::desktop::camera::make_x11_source(
      {display, p.x, p.y, std::uint32_t(p.width), std::uint32_t(p.height)});
  if (!source || !source->open()) return nullptr;
  return source;
}

class SenderDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto a = VirtualDisplay::start("1180x760x24");
    if (a) display_a_ = new VirtualDisplay(std::move(*a));
  }
  static void TearDownTestSuite() {
    delete display_a_;
    display_a_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(display_a_, nullptr) << "no virtual X server"; }

  static std::optional<Peer> start_peer(const fs::path& folder, const std::string& speed,
                                        const std::string& password = {}) {
    const fs::path config = build_dir() / "two-display" / "sender-config";
    fs::remove_all(config);
    std::vector<std::string> argv = {QM_PEER_SENDER_PATH, folder.string(), speed};
    if (!password.empty()) argv.push_back(password);
    auto c =
        Child::spawn(argv, {{"DISPLAY", display_a_->name}, {"QUILLMERE_CONFIG_DIR", config}}, true);
    if (!c) return std::nullopt;
    Peer p{std::move(*c), {}};
    std::string error;
    const auto win = p.process.expect("window", 20s, &error);
    if (!win) {
      ADD_FAILURE() << "sender window: " << error;
      return std::nullopt;
    }
    std::istringstream(*win) >> p.x >> p.y >> p.width >> p.height;
    const auto hash = p.process.expect("pack", 60s, &error);
    if (!hash || !p.process.expect("codes", 60s, &error)) {
      ADD_FAILURE() << "sender codes: " << error;
      return std::nullopt;
    }
    p.hash = *hash;
    return p;
  }

  static inline VirtualDisplay* display_a_ = nullptr;
};

// What the sender shows reaches a camera aimed at its display, and the codes rebuild the folder.
TEST_F(SenderDisplay, CodesOnTheSendersDisplayReadBackThroughTheX11Camera) {
  const fs::path root = build_dir() / "two-display";
  make_folder(root / "Trip", 160, 24, 11);
  auto peer = start_peer(root / "Trip", "turbo");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->hash.size(), 64u);

  auto source = qd_camera_source(*peer, display_a_->name);
  ASSERT_TRUE(source);
  quillmere::FountainDecoder decoder;
  std::optional<quillmere::Bytes> got;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!got && std::chrono::steady_clock::now() < until) {
    auto frame = source->next_frame();
    if (!frame) continue;
    auto luma = quillmere::camera_to_luma(frame->format, frame->bytes, frame->width, frame->height);
    ASSERT_TRUE(luma) << luma.error();
    const auto [cols, rows] = decoder.scan_grid();
    for (const auto& payload :
         quillmere::desktop::decode::read_frame(*luma, {std::uint8_t(cols), std::uint8_t(rows)})) {
      auto r = decoder.push(payload);
      if (!r) continue;
      if (auto* done = std::get_if<quillmere::FountainDecoder::Done>(&*r)) got = done->payload;
    }
  }
  ASSERT_TRUE(got) << "no transfer read in time; progress " << decoder.progress();
  auto pack = quillmere::decode_pack(*got);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->manifest.hash_blake3, peer->hash);
  const fs::path out = root / "unpacked";
  fs::remove_all(out);
  ASSERT_TRUE(quillmere::unpack_to(*got, out));
  EXPECT_TRUE(same_tree(root / "Trip", out));
}

}  // namespace
