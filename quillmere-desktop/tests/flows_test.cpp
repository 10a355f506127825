// Each flow driven through the actions its screens return, without a window: what the action
// changes, the notice and its tone, the flow's reset, and a worker's answer arriving after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "fake_backend.hpp"
#include "test_dir.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
namespace act = qd::act;
using qd::Notice;
using qd::Screen;
using qm_test::Calls;
using qm_test::FakeBackend;

namespace {

class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qm_test::fresh_test_dir("flows-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    app_ = std::make_unique<qd::QuillmereApp>(std::make_unique<FakeBackend>(calls_),
                                              qm_test::settings(), std::vector<std::string>{});
  }
  // A frame without drawing: the workers' answers are read at its start.
  void frame() { app_->begin_frame({}); }
  void packed(quillmere::Bytes bytes = {'P', 'K'}) {
    app_->tx->try_send(
        qd::msg::Packed{qd::msg::PackedPack{qd::Pack{std::move(bytes), {}}, qd::PreflightInfo{}}});
    frame();
  }

  Calls calls_;
  fs::path dir_;
  std::unique_ptr<qd::QuillmereApp> app_;
};

TEST_F(Flows, SendThroughItsActionsAndALateSealAfterReset) {
  qd::QuillmereApp& app = *app_;
  app.apply(act::OpenSend{});
  EXPECT_EQ(app.screen, Screen::Send);
  app.apply(act::PasteFromClipboard{});  // an empty clipboard
  EXPECT_EQ(app.screen, Screen::Paste);
  app.apply(act::ConfirmPaste{});
  EXPECT_EQ(app.status, Notice::error("Nothing to send."));
  app.fields().paste_text = "hello";
  app.apply(act::ConfirmPaste{});
  EXPECT_EQ(app.status, Notice::busy("Preparing…"));
  packed();
  ASSERT_EQ(app.screen, Screen::Preflight);

  // The password choice: too short is refused in red, and turning it off forgets the password.
  app.apply(act::SetProtect{true});
  app.fields().seal_password = "abc";
  app.apply(act::StartCodes{});
  EXPECT_EQ(app.status, Notice::error("Password: Use at least 6 characters."));
  app.apply(act::ToggleSealPasswordShown{});
  EXPECT_TRUE(app.send.show_seal_password);
  app.apply(act::SetProtect{false});
  EXPECT_TRUE(app.send.seal_password.empty());
  app.apply(act::SetProtect{true});
  app.fields().seal_password = "correct horse";
  app.apply(act::StartCodes{});
  EXPECT_EQ(app.status, Notice::busy("Locking…"));
  ASSERT_EQ(calls_.seals.size(), 1u);

  // Home while the seal runs: the flow is reset; the answer that comes later finds another pack.
  app.apply(act::GoHome{});
  EXPECT_FALSE(app.send.pending_pack || app.send.preflight || app.send.protect);
  EXPECT_TRUE(app.send.seal_password.empty());
  packed({'N', 'E', 'W'});
  app.tx->try_send(qd::msg::Sealed{quillmere::Bytes{'S', 'O', 'L', 'D'}, false});
  frame();
  EXPECT_EQ(app.screen, Screen::Preflight);
  EXPECT_FALSE(app.send.session);  // no codes of the old content under the new one
  EXPECT_FALSE(app.send.sealing);
  EXPECT_TRUE(app.status.empty());

  // The speed choice is written at the end of the frame.
  app.apply(act::SetSpeed{"turbo"});
  app.end_frame();
  EXPECT_EQ(qd::Settings::load().speed, "turbo");
}

TEST_F(Flows, ReceiveThroughItsActionsAndALateFetchAfterReset) {
  qd::QuillmereApp& app = *app_;
  app.apply(act::OpenReceive{});
  EXPECT_EQ(app.screen, Screen::Receive);
  EXPECT_EQ(app.status,
            Notice::error("No camera. Point another device at codes, or use this Wi-Fi."));
  const bool details = app.settings.show_details;
  app.apply(act::ToggleDetails{});
  EXPECT_EQ(app.settings.show_details, !details);
  EXPECT_EQ(qd::Settings::load().show_details, !details);  // written at once

  app.fields().pin_input = "12";
  app.apply(act::AcceptIncoming{});
  EXPECT_EQ(app.status, Notice::neutral("Enter the 4-digit code from the other screen."));
  app.fields().pin_input = "1234";
  app.apply(act::AcceptIncoming{});
  EXPECT_EQ(app.status, Notice::error("No nearby send on this Wi-Fi."));
  app.wifi.peer = qm_test::peer_at("Studio", "192.168.1.9", 4000);
  app.apply(act::AcceptIncoming{});
  EXPECT_EQ(app.screen, Screen::FastTransfer);
  ASSERT_EQ(calls_.fetches.size(), 1u);
  app.tx->try_send(qd::msg::Progress{10, 100});
  frame();
  EXPECT_EQ(app.wifi.progress, (std::pair<std::uint64_t, std::uint64_t>{10, 100}));

  // Back goes home (a receiver has no pack); a failure arriving after that stays away.
  app.apply(act::GoBack{});
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_FALSE(app.wifi.progress);
  app.tx->try_send(qd::msg::Progress{20, 100});
  app.tx->try_send(qd::msg::Fetched{std::unexpected(std::string("fast: timed out"))});
  frame();
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_TRUE(app.status.empty());
  EXPECT_FALSE(app.wifi.progress);

  app.apply(act::OpenReceive{});
  app.apply(act::DeclineIncoming{});
  EXPECT_FALSE(app.wifi.peer);
  EXPECT_TRUE(app.wifi.pin_input.empty());
}

TEST_F(Flows, ReviewThroughItsActionsAndALateUnsealAfterReset) {
  qd::QuillmereApp& app = *app_;
  app.open_review({'S', '1'}, qd::Method::Light);  // sealed: the password first
  ASSERT_EQ(app.screen, Screen::Password);
  app.apply(act::Unseal{});
  EXPECT_EQ(app.review.error, "Enter the password.");
  app.apply(act::ToggleUnlockPasswordShown{});
  EXPECT_TRUE(app.review.show_password);
  app.fields().unlock_password = "hunter22";
  app.apply(act::Unseal{});
  app.apply(act::Unseal{});  // one key derivation at a time
  EXPECT_EQ(calls_.unseals.size(), 1u);

  app.apply(act::GoHome{});
  EXPECT_FALSE(app.review.sealed || app.review.shown || app.review.show_password);
  EXPECT_TRUE(app.review.password.empty());
  app.tx->try_send(qd::msg::Unsealed{quillmere::Bytes{'P'}});
  frame();
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_FALSE(app.review.shown);
  EXPECT_FALSE(app.review.unsealing);

  // A text item from the history: copied through the backend, then removed.
  qd::RecentItem item;
  item.id = "20260101-000000-aaaa";
  item.kind = qd::recent::ItemKind::Text;
  item.snippet = "kept words";
  app.history.items = {item};
  app.apply(act::OpenRecent{0});
  ASSERT_EQ(app.screen, Screen::Review);
  app.apply(act::CopyShown{});
  EXPECT_EQ(calls_.copied, std::vector<std::string>{"kept words"});
  EXPECT_EQ(app.status, Notice::success("Copied."));
  app.apply(act::OpenPath{"/tmp/x"});
  app.apply(act::Reveal{"/tmp/y"});
  EXPECT_EQ(calls_.opened, std::vector<fs::path>{"/tmp/x"});
  EXPECT_EQ(calls_.revealed, std::vector<fs::path>{"/tmp/y"});
  app.apply(act::RemoveShown{});
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_FALSE(app.review.shown);
}

TEST_F(Flows, WifiOfferThroughItsActionsAndLateAnswersAfterReset) {
  qd::QuillmereApp& app = *app_;
  packed();
  app.apply(act::StartFastSend{});
  ASSERT_EQ(app.screen, Screen::FastOffer);
  ASSERT_EQ(calls_.fast_sends.size(), 1u);
  app.tx->try_send(qd::msg::Progress{5, 200});
  frame();
  EXPECT_EQ(app.screen, Screen::FastTransfer);
  app.apply(act::GoBack{});
  EXPECT_EQ(app.screen, Screen::Preflight);
  EXPECT_TRUE(calls_.fast_sends[0].cancel->load());
  app.tx->try_send(qd::msg::FastDone{std::string("Cancelled."), true});
  frame();
  EXPECT_EQ(app.status, Notice::neutral("Cancelled.  You can still show codes on this screen."));

  app.apply(act::StartFastSend{});
  app.apply(act::GoHome{});
  EXPECT_FALSE(app.wifi.progress || app.wifi.ticket_texture);
  EXPECT_TRUE(calls_.fast_sends.at(1).cancel->load());
  app.tx->try_send(qd::msg::Progress{1, 2});
  frame();
  EXPECT_FALSE(app.wifi.progress);  // bytes of an offer left behind are no news at home
  app.tx->try_send(qd::msg::FastDone{std::string("Cancelled."), true});
  frame();
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_TRUE(app.status.empty());

  // With a password the offer is refused in the neutral tone, as before.
  packed();
  app.apply(act::SetProtect{true});
  app.apply(act::StartFastSend{});
  EXPECT_EQ(app.status,
            Notice::neutral(
                "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi."));
  EXPECT_EQ(calls_.fast_sends.size(), 2u);
}

TEST_F(Flows, SettingsAndHistoryThroughTheirActions) {
  qd::QuillmereApp& app = *app_;
  app.apply(act::OpenSettings{});
  EXPECT_EQ(app.screen, Screen::Settings);
  app.fields().settings.device_name = "Renamed";
  app.apply(act::SettingsChanged{});
  EXPECT_FALSE(fs::exists(dir_ / "config" / "settings.json"));
  app.end_frame();
  EXPECT_EQ(qd::Settings::load().device_name, "Renamed");

  app.apply(act::OpenWeb{"https://example.org/terms"});
  EXPECT_EQ(calls_.web, std::vector<std::string>{"https://example.org/terms"});

  // Help from settings, scrolled to its topic once.
  app.apply(act::OpenHelp{"paper"});
  EXPECT_EQ(app.screen, Screen::Help);
  EXPECT_EQ(app.help.topic, "paper");
  app.apply(act::HelpShown{});
  EXPECT_FALSE(app.help.topic);
  app.apply(act::OpenHelp{});  // the top bar's Help on help itself: nothing
  EXPECT_EQ(app.help_return, Screen::Settings);
  app.apply(act::GoBack{});
  EXPECT_EQ(app.screen, Screen::Settings);

  // Clearing the history empties the list, its pictures and the kept folder.
  fs::create_directories(dir_ / "config" / "recent" / "20260101-000000-aaaa");
  qd::RecentItem item;
  item.id = "20260101-000000-aaaa";
  app.history.items = {item};
  app.history.thumbs[item.id] = std::nullopt;
  app.apply(act::SetFilter{2});
  EXPECT_EQ(app.history.filter, 2);
  app.apply(act::ClearHistory{});
  EXPECT_TRUE(app.history.items.empty() && app.history.thumbs.empty());
  EXPECT_FALSE(fs::exists(dir_ / "config" / "recent" / "20260101-000000-aaaa"));
  EXPECT_EQ(app.status, Notice::neutral("Recent cleared."));
  app.go_home();
  EXPECT_TRUE(app.status.empty());
}

}  // namespace
