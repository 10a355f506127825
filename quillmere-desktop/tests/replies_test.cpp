// Codes that answer back, on the sending side: the code stream that changes its grid and frame
// rate mid-transfer, the reader of the reply code, and the codes screen driven by scripted
// replies through the fake backend's watch.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/app.hpp"
#include "fake_backend.hpp"
#include "light/reply_watch.hpp"
#include "light/session.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_reply.hpp"
#include "settings.hpp"
#include "test_dir.hpp"

namespace qd = quillmere::desktop;
using qd::Screen;
using qm_test::Calls;
using qm_test::FakeBackend;
using quillmere::Bytes;
using quillmere::LightProfile;
using quillmere::LightReply;
using quillmere::ReplyState;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

Bytes some_bytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

quillmere::FountainHeader header_of(const Bytes& packet) {
  // The body sits between the 6 leading bytes of a packet and its 4-byte checksum.
  auto h = quillmere::FountainHeader::from_bytes(
      quillmere::ByteView(packet).subspan(6, packet.size() - 10));
  EXPECT_TRUE(h);
  return h.value_or(quillmere::FountainHeader{});
}

}  // namespace

// The stream goes on where it was when the look changes: a receiver that reads every frame, across
// two changes of grid and frame rate, rebuilds the content, and every stream packet is shown once.
TEST(CodeStream, RetargetKeepsTheStreamAndAnnouncesTheNewLook) {
  const Bytes payload = some_bytes(20'000, 7);
  auto s = qd::LightSendSession::encode(payload, LightProfile::custom(10, 1, 1, 10), 60);
  ASSERT_TRUE(s) << s.error().display();
  const auto original = header_of(s->header_packet());
  const std::size_t source = s->stream().source_packets().size();

  quillmere::FountainDecoder decoder;
  std::vector<Bytes> symbols;
  bool done = false;
  const auto show = [&](std::uint64_t frames) {
    for (std::uint64_t i = 0; i < frames && !done; ++i, ++s->frame_index) {
      for (const Bytes& p : s->frame_packets(s->frame_index)) {
        if (quillmere::packet_type(p) == quillmere::PacketType::Symbol) symbols.push_back(p);
        auto outcome = decoder.push(p);
        ASSERT_TRUE(outcome) << outcome.error().display();
        done = done || std::holds_alternative<quillmere::FountainDecoder::Done>(*outcome);
      }
    }
  };
  show(5);
  --s->frame_index;  // the frame on screen
  ASSERT_TRUE(s->retarget({15, 10, 2, 2, quillmere::QrEcc::L}, 60));
  EXPECT_EQ(s->vsyncs_held, 4u);  // 60 Hz at 15 frames a second
  ++s->frame_index;
  // The next frame starts with a header of the same transfer that announces the new look.
  const auto next = s->frame_packets(s->frame_index);
  ASSERT_EQ(next.size(), 4u);
  const auto announced = header_of(next.front());
  EXPECT_TRUE(announced.same_transfer(original));
  EXPECT_EQ(announced.grid_w, 2);
  EXPECT_EQ(announced.grid_h, 2);
  EXPECT_EQ(announced.unique_fps, 15);
  // The first pass ends where the stream has shown every source packet.
  const std::uint64_t pass = s->pass();
  EXPECT_GE(s->packets_before(pass), source);
  EXPECT_LT(s->packets_before(pass - 1), source);

  show(7);
  --s->frame_index;
  ASSERT_TRUE(s->retarget({8, 10, 2, 1, quillmere::QrEcc::L}, 60));
  ++s->frame_index;
  show(100'000);
  ASSERT_TRUE(done);
  ASSERT_TRUE(decoder.done());
  // Every symbol shown was the stream's next one: nothing repeated, nothing skipped.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    ASSERT_EQ(symbols[i], s->stream().packet(i)) << "symbol " << i;

  // The symbol size may not change: another version or level is refused.
  EXPECT_FALSE(s->retarget({10, 12, 1, 1, quillmere::QrEcc::L}, 60));
  EXPECT_FALSE(s->retarget({10, 10, 1, 1, quillmere::QrEcc::M}, 60));
}

// The watch's reader finds the reply code where the receive screen draws it: a corner of a
// large, busy frame, at a few pixels per module.
TEST(ReplyCode, ReadFromACornerOfAFrame) {
  const auto reply = LightReply::from_figures(ReplyState::Reading, quillmere::blake3_hash(Bytes{1}),
                                              42, 0.5f, 120, 3, 30, 24);
  auto matrix = quillmere::encode_qr_matrix(reply.to_bytes(), quillmere::kReplyQrVersion,
                                            quillmere::kReplyQrEcc);
  ASSERT_TRUE(matrix);
  const auto code = quillmere::raster_qr_matrix(*matrix, 1);
  for (const std::uint32_t px : {3u, 7u}) {
    quillmere::YFrame frame{some_bytes(1280 * 800, px), 1280, 800};
    const std::uint32_t x0 = 1280 - 12 - code.width * px, y0 = 12;
    for (std::uint32_t y = 0; y < code.height * px; ++y)
      for (std::uint32_t x = 0; x < code.width * px; ++x)
        frame.luma[(y0 + y) * 1280 + x0 + x] = code.pixels[((y / px) * code.width + x / px) * 4];
    const auto read = qd::read_reply_code(frame);
    ASSERT_EQ(read.size(), 1u) << px << " pixels per module";
    auto parsed = LightReply::parse(read.front());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, reply);
  }
}

namespace {

class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qm_test::fresh_test_dir("replies-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
  }
  // The codes screen of a 30 KB pack shown at `fps` frames a second, one version-10 code a frame.
  std::unique_ptr<qd::QuillmereApp> codes(std::uint16_t fps, bool watch) {
    qd::Settings s = qm_test::settings();
    s.speed = "custom";
    s.qr_version = 10;
    s.unique_fps = fps;
    s.light_watch_replies = watch;
    auto backend = std::make_unique<FakeBackend>(calls_);
    backend_ = backend.get();
    auto app =
        std::make_unique<qd::QuillmereApp>(std::move(backend), s, std::vector<std::string>{});
    qd::PreflightInfo info;
    info.payload_len = 30'000;
    app->tx->try_send(
        qd::msg::Packed{qd::msg::PackedPack{qd::Pack{some_bytes(30'000, 3), {}}, std::move(info)}});
    app->begin_frame({});
    app->start_codes();
    EXPECT_EQ(app->screen, Screen::Codes);
    return app;
  }
  // Display repaints at 60 Hz on the test's clock.
  void run(qd::QuillmereApp& app, std::chrono::milliseconds span) {
    for (auto end = now_ + span; now_ < end && app.screen == Screen::Codes;) {
      now_ += std::chrono::microseconds(16'667);
      qd::FrameInput in;
      in.now = now_;
      app.begin_frame(in);
    }
  }
  // A reply as the receiver would send it: it read `share` of the symbol codes shown in the last
  // second, with a camera and a reader at these rates.
  Bytes reply(const qd::QuillmereApp& app, float share, float camera_fps, float reader_fps,
              ReplyState state = ReplyState::Reading) {
    const auto [frames, codes] = app.send.replies.shown.last_second(now_);
    return LightReply::from_figures(state, app.send.session->stream().hash(), ++number_, 0.3f,
                                    static_cast<std::uint32_t>(codes * share), 0, camera_fps,
                                    reader_fps)
        .to_bytes();
  }
  // Replies every half second for `span`.
  void answer(qd::QuillmereApp& app, std::chrono::seconds span, float share, float camera_fps,
              float reader_fps) {
    for (auto end = now_ + span; now_ < end && app.screen == Screen::Codes;) {
      calls_.watch_codes.push_back(reply(app, share, camera_fps, reader_fps));
      run(app, 500ms);
    }
  }
  Calls calls_;
  FakeBackend* backend_ = nullptr;
  Clock::time_point now_ = Clock::now();
  std::uint16_t number_ = 0;
  std::filesystem::path dir_;
};

}  // namespace

// The watch runs only once the user chose it, and the choice is remembered for the next send.
TEST_F(Replies, TheWatchStartsWhenChosenAndIsRemembered) {
  auto app = codes(10, false);
  EXPECT_EQ(calls_.watch_starts, 0);
  EXPECT_FALSE(app->send.replies.watch);
  app->apply(qd::act::SetWatchReplies{true});
  app->end_frame();
  EXPECT_EQ(calls_.watch_starts, 1);
  EXPECT_TRUE(app->send.replies.watch);
  EXPECT_TRUE(qd::Settings::load().light_watch_replies);

  // The next codes screen watches by itself; turned off, the camera goes.
  app->go_home();
  EXPECT_FALSE(app->send.replies.watch);
  auto again = codes(10, qd::Settings::load().light_watch_replies);
  EXPECT_EQ(calls_.watch_starts, 2);
  again->apply(qd::act::SetWatchReplies{false});
  again->end_frame();
  EXPECT_FALSE(again->send.replies.watch);
  EXPECT_FALSE(qd::Settings::load().light_watch_replies);

  // Without a camera the screen says so and the codes go on.
  auto blind = codes(10, false);
  backend_->no_watch_camera = true;
  blind->apply(qd::act::SetWatchReplies{true});
  EXPECT_TRUE(blind->send.replies.camera_failed);
  run(*blind, 1s);
  EXPECT_EQ(blind->screen, Screen::Codes);
}

// A reply that says done ends the send as Done does; codes that are not replies, replies about
// another transfer, and a done reply before one pass was shown (an earlier send of the same
// content still on the other screen) change nothing.
TEST_F(Replies, DoneEndsTheSendAndRecordsIt) {
  auto app = codes(10, true);
  run(*app, 100ms);
  calls_.watch_codes = {reply(*app, 1, 30, 30, ReplyState::Done)};
  run(*app, 100ms);
  EXPECT_EQ(app->screen, Screen::Codes);
  EXPECT_EQ(app->send.replies.ignored, 1u);
  run(*app, 1s);
  const auto other = quillmere::blake3_hash(Bytes{9});
  calls_.watch_codes = {
      Bytes{'h', 'i'},
      LightReply::from_figures(ReplyState::Done, other, 1, 1, 10, 0, 30, 30).to_bytes(),
  };
  run(*app, 500ms);
  EXPECT_EQ(app->screen, Screen::Codes);
  EXPECT_EQ(app->send.replies.ignored, 3u);
  EXPECT_TRUE(calls_.sent.empty());

  while (!app->send.session->first_pass_done()) run(*app, 500ms);
  calls_.watch_codes = {reply(*app, 1, 30, 30, ReplyState::Done)};
  run(*app, 500ms);
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_EQ(app->status, qd::Notice::success("Received on the other device."));
  ASSERT_EQ(calls_.sent.size(), 1u);
  EXPECT_EQ(calls_.sent[0], (std::pair<qd::Method, bool>{qd::Method::Light, false}));
  EXPECT_FALSE(app->send.session);
}

// The rate follows the replies: up from a slow start while nearly everything shown is read, down
// when much less is, and held with the codes on screen when the replies stop.
TEST_F(Replies, TheRateFollowsTheReplies) {
  struct Case {
    const char* what;
    std::uint16_t start_fps;
    float share, camera_fps, reader_fps;
    int direction;  // +1 faster, -1 slower
  };
  for (const Case& c : {
           Case{"clean channel", 5, 1.0f, 60, 60, +1},
           Case{"lossy camera", 15, 0.3f, 8, 8, -1},
           Case{"codes missed at full camera rate", 15, 0.3f, 60, 60, -1},
       }) {
    SCOPED_TRACE(c.what);
    auto app = codes(c.start_fps, true);
    run(*app, 1s);
    const auto start = app->send.session->profile();
    answer(*app, 8s, c.share, c.camera_fps, c.reader_fps);
    ASSERT_EQ(app->screen, Screen::Codes);
    const auto now_shown = app->send.session->profile();
    const float before = start.unique_fps * start.grid_w * start.grid_h;
    const float after = now_shown.unique_fps * now_shown.grid_w * now_shown.grid_h;
    if (c.direction > 0)
      EXPECT_GT(after, before);
    else
      EXPECT_LT(after, before);
    EXPECT_EQ(now_shown.qr_version, start.qr_version);
    // The frames now shown announce the new rate in their header.
    const auto header = header_of(app->send.session->header_packet());
    EXPECT_EQ(header.unique_fps, now_shown.unique_fps);
    EXPECT_TRUE(app->send.replies.hearing);

    // The replies stop: the rate holds and the codes stay until Done.
    run(*app, 30s);
    EXPECT_EQ(app->screen, Screen::Codes);
    EXPECT_EQ(app->send.session->profile(), now_shown);
    EXPECT_FALSE(app->send.replies.hearing);
    EXPECT_TRUE(calls_.sent.empty());
    app->go_home();
  }
}
