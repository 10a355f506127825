// Each flow driven through the actions its screens return, without a window: what the action
// changes, the notice and its tone, the flow's reset, and a worker's answer arriving after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "fake_backend.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "test_dir.hpp"
#include "ui/browser_screens.hpp"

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

TEST_F(Flows, BrowserSendThroughItsActionsAndALateLinkAfterLeaving) {
  qd::QuillmereApp& app = *app_;
  auto& server = *calls_.browser_session;
  const auto ready = [&](std::uint64_t id) {
    app.tx->try_send(qd::msg::BrowserReady{
        id, qd::BrowserLink{calls_.browser_session, "http://192.168.1.5:50123/t#k", "ab12"}});
    frame();
  };
  packed();
  app.apply(act::StartBrowserSend{});
  ASSERT_EQ(app.screen, Screen::BrowserSend);
  ASSERT_EQ(calls_.browser_sends.size(), 1u);
  EXPECT_EQ(calls_.browser_sends[0].pack->bytes, (quillmere::Bytes{'P', 'K'}));
  EXPECT_TRUE(app.browser.preparing);
  ready(calls_.browser_sends[0].id);
  ASSERT_TRUE(app.browser.link);
  EXPECT_FALSE(app.browser.preparing);

  // The other device downloads: who and how far, then the page's report ends the send.
  server.now.client = "192.168.1.7 Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)";
  server.now.done = 100;
  server.now.total = 200;
  frame();
  EXPECT_EQ(app.browser.last.done, 100u);
  EXPECT_EQ(qd::ui::browser_peer_line(false, app.browser.last.client),
            "Sending to an iPhone (192.168.1.7)");
  server.now.ending = quillmere::browser::Ending::Received;
  frame();
  EXPECT_EQ(app.screen, Screen::Home);
  EXPECT_EQ(app.status, Notice::success("Received on the other device."));
  EXPECT_EQ(calls_.sent, (std::vector<std::pair<qd::Method, bool>>{{qd::Method::Fast, false}}));
  EXPECT_GE(server.stops, 1);

  // Leaving while the link is made: the reading stops, and the link made later never serves.
  packed();
  app.apply(act::StartBrowserSend{});
  app.apply(act::GoBack{});
  EXPECT_EQ(app.screen, Screen::Preflight);
  EXPECT_TRUE(calls_.browser_sends.at(1).stop->load());
  const int stops = server.stops;
  ready(calls_.browser_sends[1].id);
  EXPECT_EQ(server.stops, stops + 1);
  EXPECT_FALSE(app.browser.link);
  EXPECT_EQ(app.screen, Screen::Preflight);

  // Every other ending goes back to the content with its notice.
  struct Case {
    quillmere::browser::Ending ending;
    std::optional<std::string> worker_error;
    Notice notice;
  };
  const Case cases[] = {
      {quillmere::browser::Ending::Expired,
       {},
       Notice::neutral("The link expired: it was not used for 15 minutes.")},
      {quillmere::browser::Ending::TooManyWrongTokens,
       {},
       Notice::error("Too many requests with a wrong link: the link was stopped.")},
      {quillmere::browser::Ending::Running, "no randomness",
       Notice::error("Could not offer it to a browser: no randomness")},
  };
  for (const Case& c : cases) {
    server.now = {};
    app.apply(act::StartBrowserSend{});
    const std::uint64_t id = calls_.browser_sends.back().id;
    if (c.worker_error) {
      app.tx->try_send(qd::msg::BrowserReady{id, std::unexpected(*c.worker_error)});
      frame();
    } else {
      ready(id);
      server.now.ending = c.ending;
      frame();
    }
    EXPECT_EQ(app.screen, Screen::Preflight);
    EXPECT_EQ(app.status, c.notice);
    EXPECT_FALSE(app.browser.active());
  }

  // With a password the page could not open the content: refused, nothing started.
  const std::size_t started = calls_.browser_sends.size();
  app.apply(act::SetProtect{true});
  app.apply(act::StartBrowserSend{});
  EXPECT_EQ(calls_.browser_sends.size(), started);
  EXPECT_EQ(app.screen, Screen::Preflight);
}

TEST_F(Flows, BrowserReceiveKeepsWhatThePageSent) {
  qd::QuillmereApp& app = *app_;
  auto& server = *calls_.browser_session;
  app.apply(act::OpenReceive{});
  app.apply(act::StartBrowserReceive{});
  ASSERT_EQ(app.screen, Screen::BrowserReceive);
  ASSERT_EQ(calls_.browser_receives.size(), 1u);
  EXPECT_EQ(calls_.browser_receives[0], app.browser.dest);

  // The page is done: the server stops and what arrived is kept on a worker.
  server.now.saved = {"photo.jpg", "message.txt"};
  server.now.texts = {"message.txt"};
  server.now.ending = quillmere::browser::Ending::Received;
  frame();
  ASSERT_EQ(calls_.browser_arrivals.size(), 1u);
  EXPECT_EQ(calls_.browser_arrivals[0].saved, server.now.saved);
  EXPECT_EQ(calls_.browser_arrivals[0].texts, server.now.texts);
  EXPECT_TRUE(app.browser.recording);
  EXPECT_GE(server.stops, 1);
  frame();  // nothing is kept twice while the worker runs
  EXPECT_EQ(calls_.browser_arrivals.size(), 1u);
  app.tx->try_send(qd::msg::BrowserArrived{qd::ReviewState{}, std::nullopt});
  frame();
  EXPECT_EQ(app.screen, Screen::Review);

  // A page that finished with nothing, and one stopped after a file arrived.
  app.apply(act::GoHome{});
  app.apply(act::OpenReceive{});
  server.now = {};
  app.apply(act::StartBrowserReceive{});
  server.now.ending = quillmere::browser::Ending::Received;
  frame();
  EXPECT_EQ(app.screen, Screen::Receive);
  EXPECT_EQ(app.status, Notice::neutral("The other device sent nothing."));
  server.now = {};
  app.apply(act::StartBrowserReceive{});
  server.now.saved = {"a.pdf"};
  frame();
  app.apply(act::StopBrowser{});
  EXPECT_EQ(app.screen, Screen::Receive);
  EXPECT_EQ(app.status.text,
            "Stopped. 1 file that arrived is in " + app.browser.dest.string() + ".");
}

TEST(BrowserDevices, TheDeviceIsToldFromItsBrowser) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.2 Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari", "an iPhone"},
      {"10.0.0.2 Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)", "an iPad"},
      {"10.0.0.2 Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari", "an Android phone"},
      {"10.0.0.2 Mozilla/5.0 (Linux; Android 13; SM-X200) Safari", "an Android tablet"},
      {"10.0.0.2 Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "a Mac"},
      {"10.0.0.2 Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "a Windows computer"},
      {"10.0.0.2 Mozilla/5.0 (X11; Linux x86_64)", "a Linux computer"},
      {"10.0.0.2", "a browser"},
  };
  for (const auto& [client, device] : cases)
    EXPECT_EQ(qd::device_of_client(client), device) << client;
}

TEST_F(Flows, BrowserUploadsAreKeptAndATypedTextOpensAsText) {
  const fs::path dest = dir_ / "Downloads";
  fs::create_directories(dest);
  const auto write = [&](const std::string& name, std::string_view bytes) {
    std::ofstream(dest / name, std::ios::binary) << bytes;
  };
  const auto arrived = [&](qd::BrowserArrival a) {
    auto tx = qd::UiChannel::make();
    qd::run_browser_arrival(a, tx);
    auto m = tx->try_recv();
    EXPECT_TRUE(m && std::holds_alternative<qd::msg::BrowserArrived>(*m));
    return std::get<qd::msg::BrowserArrived>(std::move(*m));
  };

  // A typed text alone opens as text, and its file is gone from the folder.
  write("message.txt", "see you at eight");
  auto text = arrived({dest, {"message.txt"}, {"message.txt"}});
  ASSERT_TRUE(text.text_pack);
  auto decoded = quillmere::decode_pack(*text.text_pack);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->manifest.kind, quillmere::PayloadKind::TextPlain);
  EXPECT_EQ(quillmere::as_chars(decoded->payload), "see you at eight");
  EXPECT_FALSE(fs::exists(dest / "message.txt"));

  // Files (a typed text among them stays a file): kept in the history, found where they landed.
  write("photo.jpg", std::string(3000, 'j'));
  write("message.txt", "with the photo");
  auto files = arrived({dest, {"photo.jpg", "message.txt"}, {"message.txt"}});
  ASSERT_TRUE(files.kept.has_value()) << files.kept.error();
  const qd::RecentItem& item = files.kept->item;
  EXPECT_FALSE(item.sent);
  EXPECT_EQ(item.method, qd::Method::Fast);
  EXPECT_EQ(item.file_count, 2u);
  EXPECT_EQ(item.title, "2 files from a browser");
  EXPECT_EQ(item.saved_to, dest.string());
  EXPECT_EQ(item.hash.size(), 64u);
  EXPECT_EQ(item.files().size(), 2u);
  EXPECT_TRUE(fs::exists(dest / "photo.jpg") && fs::exists(dest / "message.txt"));
  const auto listed = qd::recent::load();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].saved_to, dest.string());

  // Above what the history keeps: no second copy; several files are gathered into one folder
  // under the title (moved, not copied) and listed there.
  setenv("QUILLMERE_KEPT_LIMIT", "4096", 1);
  write("a.mov", std::string(5000, 'a'));
  write("b.mov", std::string(6000, 'b'));
  auto big = arrived({dest, {"a.mov", "b.mov"}, {}});
  unsetenv("QUILLMERE_KEPT_LIMIT");
  ASSERT_TRUE(big.kept.has_value()) << big.kept.error();
  const qd::RecentItem& placed = big.kept->item;
  const fs::path folder = dest / "2 files from a browser";
  EXPECT_TRUE(placed.only_listed);
  EXPECT_FALSE(placed.sent);
  EXPECT_EQ(placed.saved_to, folder.string());
  EXPECT_TRUE(placed.files().empty());
  EXPECT_EQ(qd::recent::read_list(placed).size(), 2u);
  EXPECT_EQ(fs::file_size(folder / "b.mov"), 6000u);
  EXPECT_FALSE(fs::exists(dest / "a.mov"));
}

}  // namespace
