// Two computers, as a person would use them: the sender's window shows codes on one virtual
// display, and the receiver's camera is that display, grabbed through the x11 camera source.

#include <gtest/gtest.h>

#include <thread>

#include "camera/source.hpp"
#include "decode/decode.hpp"
#include "quillmere/light.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/pack.hpp"
#include "settings.hpp"
#include "two_displays.hpp"
#include "ui/receive_screens.hpp"
#include "window_harness.hpp"

using namespace std::chrono_literals;
using namespace qm_test;
using qd::Screen;

namespace {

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

  static std::expected<PeerSender, std::string> peer(const fs::path& folder,
                                                     const std::string& speed,
                                                     const std::string& password = {}) {
    return start_peer(QM_PEER_SENDER_PATH, display_a_->name,
                      build_dir() / "two-display" / "sender-config", folder, speed, password);
  }

  static inline VirtualDisplay* display_a_ = nullptr;
};

// What the sender shows reaches a camera aimed at its display, and the codes rebuild the folder.
TEST_F(SenderDisplay, CodesOnTheSendersDisplayReadBackThroughTheX11Camera) {
  const fs::path root = build_dir() / "two-display";
  make_folder(root / "Trip", 160, 24, 11);
  auto sender = peer(root / "Trip", "turbo");
  ASSERT_TRUE(sender) << sender.error();
  EXPECT_EQ(sender->hash.size(), 64u);
  EXPECT_GT(sender->nominal_secs(), 0);

  auto source =
      qd::camera::make_x11_source({display_a_->name, sender->x, sender->y,
                                   std::uint32_t(sender->width), std::uint32_t(sender->height)});
  ASSERT_TRUE(source && source->open());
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
         qd::decode::read_frame(*luma, {std::uint8_t(cols), std::uint8_t(rows)})) {
      auto r = decoder.push(payload);
      if (!r) continue;
      if (auto* done = std::get_if<quillmere::FountainDecoder::Done>(&*r)) got = done->payload;
    }
  }
  ASSERT_TRUE(got) << "no transfer read in time; progress " << decoder.progress();
  auto pack = quillmere::decode_pack(*got);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->manifest.hash_blake3, sender->hash);
  const fs::path out = root / "unpacked";
  fs::remove_all(out);
  ASSERT_TRUE(quillmere::unpack_to(*got, out));
  EXPECT_TRUE(same_tree(root / "Trip", out));
}

}  // namespace
