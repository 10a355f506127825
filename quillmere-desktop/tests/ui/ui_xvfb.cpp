// Drives the real window under a virtual X server: clicks go through the toolkit's input like
// a pointer's would, and every screen visited is saved as a PNG into the build folder.

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "quillmere/light.hpp"
#include "quillmere/qrread.hpp"
#include "quillmere/seal.hpp"
#include "ui/format.hpp"
#include "ui/theme.hpp"
#include "window_test.hpp"

using namespace qm_test;
using qd::Screen;

namespace {

class UiTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    open_window("ui-test-config");
    // A camera that never opens, so no test here turns on a real one.
    setenv("QUILLMERE_CAMERA", ("frames:" + (config_ / "no-camera").string()).c_str(), 1);
  }

  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    app_ = qd::QuillmereApp::create(std::make_unique<qd::testing::OfflineBackend>(), {});
    frames(3);
  }

  qd::RgbaImage shot(const std::string& name) {
    qd::RgbaImage img = WindowTest::shot(name);
    EXPECT_FALSE(img.pixels.empty());
    return img;
  }
};

TEST_F(UiTest, WindowHasItsSizeAndHomeLaysOutSideBySide) {
  int w = 0, h = 0;
  glfwGetWindowSize(glfwGetCurrentContext(), &w, &h);
  EXPECT_EQ(w, 1180);
  EXPECT_EQ(h, 760);
  const auto img = shot("home");
  const auto send = qd::ui::widget_rect("Send");
  const auto receive = qd::ui::widget_rect("Receive");
  ASSERT_TRUE(send && receive);
  EXPECT_FLOAT_EQ(send->y, receive->y);  // side by side at this width
  EXPECT_FLOAT_EQ(send->z - send->x, (1040.0f - 16) / 2);
  EXPECT_FLOAT_EQ(receive->x - send->z, 16.0f);
  // The highlighted action is painted in the accent.
  EXPECT_EQ(pixel(img, int(send->x + 200), int(send->y + 100)), qd::ui::color::accent);
}

TEST_F(UiTest, NarrowWindowStacksTheHomeActions) {
  GLFWwindow* w = glfwGetCurrentContext();
  glfwSetWindowSize(w, 720, 520);
  for (int i = 0; i < 20; ++i) {
    glfwPollEvents();
    frames(1);
    int ww = 0;
    glfwGetWindowSize(w, &ww, nullptr);
    if (ww == 720) break;
  }
  shot("home-narrow");
  const auto send = qd::ui::widget_rect("Send");
  const auto receive = qd::ui::widget_rect("Receive");
  ASSERT_TRUE(send && receive);
  EXPECT_GT(receive->y, send->w);  // stacked
  // As wide as the column, less the scroll bar when the recent list overflows the window.
  const float width = send->z - send->x;
  EXPECT_TRUE(width == 720.0f - 48 || width == 720.0f - 48 - ImGui::GetStyle().ScrollbarSize)
      << width;
  glfwSetWindowSize(w, 1180, 760);
  for (int i = 0; i < 20; ++i) {
    glfwPollEvents();
    frames(1);
  }
}

TEST_F(UiTest, SendAndBackByClicks) {
  click("Send");
  EXPECT_EQ(app_->screen, Screen::Send);
  shot("send");
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);
}

TEST_F(UiTest, SettingsAndHelpChips) {
  click("Settings");
  ASSERT_EQ(app_->screen, Screen::Settings);
  EXPECT_EQ(app_->settings_return, Screen::Home);
  shot("settings");
  click("Help");
  ASSERT_EQ(app_->screen, Screen::Help);
  EXPECT_EQ(app_->help_return, Screen::Settings);
  EXPECT_FALSE(app_->help.topic.has_value());
  shot("help");
  click("Back");  // help returns where it was opened
  EXPECT_EQ(app_->screen, Screen::Settings);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);

  // From the preflight screen with a pack waiting, settings come back to it.
  app_->send.pending_pack = std::make_shared<const qd::Pack>(qd::Pack{{1, 2, 3}, {}});
  app_->screen = Screen::Preflight;
  shot("preflight");
  click("Settings");
  EXPECT_EQ(app_->settings_return, Screen::Preflight);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Preflight);
}

TEST_F(UiTest, BackFromEveryScreen) {
  struct Case {
    Screen from;
    bool pending;
    Screen expected;
  };
  const Case cases[] = {
      {Screen::Paste, false, Screen::Send},         {Screen::Preflight, true, Screen::Send},
      {Screen::FastOffer, true, Screen::Preflight}, {Screen::FastTransfer, true, Screen::Preflight},
      {Screen::FastTransfer, false, Screen::Home},  {Screen::Review, false, Screen::Home},
      {Screen::Password, false, Screen::Home},      {Screen::Send, false, Screen::Home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qd::screen_name(c.from));
    app_->go_home();
    if (c.pending) app_->send.pending_pack = std::make_shared<const qd::Pack>(qd::Pack{{1}, {}});
    app_->screen = c.from;
    shot(std::string("screen-") + qd::screen_name(c.from));
    click("Back");
    EXPECT_EQ(app_->screen, c.expected);
  }

  // Receive: the camera starts on its own thread and, never opening here, delivers nothing; the
  // screen waits for it. Help releases it.
  app_->go_home();
  click("Receive");
  ASSERT_EQ(app_->screen, Screen::Receive);
  EXPECT_TRUE(app_->receive.camera);
  EXPECT_TRUE(app_->status.empty()) << app_->status.text;
  shot("receive");
  click("Help");
  EXPECT_EQ(app_->help_return, Screen::Receive);
  EXPECT_FALSE(app_->receive.camera);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Receive);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);

  // The codes screen has no top bar; its own Back returns to the preflight screen.
  // Large enough that the first pass lasts a while, so the button still says Back.
  app_->send.pending_pack =
      std::make_shared<const qd::Pack>(qd::Pack{quillmere::Bytes(300'000, 7), {}});
  app_->send.preflight = qd::PreflightInfo{};
  app_->start_light_bytes(app_->send.pending_pack->bytes, false);
  ASSERT_EQ(app_->screen, Screen::Codes);
  shot("codes");
  click("codes-back");
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_FALSE(app_->send.session.has_value());
}

TEST_F(UiTest, BannerToneFollowsTheNotice) {
  struct Case {
    qd::Notice status;
    ImU32 fill;
  };
  const Case cases[] = {
      {qd::Notice::error("Could not make the page: disk full"), qd::ui::rgb(0x3E181C)},
      {qd::Notice::busy("Preparing…"), qd::ui::rgb(0x142034)},
      {qd::Notice::success("Sent on this Wi-Fi."), qd::ui::rgb(0x123022)},
      {qd::Notice::neutral("Enter the 4-digit code from the other screen."), qd::ui::rgb(0x3A2A10)},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.text);
    app_->status = c.status;
    const auto img = shot("banner-" + std::to_string(i++));
    const auto r = qd::ui::widget_rect("banner");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(pixel(img, int((r->x + r->z) / 2), int(r->y + 3)), c.fill);
  }
}

TEST_F(UiTest, IdleWindowDrawsAlmostNothing) {
  frames(2);
  const auto before = window().frames_drawn();
  window().run(*app_, qd::AppWindow::Clock::now() + std::chrono::seconds(2));
  EXPECT_LE(window().frames_drawn() - before, 5u);

  // While a job runs the window keeps drawing on its own, so results show without input.
  app_->status = qd::Notice::busy("Preparing…");
  const auto busy_before = window().frames_drawn();
  window().draw_frame(*app_);
  window().run(*app_, qd::AppWindow::Clock::now() + std::chrono::seconds(1));
  EXPECT_GE(window().frames_drawn() - busy_before, 5u);
}

// ---- the send flow, end to end ----

class SendFlow : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A folder per test: the previous test's workers may still be writing its history when the
    // next one starts.
    root_ = build_dir() / "ui-send" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "Trip" / ".git");
    std::ofstream(root_ / "Trip" / "notes.txt") << "Pack the tent.\n";
    std::ofstream(root_ / "Trip" / ".git" / "HEAD") << "ref";
    quillmere::Bytes data(6000);
    std::uint32_t x = 7;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream(root_ / "Trip" / "route.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Pages go to a download folder of our own.
    fs::create_directories(root_ / "xdg");
    std::ofstream(root_ / "xdg" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (root_ / "Downloads").string() << "\"\n";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    old_xdg_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg_)
      setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  // As the window system reports a drop.
  void drop(const fs::path& p) {
    GLFWwindow* w = glfwGetCurrentContext();
    GLFWdropfun cb = glfwSetDropCallback(w, nullptr);
    glfwSetDropCallback(w, cb);
    ASSERT_NE(cb, nullptr);
    const char* paths[] = {p.c_str()};
    cb(w, 1, paths);
  }
  void drop_and_wait() {
    drop(root_ / "Trip");
    frames(1);
    EXPECT_EQ(app_->status.text, "Preparing…");
    shot("send-preparing");
    ASSERT_TRUE(until([&] { return app_->send.preflight.has_value(); }));
    ASSERT_EQ(app_->screen, Screen::Preflight);
  }
  // Reads the codes off the window's own pixels, as a camera would, until the transfer is whole.
  std::optional<quillmere::Bytes> read_screen() {
    quillmere::FountainDecoder decoder;
    const auto& prof = app_->send.session->profile();
    for (int i = 0; i < 300 && app_->screen == Screen::Codes; ++i) {
      window().capture_next = true;
      frames(1);
      const auto& img = window().capture;
      quillmere::Bytes luma(std::size_t{img.width} * img.height);
      for (std::size_t p = 0; p < luma.size(); ++p) luma[p] = img.pixels[p * 4 + 1];
      for (const auto& payload : quillmere::decode_packed_luma(luma, img.width, img.height,
                                                               prof.grid_w, prof.grid_h, false)) {
        auto r = decoder.push(payload);
        if (!r) continue;
        if (auto* done = std::get_if<quillmere::FountainDecoder::Done>(&*r)) return done->payload;
      }
    }
    return std::nullopt;
  }
  void type(const std::string& field, const std::string& text) {
    click(field);
    driver_->type(*app_, text);
  }

  fs::path root_;
  std::optional<std::string> old_xdg_;
};

TEST_F(SendFlow, DroppedFolderShowsRealCodesThenDoneRecords) {
  drop_and_wait();
  const auto& info = *app_->send.preflight;
  EXPECT_EQ(info.title, "Trip");
  EXPECT_EQ(info.file_count, 2u);
  EXPECT_EQ(info.skipped, 1u);
  EXPECT_EQ(info.left_out, "1 item \u2014 .git");
  ASSERT_EQ(info.entries.size(), 2u);
  EXPECT_EQ(info.entries[0].first, "notes.txt");
  EXPECT_EQ(info.entries[1].first, "route.bin");
  for (const char* id :
       {"preflight-title", "preflight-stats", "preflight-left-out", "preflight-fingerprint"})
    EXPECT_TRUE(qd::ui::widget_rect(id).has_value()) << id;
  shot("send-preflight");

  click("Show codes");
  ASSERT_EQ(app_->screen, Screen::Codes);
  ASSERT_TRUE(app_->send.codes_texture.has_value());
  EXPECT_EQ(app_->send.codes_texture->name(), "qr-grid");
  const auto img = shot("send-codes");
  const auto r = qd::ui::widget_rect("codes-image");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(pixel(img, int(r->x + 2), int(r->y + 2)), IM_COL32_WHITE);  // the quiet margin

  const quillmere::Bytes pack = app_->send.pending_pack->bytes;
  const auto read = read_screen();
  ASSERT_TRUE(read.has_value()) << "the codes on screen did not read back";
  EXPECT_EQ(*read, pack);

  ASSERT_TRUE(until([&] { return app_->send.session->first_pass_done(); }));
  frames(2);
  shot("send-codes-done");
  click("codes-done");
  EXPECT_EQ(app_->screen, Screen::Home);
  ASSERT_FALSE(app_->history.items.empty());
  EXPECT_EQ(app_->history.items[0].title, "Trip");
  EXPECT_TRUE(app_->history.items[0].sent);
  EXPECT_EQ(app_->history.items[0].method, qd::Method::Light);
  frames(2);
  shot("send-home-recent");
  EXPECT_TRUE(qd::ui::widget_rect("recent-row-" + app_->history.items[0].id).has_value());
  const std::string id = app_->history.items[0].id;
  EXPECT_TRUE(qd::ui::widget_rect("Send again##" + id).has_value());

  // The row opens the item; its button sends it again under its title.
  click("recent-row-" + id);
  EXPECT_EQ(app_->screen, Screen::Review);
  click("Back");
  ASSERT_EQ(app_->screen, Screen::Home);
  click("Send again##" + id);
  ASSERT_TRUE(until([&] { return app_->send.preflight.has_value(); })) << app_->status.text;
  EXPECT_EQ(app_->send.preflight->title, "Trip");
  EXPECT_EQ(app_->send.preflight->file_count, 2u);
}

TEST_F(SendFlow, PasswordGatesTheButtonsAndCodesCarrySealedBytes) {
  drop_and_wait();
  click("Protect with a password");
  ASSERT_TRUE(app_->send.protect);
  type("seal-password", "abcde");
  EXPECT_EQ(app_->send.seal_password, "abcde");
  const auto img = shot("send-password-short");
  const auto show = qd::ui::widget_rect("Show codes");
  ASSERT_TRUE(show.has_value());
  EXPECT_EQ(pixel(img, int(show->x + 6), int((show->y + show->w) / 2)),
            qd::ui::color::primary_disabled);
  click("Show codes");
  click("Print on paper");
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_FALSE(app_->send.sealing || app_->send.paper_busy);

  type("seal-password", "f");
  ASSERT_EQ(app_->send.seal_password, "abcdef");
  click("Show codes");
  EXPECT_TRUE(app_->send.sealing);
  EXPECT_EQ(app_->status.text, "Locking…");
  shot("send-locking");
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Codes; })) << app_->status.text;
  EXPECT_TRUE(app_->send.codes_sealed);
  const quillmere::Bytes pack = app_->send.pending_pack->bytes;
  const auto read = read_screen();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(quillmere::is_sealed(*read));
  auto opened = quillmere::unseal(*read, "abcdef");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, pack);
  click("codes-back");
}

TEST_F(SendFlow, PaperGoesToDownloadsWithUniqueNames) {
  drop_and_wait();
  click("Print on paper");
  // The page may already be written by the time the click's frames are drawn: what the click
  // started is judged by its result.
  ASSERT_TRUE(until([&] { return !app_->send.paper_busy && app_->send.last_paper_path; }));
  const fs::path first = root_ / "Downloads" / "Quillmere paper - Trip.pdf";
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(app_->status.text,
            "Saved Quillmere paper - Trip.pdf to Downloads. Print it at 100% size.");
  ASSERT_TRUE(app_->send.last_paper_path.has_value());
  frames(2);
  shot("send-paper");
  EXPECT_TRUE(qd::ui::widget_rect("paper-file").has_value());
  EXPECT_TRUE(qd::ui::widget_rect("Show in folder").has_value());

  click("Print on paper");
  ASSERT_TRUE(until([&] { return !app_->send.paper_busy; }));
  ASSERT_TRUE(app_->send.last_paper_path.has_value());
  EXPECT_NE(*app_->send.last_paper_path, first);
  EXPECT_TRUE(fs::exists(*app_->send.last_paper_path));
  EXPECT_EQ(app_->send.last_paper_path->parent_path(), root_ / "Downloads");
}

TEST_F(SendFlow, PastedLinksPackAsLinks) {
  click("Send");
  app_->send.paste_text.clear();
  // The clipboard of this X server may hold anything; the field is typed into instead.
  app_->screen = Screen::Paste;
  frames(2);
  shot("paste-empty");
  type("paste-field", "https://example.org/a");
  driver_->type(*app_, "\n", 1);
  driver_->type(*app_, "mailto:someone@example.org");
  EXPECT_EQ(app_->send.paste_text, "https://example.org/a\nmailto:someone@example.org");
  shot("paste-links");
  click("Continue");
  ASSERT_TRUE(until([&] { return app_->send.preflight.has_value(); })) << app_->status.text;
  EXPECT_EQ(app_->send.preflight->title, "Paste");
  EXPECT_EQ(app_->send.pending_pack->manifest.kind, quillmere::PayloadKind::TextUriList);
  frames(2);
  shot("paste-preflight");
  EXPECT_TRUE(qd::ui::widget_rect("snippet").has_value());
}

TEST_F(SendFlow, PhotoCardOutcomesReachTheState) {
  drop_and_wait();
  qd::PhotoState ph;
  ph.name = "big.jpg";
  ph.original_len = 4'000'000;
  app_->send.photo = ph;
  const quillmere::Bytes original = app_->send.pending_pack->bytes;
  frames(2);
  shot("send-photo-question");
  ASSERT_TRUE(qd::ui::widget_rect("photo-card").has_value());
  click("Use smaller");  // nothing made yet: disabled
  EXPECT_FALSE(app_->send.photo->applied);
  auto small = quillmere::pack_bytes(quillmere::PayloadKind::File, "big.jpg", "big.jpg",
                                     quillmere::Bytes(500, 7), {});
  ASSERT_TRUE(small);
  app_->send.photo->shrunk = qd::Shrunk{*small, 500, 2, 1};
  click("Use smaller");
  EXPECT_TRUE(app_->send.photo->applied);
  EXPECT_EQ(app_->send.pending_pack->bytes, small->bytes);
  EXPECT_EQ(app_->send.preflight->title, "big.jpg");
  frames(2);
  shot("send-photo-smaller");
  click("Send the original");
  EXPECT_FALSE(app_->send.photo->applied);
  EXPECT_TRUE(app_->send.photo->kept_original);
  EXPECT_EQ(app_->send.pending_pack->bytes, original);
}

TEST_F(SendFlow, RecentRowsShowThumbnailsAndFilter) {
  std::ifstream in(fs::path(QM_SOURCE_DIR) / "assets" / "quillmere-icon.png", std::ios::binary);
  const quillmere::Bytes png((std::istreambuf_iterator<char>(in)), {});
  auto pack =
      quillmere::pack_bytes(quillmere::PayloadKind::File, std::nullopt, "icon.png", png, {});
  ASSERT_TRUE(pack);
  auto decoded = quillmere::decode_pack(pack->bytes);
  ASSERT_TRUE(decoded);
  qd::recent::clear();  // earlier tests of this run left sends in the history
  const auto item = qd::recent::record(pack->bytes, decoded->manifest, decoded->payload, false,
                                       qd::Method::Light, "icon.png", true);
  app_->history.items = qd::recent::load();
  frames(2);
  const auto img = shot("home-recent-thumb");
  ASSERT_TRUE(app_->history.thumbs.contains(item.id));
  ASSERT_TRUE(app_->history.thumbs[item.id].has_value());  // decoded once and kept as a texture
  EXPECT_EQ(app_->history.thumbs[item.id]->name(), "thumb-" + item.id);
  const auto row = qd::ui::widget_rect("recent-row-" + item.id);
  ASSERT_TRUE(row.has_value());
  // The picture's middle is the icon's, not the row's fill.
  EXPECT_NE(pixel(img, int(row->x + 38), int(row->y + 38)), qd::ui::color::card);

  // Only a received item: the Sent filter leaves the list empty, so the row's place is bare.
  click("filter-Sent");
  EXPECT_EQ(app_->history.filter, 2);
  const auto sent = shot("home-recent-sent-filter");
  EXPECT_EQ(pixel(sent, int(row->x + 38), int(row->y + 38)), qd::ui::color::panel);
  click("filter-All");
  EXPECT_EQ(app_->history.filter, 0);
}

// The program itself: quiet on standard error while it runs, one line when it cannot start.
struct Ran {
  pid_t pid = -1;
  fs::path err;
};

Ran start_program(const std::vector<std::string>& argv, const std::string& tag) {
  Ran r;
  r.err = build_dir() / ("ui-program-" + tag + ".stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  EXPECT_EQ(posix_spawnp(&r.pid, args[0], &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Program, QuietWhileRunningAndOneLineWhenItCannotStart) {
  const fs::path config = build_dir() / "ui-program-config";
  setenv("QUILLMERE_CONFIG_DIR", config.c_str(), 1);
  std::error_code ec;
  fs::remove(config / "settings.json", ec);  // so the wait below sees this run's file
  Ran ok = start_program({QM_QUILLMERE_PATH}, "running");
  // Runs for at least a second and a half, and until its settings are written: a loaded machine
  // takes longer to get there, so the wait follows the file, with a generous ceiling.
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::steady_clock::now() - started; };
  int status = 0;
  bool ended = false;
  while (elapsed() < std::chrono::seconds(60)) {
    if (waitpid(ok.pid, &status, WNOHANG) != 0) {
      ended = true;
      break;
    }
    if (elapsed() >= std::chrono::milliseconds(1500) && fs::exists(config / "settings.json")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(ended) << "the program ended on its own";
  if (!ended) {
    kill(ok.pid, SIGTERM);
    waitpid(ok.pid, &status, 0);
  }
  EXPECT_EQ(slurp(ok.err), "");
  EXPECT_TRUE(fs::exists(config / "settings.json"));

  Ran bad = start_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QM_QUILLMERE_PATH},
                          "no-display");
  waitpid(bad.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = slurp(bad.err);
  EXPECT_TRUE(err.starts_with("Quillmere: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

}  // namespace
