// Two computers, as a person would use them: the sender's window shows codes on one virtual
// display, and the receiver's camera is that display, grabbed through the x11 camera source.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "camera/source.hpp"
#include "decode/decode.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_reply.hpp"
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
  EXPECT_EQ(quillmere::pack_fingerprint(*got), sender->hash);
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
    ASSERT_TRUE(app_->receive.camera) << app_->status.text;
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
    ASSERT_EQ(app_->screen, Screen::Review) << app_->status.text;
    ASSERT_TRUE(app_->review.shown);
    driver_->shot(*app_, "two-display-" + name);
    const qd::RecentItem item = app_->review.shown->item;
    EXPECT_EQ(item.hash, sender.hash);
    EXPECT_EQ(item.method, qd::Method::Light);
    ASSERT_FALSE(app_->history.items.empty());
    EXPECT_EQ(app_->history.items.front().id, item.id);
    EXPECT_TRUE(same_tree(source, item.dir() / "files")) << item.dir();

    const fs::path saved = build_dir() / "two-display" / ("saved-" + name);
    fs::remove_all(saved);
    fs::create_directories(saved);
    log_->pick_answer = saved;
    const int picks = log_->folder_picks;
    ASSERT_TRUE(driver_->click(*app_, "Save…"));
    EXPECT_EQ(log_->folder_picks, picks + 1);
    EXPECT_TRUE(same_tree(source, saved / source.filename())) << app_->status.text;
    EXPECT_TRUE(app_->review.shown && app_->review.shown->item.saved_to);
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

// Codes that answer back: each computer's camera is the other's window. The sender watches the
// receiver's reply code and stops by itself, recording the send, once the receiver has it all.
TEST_F(TwoComputers, TheSenderStopsByItselfWhenTheReceiverHasEverything) {
  const fs::path root = build_dir() / "two-display";
  make_folder(root / "Answered", 120, 16, 21);
  auto sender = start_peer(
      QM_PEER_SENDER_PATH, display_a_->name, root / "watching-sender-config", root / "Answered",
      "balanced", {}, false,
      {{"QM_PEER_WATCH", "1"}, {"QUILLMERE_CAMERA", driver_->camera_setting(display_b_->name)}});
  ASSERT_TRUE(sender) << sender.error();

  setenv("QUILLMERE_CAMERA", sender->camera_setting(display_a_->name).c_str(), 1);
  app_ = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log_), {});
  app_->open_receive();
  ASSERT_TRUE(app_->receive.camera) << app_->status.text;
  bool shot = false;
  until(
      [&] {
        if (!shot && app_->receive.reply && app_->receive.stats.progress > 0.3f) {
          driver_->shot(*app_, "two-display-reply-receiving");
          shot = true;
        }
        return app_->screen != Screen::Receive;
      },
      120s);
  ASSERT_EQ(app_->screen, Screen::Review) << app_->status.text;
  const auto review_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(shot) << "the reply code never showed while receiving";
  ASSERT_TRUE(app_->receive.reply);
  EXPECT_EQ(app_->receive.reply->reply.state, quillmere::ReplyState::Done);
  driver_->shot(*app_, "two-display-reply-review");

  // The receiver keeps drawing its review, with the reply in the corner, while the sender looks.
  std::optional<std::string> stopped;
  until(
      [&] {
        while (auto l = sender->process.line(3ms))
          if (l->rfind("stopped ", 0) == 0) stopped = l->substr(8);
        return stopped.has_value();
      },
      20s);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - review_at).count();
  ASSERT_TRUE(stopped) << "the sender did not stop by itself";
  EXPECT_LT(secs, 3.0);
  double shown_secs = 0;
  unsigned fps = 0, columns = 0, rows = 0, recorded = 0;
  std::istringstream in(*stopped);
  in >> shown_secs >> fps >> columns >> rows >> recorded;
  std::string status;
  std::getline(in >> std::ws, status);
  EXPECT_EQ(status, "Received on the other device.");
  EXPECT_EQ(recorded, 1u);  // the sender's history holds the send
  check_review(*sender, root / "Answered", "answered");
}

// The receiving window with a reader slowed to a few frames a second, as a slow computer's.
class SlowReaderBackend : public RecordingBackend {
 public:
  using RecordingBackend::RecordingBackend;
  std::unique_ptr<qd::decode::DecodeWorker> start_reader() override {
    auto worker =
        qd::decode::DecodeWorker::start([](const quillmere::YFrame& f, qd::decode::GridHint g) {
          std::this_thread::sleep_for(250ms);
          return qd::decode::read_frame(f, g);
        });
    return worker ? std::move(*worker) : nullptr;
  }
};

// The sender's rate follows the receiver: down for a receiver that reads slowly, up from a slow
// start for one that reads everything; either way the transfer finishes and the sender stops by
// itself.
TEST_F(TwoComputers, TheSendersRateFollowsTheReceiver) {
  const fs::path root = build_dir() / "two-display";
  struct Case {
    const char* name;
    const char* speed;
    bool slow_reader;
    int direction;  // the codes per second shown at the end against the start
  };
  std::uint32_t seed = 33;
  for (const Case& c : {Case{"slow-reader", "custom:10:2:1:15", true, -1},
                        Case{"clean", "custom:10:1:1:4", false, +1}}) {
    SCOPED_TRACE(c.name);
    // Other content each time: the last review may still show its reply that says done.
    make_folder(root / "Stepped", 60, 16, ++seed);
    auto sender = start_peer(
        QM_PEER_SENDER_PATH, display_a_->name, root / "stepping-sender-config", root / "Stepped",
        c.speed, {}, false,
        {{"QM_PEER_WATCH", "1"}, {"QUILLMERE_CAMERA", driver_->camera_setting(display_b_->name)}});
    ASSERT_TRUE(sender) << sender.error();
    setenv("QUILLMERE_CAMERA", sender->camera_setting(display_a_->name).c_str(), 1);
    if (c.slow_reader)
      app_ = qd::QuillmereApp::create(std::make_unique<SlowReaderBackend>(log_), {});
    else
      app_ = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log_), {});
    app_->open_receive();
    ASSERT_TRUE(app_->receive.camera) << app_->status.text;
    std::vector<unsigned> rates;  // codes per second of each profile the sender showed
    std::optional<std::string> stopped;
    std::string trace;  // the replies the sender took and its steps, for a failure's message
    const auto lines = [&] {
      while (auto l = sender->process.line(3ms)) {
        unsigned fps = 0, columns = 0, rows = 0;
        if (l->rfind("step ", 0) == 0 && std::istringstream(l->substr(5)) >> fps >> columns >> rows)
          rates.push_back(fps * columns * rows);
        if (l->rfind("stopped ", 0) == 0) stopped = l->substr(8);
        if (l->rfind("heard ", 0) == 0 || l->rfind("step ", 0) == 0) trace += *l + "\n";
      }
    };
    until(
        [&] {
          lines();
          return app_->screen != Screen::Receive;
        },
        240s);
    ASSERT_EQ(app_->screen, Screen::Review)
        << app_->status.text << " at " << app_->receive.stats.progress;
    until(
        [&] {
          lines();
          return stopped.has_value();
        },
        20s);
    EXPECT_TRUE(stopped) << "the sender did not stop by itself";
    ASSERT_GE(rates.size(), 2u) << "the sender never stepped\n" << trace;
    if (c.direction < 0)
      EXPECT_LT(*std::min_element(rates.begin(), rates.end()), rates.front());
    else
      EXPECT_GT(*std::max_element(rates.begin(), rates.end()), rates.front()) << trace;
    EXPECT_EQ(app_->review.shown->item.hash, sender->hash);
    app_.reset();
  }
}

TEST_F(TwoComputers, ProtectedFolderOpensOnlyWithItsPassword) {
  const fs::path root = build_dir() / "two-display";
  make_folder(root / "Locked", 60, 8, 5);
  auto sender = peer(root / "Locked", "turbo", "correct horse");
  ASSERT_TRUE(sender) << sender.error();
  receive_from(*sender);
  ASSERT_EQ(app_->screen, Screen::Password) << app_->status.text;

  // Enter in the field asks with what was typed; the case matters.
  ASSERT_TRUE(driver_->click(*app_, "unlock-password"));
  driver_->type(*app_, "Correct horse");
  driver_->press_key(*app_, ImGuiKey_Enter);
  ASSERT_TRUE(until([&] { return !app_->review.unsealing && !app_->review.error.empty(); }, 60s));
  EXPECT_EQ(app_->review.error, "Wrong password. Passwords are case sensitive.");
  EXPECT_EQ(app_->screen, Screen::Password);
  driver_->shot(*app_, "two-display-wrong-password");

  app_->review.password = "correct horse";
  ASSERT_TRUE(driver_->click(*app_, "Unlock"));
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Review; }, 60s)) << app_->review.error;
  EXPECT_TRUE(app_->review.shown->item.is_protected);
  EXPECT_NE(qd::ui::review_details(app_->review.shown->item, 0).find("  ·  protected"),
            std::string::npos);
  check_review(*sender, root / "Locked", "protected");
}

}  // namespace
