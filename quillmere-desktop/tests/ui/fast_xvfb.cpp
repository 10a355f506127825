// The Wi-Fi send screens in the real window under a virtual X server: the PIN and the ticket as
// drawn, the ticket read back off the window's pixels and used by a real fetcher, the switch to
// codes, and the Wi-Fi button with Wi-Fi off. The listener is bound to 127.0.0.1 and discovery
// is not started, so nothing leaves this machine.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "app/preflight.hpp"
#include "http_client.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/sealed.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qrread.hpp"
#include "quillmere/selection.hpp"
#include "recent/recent.hpp"
#include "ui/theme.hpp"
#include "window_test.hpp"

namespace qf = quillmere::fast;
using namespace qm_test;
using qd::Screen;

namespace {

using qd::testing::LoopbackBackend;

class WifiWindow : public WindowTest {
 protected:
  static void SetUpTestSuite() { open_window("ui-wifi-config"); }

  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    folder_ = build_dir() / "ui-wifi" / "Trip";
    fs::remove_all(folder_.parent_path());
    fs::create_directories(folder_);
    std::ofstream(folder_ / "notes.txt") << "Pack the tent.\n";
    std::ofstream(folder_ / "route.gpx") << "<gpx/>\n";
    auto backend = std::make_unique<LoopbackBackend>();
    backend_ = backend.get();
    qd::Settings s;
    s.device_name = "Window-Test";
    app_ = std::make_unique<qd::QuillmereApp>(std::move(backend), s, std::vector<std::string>{});
    frames(3);
  }

  void pack() {
    app_->start_pack_paths({folder_}, true);
    ASSERT_TRUE(until([&] { return app_->screen == Screen::Preflight; })) << app_->status.text;
  }

  // The payloads of the codes inside a rectangle of a capture, read from its green channel.
  static quillmere::Payloads read_codes(const qd::RgbaImage& img, ImVec4 r) {
    const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, r.x - 8));
    const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, r.y - 8));
    const auto x1 = std::min(img.width, static_cast<std::uint32_t>(r.z + 8));
    const auto y1 = std::min(img.height, static_cast<std::uint32_t>(r.w + 8));
    quillmere::Bytes luma;
    for (auto y = y0; y < y1; ++y)
      for (auto x = x0; x < x1; ++x)
        luma.push_back(img.pixels[(std::size_t(y) * img.width + x) * 4 + 1]);
    return quillmere::decode_packed_luma(luma, x1 - x0, y1 - y0, 1, 1, false);
  }

  static bool has_colour(const qd::RgbaImage& img, ImVec4 r, ImU32 colour) {
    for (int y = int(r.y); y < int(r.w); ++y)
      for (int x = int(r.x); x < int(r.z); ++x) {
        const auto* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
        if (IM_COL32(p[0], p[1], p[2], 255) == colour) return true;
      }
    return false;
  }

  fs::path folder_;
  LoopbackBackend* backend_ = nullptr;
};

TEST_F(WifiWindow, TicketOnScreenLeadsAFetcherToThePack) {
  pack();
  const quillmere::Bytes bytes = app_->send.pending_pack->bytes;
  click("wifi-send");
  ASSERT_EQ(app_->screen, Screen::FastOffer) << app_->status.text;
  ASSERT_TRUE(app_->wifi.ticket_texture);
  EXPECT_EQ(app_->wifi.ticket_texture->name(), "ticket");
  const auto img = shot("wifi-offer");

  const auto pin_rect = qd::ui::widget_rect("fast-pin");
  ASSERT_TRUE(pin_rect);
  EXPECT_GE(pin_rect->w - pin_rect->y, 50.0f);  // the 56-point PIN
  EXPECT_TRUE(has_colour(img, *pin_rect, qd::ui::color::accent));
  const auto ticket_rect = qd::ui::widget_rect("ticket");
  ASSERT_TRUE(ticket_rect);
  EXPECT_FLOAT_EQ(ticket_rect->z - ticket_rect->x, 180.0f);

  const auto payloads = read_codes(img, *ticket_rect);
  ASSERT_EQ(payloads.size(), 1u) << "the ticket on screen did not read back";
  const std::string text(payloads[0].begin(), payloads[0].end());
  auto ticket = qf::parse_ticket(text);
  ASSERT_TRUE(ticket) << text;
  EXPECT_EQ(ticket->name, "Window-Test");
  EXPECT_EQ(ticket->address.ip.to_string(), "127.0.0.1");
  EXPECT_EQ(ticket->address.port, backend_->port);
  EXPECT_EQ(ticket->pin, app_->wifi.pin);

  // A fetcher with what the ticket says gets the pack; the window goes home with the news.
  auto fetched = std::async(std::launch::async,
                            [&] { return qf::fetch_pack(ticket->address, ticket->pin, nullptr); });
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Home; })) << app_->status.text;
  auto got = fetched.get();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got == bytes);
  EXPECT_EQ(app_->status.text, "Sent on this Wi-Fi.");
  EXPECT_FALSE(app_->wifi.ticket_texture && app_->screen != Screen::Home);
  ASSERT_FALSE(app_->history.items.empty());
  EXPECT_EQ(app_->history.items[0].method, qd::Method::Fast);
  shot("wifi-sent");
}

// A folder too large for memory, as the window draws it: the reading in place of the
// fingerprint, then the offer's PIN and ticket while the reading goes on. The selection is
// planned for real but its reading is played by messages, so the pictures show it half done.
TEST_F(WifiWindow, PreparingProgressOnThePreflightAndOfferScreens) {
  const std::vector<fs::path> paths{folder_};
  auto plan = quillmere::plan_send_paths(paths, true, {});
  ASSERT_TRUE(plan);
  auto streamed = std::make_shared<qd::StreamedSend>();
  streamed->plan = std::move(*plan);
  qd::PreflightInfo info = qd::preflight_from_plan(streamed->plan, false);
  info.payload_len = info.pack_len = 3ULL << 30;  // as a 3 GiB folder would say
  info.fits_codes = false;
  app_->tx->try_send(qd::msg::Planned{streamed, info});
  app_->tx->try_send(qd::msg::Reading{streamed, {1, 2, 1ULL << 30, 3ULL << 30}});
  frames(2);
  app_->send.reading->since -= std::chrono::seconds(8);
  frames(2);
  ASSERT_EQ(app_->screen, Screen::Preflight);
  shot("preflight-preparing");
  EXPECT_TRUE(qd::ui::widget_rect("reading-progress"));

  click("wifi-send");
  ASSERT_EQ(app_->screen, Screen::FastOffer) << app_->status.text;
  frames(2);
  shot("wifi-offer-preparing");
  EXPECT_TRUE(qd::ui::widget_rect("fast-pin"));
  EXPECT_TRUE(qd::ui::widget_rect("reading-progress"));
  app_->go_home();
  EXPECT_TRUE(streamed->stop.load());
}

// The receiving window while the sender still reads its files: a core offerer that listens
// before its pack is ready says how far it has come, then serves the folder, which arrives
// through the incoming folder.
TEST_F(WifiWindow, ReceiverWaitsForTheSenderToReadItsFiles) {
  auto pack = quillmere::pack_send_paths(std::vector<fs::path>{folder_}, true, {});
  ASSERT_TRUE(pack);
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  ASSERT_TRUE(l);
  const auto addr = l->local_addr();
  ASSERT_TRUE(addr);
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  qf::PendingPack pending;
  pending.reading(700ULL << 20, 2ULL << 30);
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pending(std::move(l), "0420", pending, cancel, nullptr,
                             {std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
  });

  app_->open_receive();
  app_->wifi.peer = qd::Peer{"Studio", *addr};
  app_->wifi.pin_input = "0420";
  app_->accept_incoming();
  ASSERT_TRUE(until([&] { return app_->wifi.waiting.has_value(); })) << app_->status.text;
  frames(2);
  shot("wifi-receive-waiting");
  EXPECT_TRUE(qd::ui::widget_rect("fast-waiting"));

  pending.ready(std::make_shared<quillmere::MemoryPackSource>(pack->pack.bytes),
                quillmere::blake3_hash(pack->pack.bytes));
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Review; })) << app_->status.text;
  EXPECT_EQ(app_->review.shown->item.title, "Trip");
  EXPECT_EQ(app_->review.shown->item.files().size(), 2u);
  ASSERT_TRUE(served.get());
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(qd::recent::incoming_dir(), ec));
}

TEST_F(WifiWindow, ShowCodesInsteadEndsTheOffer) {
  pack();
  click("wifi-send");
  ASSERT_EQ(app_->screen, Screen::FastOffer);
  const std::uint16_t port = backend_->port;
  click("fast-codes");
  ASSERT_EQ(app_->screen, Screen::Codes);
  EXPECT_FALSE(app_->wifi.ticket_texture);
  // The offer's worker stops listening; its "Cancelled." does not pull the codes away.
  ASSERT_TRUE(until([&] {
    return !qf::TcpStream::connect({qf::IpAddr::loopback_v4(), port}, std::chrono::seconds(1));
  }));
  frames(5);
  EXPECT_EQ(app_->screen, Screen::Codes);
  EXPECT_TRUE(app_->status.empty()) << app_->status.text;
}

TEST_F(WifiWindow, WifiOffLeavesTheButtonInert) {
  app_->settings.fast_enabled = false;
  pack();
  shot("wifi-off-preflight");
  click("wifi-send");
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_TRUE(app_->status.empty()) << app_->status.text;  // the click never reached the flow
  EXPECT_EQ(backend_->port, 0);                            // nothing listened
}

}  // namespace

TEST_F(WifiWindow, ReceivingFromAnOffererReachesTheReview) {
  // A core offerer on loopback serves a one-file pack with PIN 0420.
  const std::string text(300'000, 'q');
  auto pack = quillmere::pack_text(quillmere::PayloadKind::TextPlain, text, {});
  ASSERT_TRUE(pack);
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  ASSERT_TRUE(l);
  const auto addr = l->local_addr();
  ASSERT_TRUE(addr);
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pack(std::move(l), "0420", pack->bytes, cancel, nullptr);
  });

  app_->open_receive();
  app_->wifi.peer = qd::Peer{"Studio", *addr};
  app_->wifi.pin_input = "1111";
  app_->accept_incoming();
  EXPECT_EQ(app_->screen, Screen::FastTransfer);
  shot("wifi-receiving");
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Receive; }));
  EXPECT_EQ(app_->status.text, "wrong PIN");

  app_->wifi.pin_input = "0420";
  app_->accept_incoming();
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Review; })) << app_->status.text;
  EXPECT_EQ(app_->review.shown->item.method, qd::Method::Fast);
  EXPECT_EQ(app_->review.shown->item.title, "Text");
  EXPECT_TRUE(app_->review.shown->fresh);
  ASSERT_TRUE(served.get());
  shot("wifi-received");
}

// The link to a phone or browser, as drawn: the code read back off the window's pixels is the
// link; a client following it gets the page and every file, and the page's report that all was
// saved sends the window home with the news and the send in the history.
TEST_F(WifiWindow, BrowserLinkOnScreenServesThePackUntilThePageIsDone) {
  namespace qb = quillmere::browser;
  pack();
  click("browser-send");
  ASSERT_EQ(app_->screen, Screen::BrowserSend) << app_->status.text;
  ASSERT_TRUE(until([&] { return app_->browser.link.has_value(); })) << app_->status.text;
  frames(2);
  const auto img = shot("browser-send");
  const auto code = qd::ui::widget_rect("browser-code");
  ASSERT_TRUE(code);
  const auto payloads = read_codes(img, *code);
  ASSERT_EQ(payloads.size(), 1u) << "the link's code on screen did not read back";
  const std::string url(payloads[0].begin(), payloads[0].end());
  EXPECT_EQ(url, app_->browser.link->url);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(backend_->port) + "/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const auto hash = url.find('#');
  const std::string token = url.substr(prefix.size(), hash - prefix.size());
  const auto key = qb::from_base64url(url.substr(hash + 1));
  ASSERT_TRUE(key && key->size() == qb::kKeyBytes);
  EXPECT_EQ(app_->browser.link->fingerprint, app_->send.preflight->hash);

  const qf::SocketAddr where{qf::IpAddr::loopback_v4(), backend_->port};
  using quillmere::testing::http_request;
  EXPECT_EQ(http_request(where, "GET", "/" + token).status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(http_request(where, "GET", "/" + token + "/file/" + std::to_string(i),
                           "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile\r\n")
                  .status,
              200);
  ASSERT_TRUE(until([&] { return !app_->browser.last.client.empty(); }));
  shot("browser-sending");
  const auto done_key = qb::derive_stream_key(std::span<const std::uint8_t, 32>(key->data(), 32),
                                              static_cast<std::uint64_t>(qb::StreamId::Done));
  const std::string report = R"({"files":[0,1]})";
  EXPECT_EQ(http_request(where, "POST", "/" + token + "/done", {},
                         *qb::seal_single(done_key, quillmere::as_bytes(report)))
                .status,
            200);
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Home; })) << app_->status.text;
  EXPECT_EQ(app_->status.text, "Received on the other device.");
  ASSERT_FALSE(app_->history.items.empty());
  EXPECT_EQ(app_->history.items[0].method, qd::Method::Fast);
  EXPECT_TRUE(app_->history.items[0].sent);
  // The offer is over: the link answers no more.
  EXPECT_NE(http_request(where, "GET", "/" + token).status, 200);
}

// The upload page's code on the receive screen; a text typed in the page arrives as text.
TEST_F(WifiWindow, BrowserUploadOfATextOpensItOnTheReview) {
  namespace qb = quillmere::browser;
  const fs::path root = folder_.parent_path();
  fs::create_directories(root / "xdg");
  std::ofstream(root / "xdg" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (root / "Downloads").string() << "\"\n";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> old_xdg = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);

  app_->open_receive();
  frames(2);
  click("browser-receive");
  ASSERT_EQ(app_->screen, Screen::BrowserReceive) << app_->status.text;
  EXPECT_EQ(app_->browser.dest, root / "Downloads");
  frames(2);
  shot("browser-receive");
  const std::string url = app_->browser.link->url;
  const std::string prefix = "http://127.0.0.1:" + std::to_string(backend_->port) + "/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const auto hash = url.find('#');
  const std::string base = "/" + url.substr(prefix.size(), hash - prefix.size());
  const auto key = qb::from_base64url(url.substr(hash + 1));
  ASSERT_TRUE(key);
  const auto stream = [&](qb::StreamId id) {
    return qb::derive_stream_key(std::span<const std::uint8_t, 32>(key->data(), 32),
                                 static_cast<std::uint64_t>(id));
  };
  using quillmere::testing::http_request;
  const qf::SocketAddr where{qf::IpAddr::loopback_v4(), backend_->port};
  const std::string text = "The key is under the mat.";
  const quillmere::Bytes sealed =
      *qb::seal_single(stream(qb::StreamId::UploadData), quillmere::as_bytes(text));
  const std::string meta =
      nlohmann::json(
          {{"kind", "text"},
           {"size", text.size()},
           {"header", qb::base64url(quillmere::ByteView(sealed).first(qb::kHeaderBytes))}})
          .dump();
  EXPECT_EQ(
      http_request(where, "POST", base + "/up", {},
                   *qb::seal_single(stream(qb::StreamId::UploadMeta), quillmere::as_bytes(meta)))
          .status,
      200);
  EXPECT_EQ(http_request(where, "POST", base + "/up/0/0", {},
                         quillmere::ByteView(sealed).subspan(qb::kHeaderBytes))
                .status,
            200);
  EXPECT_EQ(http_request(where, "POST", base + "/finish", {},
                         *qb::seal_single(stream(qb::StreamId::Finish),
                                          quillmere::as_bytes(R"({"ids":[0]})")))
                .status,
            200);
  ASSERT_TRUE(until([&] { return app_->screen == Screen::Review; })) << app_->status.text;
  EXPECT_TRUE(app_->review.shown->item.holds_text());
  EXPECT_EQ(app_->review.shown->item.text(), text);
  EXPECT_TRUE(fs::is_empty(root / "Downloads"));  // no file is left for the text
  shot("browser-received-text");
  if (old_xdg)
    setenv("XDG_CONFIG_HOME", old_xdg->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}
