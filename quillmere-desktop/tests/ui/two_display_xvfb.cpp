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

// The receiving computer: its own display with the real window in this process.
class TwoComputers : public SenderDisplay {
 protected:
  static void SetUpTestSuite() {
    SenderDisplay::SetUpTestSuite();
    auto b = VirtualDisplay::start("1280x800x24");
    if (!b) return;
    display_b_ = new VirtualDisplay(std::move(*b));
    setenv("DISPLAY", display_b_->name.c_str(), 1);
    const fs::path config = build_dir() / "two-display" / "receiver-config";
    fs::remove_all(config);
    setenv("QUILLMERE_CONFIG_DIR", config.c_str(), 1);
    // Wi-Fi off: discovery would reach the machine's real network.
    qd::Settings s = qd::Settings::load();
    s.fast_enabled = false;
    (void)s.save();
    driver_ = WindowDriver::open(build_dir() / "ui-shots").release();
  }
  static void TearDownTestSuite() {
    delete driver_;
    driver_ = nullptr;
    delete display_b_;
    display_b_ = nullptr;
    SenderDisplay::TearDownTestSuite();
  }
  void SetUp() override {
    SenderDisplay::SetUp();
    ASSERT_NE(driver_, nullptr) << "no receiving window";
    log_ = std::make_shared<RecordingBackend::Log>();
  }

  // Opens Receive aimed at the sender and draws, as the window would every 15 ms, until the
  // screen changes or two minutes pass.
  void receive_from(const PeerSender& sender) {
    setenv("QUILLMERE_CAMERA", sender.camera_setting(display_a_->name).c_str(), 1);
    app_ = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log_), {});
    app_->open_receive();
    ASSERT_EQ(app_->screen, Screen::Receive);
    ASSERT_TRUE(app_->camera) << app_->status;
    until([&] { return app_->screen != Screen::Receive; }, 120s);
  }
  template <class F>
  bool until(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      driver_->frames(*app_, 1);
      std::this_thread::sleep_for(12ms);
    }
    return done();
  }

  // The review of what `sender` sent: fingerprint, history with kept files, and a saved copy.
  void check_review(const PeerSender& sender, const fs::path& source, const std::string& name) {
    ASSERT_EQ(app_->screen, Screen::Review) << app_->status;
    ASSERT_TRUE(app_->review);
    driver_->shot(*app_, "two-display-" + name);
    const qd::RecentItem item = app_->review->item;
    EXPECT_EQ(item.hash, sender.hash);
    EXPECT_EQ(item.method, qd::Method::Light);
    ASSERT_FALSE(app_->recent.empty());
    EXPECT_EQ(app_->recent.front().id, item.id);
    EXPECT_TRUE(same_tree(source, item.dir() / "files")) << item.dir();

    const fs::path saved = build_dir() / "two-display" / ("saved-" + name);
    fs::remove_all(saved);
    fs::create_directories(saved);
    log_->pick_answer = saved;
    const int picks = log_->folder_picks;
    ASSERT_TRUE(driver_->click(*app_, "Save…"));
    EXPECT_EQ(log_->folder_picks, picks + 1);
    EXPECT_TRUE(same_tree(source, saved / source.filename())) << app_->status;
    EXPECT_TRUE(app_->review && app_->review->item.saved_to);
  }

  static inline VirtualDisplay* display_b_ = nullptr;
  static inline WindowDriver* driver_ = nullptr;
  std::shared_ptr<RecordingBackend::Log> log_;
  std::unique_ptr<qd::QuillmereApp> app_;
};

TEST_F(TwoComputers, FolderArrivesAtReliableAndTurbo) {
  const fs::path root = build_dir() / "two-display";
  for (const char* speed : {"reliable", "turbo"}) {
    SCOPED_TRACE(speed);
    make_folder(root / "Trip", 200, 24, speed[0]);
    auto sender = peer(root / "Trip", speed);
    ASSERT_TRUE(sender) << sender.error();
    receive_from(*sender);
    check_review(*sender, root / "Trip", speed);
    app_.reset();
  }
}

TEST_F(TwoComputers, ProtectedFolderOpensOnlyWithItsPassword) {
  const fs::path root = build_dir() / "two-display";
  make_folder(root / "Locked", 60, 8, 5);
  auto sender = peer(root / "Locked", "turbo", "correct horse");
  ASSERT_TRUE(sender) << sender.error();
  receive_from(*sender);
  ASSERT_EQ(app_->screen, Screen::Password) << app_->status;

  // Enter in the field asks with what was typed; the case matters.
  ASSERT_TRUE(driver_->click(*app_, "unlock-password"));
  driver_->type(*app_, "Correct horse");
  driver_->press_key(*app_, ImGuiKey_Enter);
  ASSERT_TRUE(until([&] { return !app_->unsealing && !app_->unseal_error.empty(); }, 60s));
  EXPECT_EQ(app_->unseal_error, "Wrong password. Passwords are case sensitive.");
  EXPECT_EQ(app_->screen, Screen::Password);
  driver_->shot(*app_, "two-display-wrong-password");

  app_->unlock_password = "correct horse";
  ASSERT_TRUE(driver_->click(*app_, "Unlock"));
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Review; }, 60s)) << app_->unseal_error;
  EXPECT_TRUE(app_->review->item.is_protected);
  EXPECT_NE(qd::ui::review_details(app_->review->item, 0).find("  ·  protected"),
            std::string::npos);
  check_review(*sender, root / "Locked", "protected");
}

}  // namespace
