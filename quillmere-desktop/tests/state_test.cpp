// The screen state machine and the worker messages, without a window.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "test_dir.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
using qd::Screen;

namespace {

// Records what the state asked of the outside world.
struct Calls {
  // Each vector grows by one each time the matching FakeBackend method is called, so a test
  // compares sizes before and after an action to see whether the app started work.
  std::vector<qd::PackJob> packs;
  std::vector<std::pair<quillmere::Bytes, bool>> papers;  // bytes to print, sealed
  std::vector<std::pair<std::string, quillmere::PayloadKind>> pastes;
  std::vector<std::pair<quillmere::Bytes, std::string>> seals;  // pack, password
  std::vector<fs::path> revealed;
  std::vector<std::pair<qd::Method, bool>> sent;                     // method, sealed
  std::vector<std::pair<quillmere::Bytes, std::string>> sent_packs;  // pack, title
  std::vector<fs::path> opened;
  std::vector<qd::photo::ShrinkJob> shrinks;
  std::vector<std::pair<quillmere::Bytes, std::string>> unseals;  // sealed, password
  std::vector<std::string> copied;
  // Plain counts, because these calls carry nothing worth recording.
  int advert_stops = 0;
  int discovery_starts = 0;
  std::vector<std::pair<std::string, std::string>> adverts;  // name, address
  struct FastSend {
    std::string pin;
    std::shared_ptr<const quillmere::Bytes> pack;
    // Kept so a test can later see whether the app raised this particular send's cancel flag.
    quillmere::fast::CancelFlag cancel;
  };
  std::vector<FastSend> fast_sends;
  std::vector<std::pair<qd::Peer, std::string>> fetches;  // peer, PIN
};

// Returns a fixed peer list and logs advertising to Calls instead of touching the network.
class FakeDiscovery : public qd::Discovery {
 public:
  FakeDiscovery(Calls& c, std::vector<qd::Peer> peers) : calls_(c), peers_(std::move(peers)) {}
  std::vector<qd::Peer> peers() const override { return peers_; }
  void advertise(const std::string& name, const quillmere::fast::SocketAddr& a) override {
    calls_.adverts.emplace_back(name, a.to_string());
  }
  void stop_advertise() override { ++calls_.advert_stops; }

 private:
  Calls& calls_;
  std::vector<qd::Peer> peers_;
};

// Stands in for every worker and system service. The spawn_* methods only record their input and
// never answer, so a test plays the worker by posting its reply into app.tx and then running
// begin_frame.
class FakeBackend : public qd::Backend {
 public:
  explicit FakeBackend(Calls& c, std::vector<qd::Peer> peers = {})
      : c_(c), peers_(std::move(peers)) {}
  void spawn_pack(qd::PackJob job, qd::UiSender) override { c_.packs.push_back(std::move(job)); }
  void spawn_paste(std::string text, quillmere::PayloadKind kind, bool, qd::UiSender) override {
    c_.pastes.emplace_back(std::move(text), kind);
  }
  void spawn_seal(quillmere::Bytes b, std::string pw, bool, qd::UiSender) override {
    c_.seals.emplace_back(std::move(b), std::move(pw));
  }
  void spawn_paper(qd::PaperJob job, qd::UiSender) override {
    c_.papers.emplace_back(job.to_print, job.sealed);
  }
  void spawn_shrink(qd::photo::ShrinkJob job, qd::UiSender) override {
    c_.shrinks.push_back(std::move(job));
  }
  // No camera and no reader: receive tests feed the decoder directly.
  std::unique_ptr<qd::camera::CameraFeed> start_camera() override { return nullptr; }
  std::unique_ptr<qd::decode::DecodeWorker> start_reader() override { return nullptr; }
  std::optional<qd::Ticket> parse_ticket(std::string_view) override { return std::nullopt; }
  // A pack counts as sealed when its first byte is 'S', so test bytes such as {'S','L'} act as
  // sealed and the {'P','K'} pack from packed acts as plain.
  bool is_sealed(quillmere::ByteView b) override { return !b.empty() && b[0] == 'S'; }
  void spawn_unseal(quillmere::Bytes b, std::string pw, qd::UiSender) override {
    c_.unseals.emplace_back(std::move(b), std::move(pw));
  }
  std::expected<qd::ReviewState, std::string> record_received(const quillmere::Bytes& b, qd::Method,
                                                              bool) override {
    // Empty bytes are the one way to make recording a received pack fail; any other bytes give an
    // empty ReviewState.
    if (b.empty()) return std::unexpected(std::string("invalid pack: empty"));
    return qd::ReviewState{};
  }
  std::unique_ptr<qd::Discovery> start_discovery(const qd::Settings&) override {
    ++c_.discovery_starts;
    // Each call returns a new FakeDiscovery over the same peers and logs into the same Calls.
    return std::make_unique<FakeDiscovery>(c_, peers_);
  }
  // PINs count up from 1234 as zero-padded text. Before any Wi-Fi send the app holds "1234", and
  // each started send takes the next, so a PIN of "1235" shows that exactly one send began.
  std::string new_pin() override { return fmt::format("{:04}", 1234 + pins_++); }
  std::expected<qd::FastListen, std::string> listen_fast() override {
    if (listen_error) return std::unexpected(*listen_error);
    return qd::FastListen{{}, {quillmere::fast::IpAddr::v4(192, 168, 1, 5), 50123}};
  }
  void spawn_fast_send(quillmere::fast::TcpListener, std::string pin,
                       std::shared_ptr<const quillmere::Bytes> pack,
                       quillmere::fast::CancelFlag cancel, qd::UiSender) override {
    c_.fast_sends.push_back({std::move(pin), std::move(pack), std::move(cancel)});
  }
  void spawn_fetch(qd::Peer peer, std::string pin, qd::UiSender) override {
    c_.fetches.emplace_back(std::move(peer), std::move(pin));
  }
  std::vector<qd::RecentItem> load_recent() override { return {}; }
  void record_sent(const qd::Pack& pack, const std::string& title, qd::Method method,
                   bool sealed) override {
    c_.sent.emplace_back(method, sealed);
    c_.sent_packs.emplace_back(pack.bytes, title);
  }
  void open_path(const fs::path& p) override { c_.opened.push_back(p); }
  void reveal(const fs::path& p) override { c_.revealed.push_back(p); }
  // folder, files and clipboard are public fields a test sets through fake() to script the next
  // answer; nullopt or an empty list stands for a cancelled picker or no clipboard text.
  std::optional<fs::path> pick_folder() override { return folder; }
  std::vector<fs::path> pick_files() override { return files; }
  std::optional<std::string> clipboard_text() override { return clipboard; }
  bool set_clipboard_text(const std::string& text) override {
    c_.copied.push_back(text);
    return true;
  }

  std::optional<fs::path> folder;
  std::vector<fs::path> files;
  std::optional<std::string> clipboard;
  std::optional<std::string> listen_error;

 private:
  int pins_ = 0;
  Calls& c_;
  std::vector<qd::Peer> peers_;
};

qd::Peer peer_at(std::string name, const char* ip, std::uint16_t port) {
  // The IP text must parse, since the optional is dereferenced without a check.
  return qd::Peer{std::move(name), {*quillmere::fast::IpAddr::parse(ip), port}};
}

// A fixed device name lets tests plant a peer that is this device itself.
qd::Settings settings() {
  qd::Settings s;
  s.device_name = "Linux-Quillmere-ABC";
  return s;
}

class State : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh folder, with the config folder beneath it, so tests that save
    // settings can check whether settings.json exists yet.
    dir_ = qm_test::fresh_test_dir("state-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
  }
  std::unique_ptr<qd::QuillmereApp> make(std::vector<std::string> args = {},
                                         qd::Settings s = settings(),
                                         std::vector<qd::Peer> peers = {}) {
    // Every app made by this fixture logs into the same calls_, so counts carry across apps within
    // one test.
    return std::make_unique<qd::QuillmereApp>(std::make_unique<FakeBackend>(calls_, peers),
                                              std::move(s), args);
  }
  // A pack waiting on the preflight screen, as a Packed message leaves it.
  void packed(qd::QuillmereApp& app, qd::PreflightInfo info = {}) {
    // Posting Packed and running one frame is how a pack worker's answer arrives: the app handles
    // the message and leaves the bytes {'P','K'} pending on the preflight screen.
    app.tx->try_send(
        qd::msg::Packed{qd::msg::PackedPack{qd::Pack{{'P', 'K'}, {}}, std::move(info)}});
    app.begin_frame({});
  }
  Calls calls_;
  fs::path dir_;
};

}  // namespace

TEST_F(State, CommandLinePaths) {
  auto none = make();
  // No arguments: the app opens on Home and packs nothing.
  EXPECT_EQ(none->screen, Screen::Home);
  EXPECT_TRUE(calls_.packs.empty());

  fs::create_directories(dir_ / "folder");
  // A single folder argument is packed as a single folder, and the app opens Send with a preparing
  // status.
  auto folder = make({(dir_ / "folder").string()});
  ASSERT_EQ(calls_.packs.size(), 1u);
  EXPECT_TRUE(calls_.packs[0].single_folder);
  EXPECT_EQ(folder->screen, Screen::Send);
  EXPECT_EQ(folder->status, "Preparing…");

  std::ofstream(dir_ / "a.txt") << "a";
  std::ofstream(dir_ / "b.txt") << "b";
  // Several file arguments are packed as a list in the order given.
  auto files = make({(dir_ / "a.txt").string(), (dir_ / "b.txt").string()});
  ASSERT_EQ(calls_.packs.size(), 2u);
  EXPECT_FALSE(calls_.packs[1].single_folder);
  EXPECT_EQ(calls_.packs[1].paths, (std::vector<fs::path>{dir_ / "a.txt", dir_ / "b.txt"}));

  auto one_file = make({(dir_ / "a.txt").string()});
  // One file on its own is still not a single folder.
  EXPECT_FALSE(calls_.packs[2].single_folder);
}

TEST_F(State, PackJobCarriesTheSettings) {
  auto s = settings();
  s.extra_excludes = {"build"};
  s.light_raised_cap = true;
  s.large_photo_kb = 800;
  auto app = make({}, s);
  // The pack job copies the excludes, the raised cap and the photo threshold from the current
  // settings.
  app->start_pack_paths({dir_}, true);
  ASSERT_EQ(calls_.packs.size(), 1u);
  EXPECT_EQ(calls_.packs[0].extra_excludes, std::vector<std::string>{"build"});
  EXPECT_TRUE(calls_.packs[0].raised_cap);
  EXPECT_EQ(calls_.packs[0].photo_threshold_kb, 800u);
  // The "original" large-photo choice leaves the job with no photo threshold at all.
  app->settings.large_photos = "original";
  app->start_pack_paths({dir_}, true);
  EXPECT_FALSE(calls_.packs[1].photo_threshold_kb.has_value());
}

TEST_F(State, DroppedFilesOnlyWhereSendingMakesSense) {
  auto app = make();
  // Dropped paths start a pack only where sending fits; on receive, settings, codes and help they
  // are ignored.
  const std::pair<Screen, bool> cases[] = {
      {Screen::Home, true},   {Screen::Send, true},     {Screen::Preflight, true},
      {Screen::Review, true}, {Screen::Receive, false}, {Screen::Settings, false},
      {Screen::Codes, false}, {Screen::Help, false},
  };
  for (const auto& [screen, packs] : cases) {
    SCOPED_TRACE(qd::screen_name(screen));
    const auto before = calls_.packs.size();
    app->screen = screen;
    qd::FrameInput in;
    in.dropped = {dir_};
    app->begin_frame(in);
    // Each screen that accepts a drop adds exactly one pack job as a single folder and moves to
    // Send.
    EXPECT_EQ(calls_.packs.size() - before, packs ? 1u : 0u);
    if (packs) {
      EXPECT_TRUE(calls_.packs.back().single_folder);
      EXPECT_EQ(app->screen, Screen::Send);
    }
  }
}

TEST_F(State, PackedResetsTheSendChoices) {
  auto app = make();
  // Choices left over from an earlier pack, set here to show that a new Packed clears them.
  app->protect = true;
  app->seal_password = "secret1";
  app->last_paper_path = "/tmp/old.pdf";
  app->pending_title = "Holiday";
  qd::PreflightInfo info;
  info.title = "3 files";
  packed(*app, info);
  EXPECT_EQ(app->screen, Screen::Preflight);
  ASSERT_TRUE(app->preflight);
  // pending_title replaces the worker's title and is used up in the process.
  EXPECT_EQ(app->preflight->title, "Holiday");
  EXPECT_FALSE(app->pending_title);
  EXPECT_FALSE(app->protect);
  EXPECT_TRUE(app->seal_password.empty());
  EXPECT_FALSE(app->last_paper_path);
  EXPECT_FALSE(app->photo);

  // A failed pack goes back to the send tiles and shows the worker's message.
  app->tx->try_send(qd::msg::Packed{std::unexpected(std::string("Nothing selected."))});
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Send);
  EXPECT_EQ(app->status, "Nothing selected.");
}

TEST_F(State, SealedAfterLeavingPreflightIsDropped) {
  auto app = make();
  packed(*app);
  // sealing set by hand stands for a seal already running when preflight is left.
  app->sealing = true;
  app->go_back();  // to the send tiles
  ASSERT_EQ(app->screen, Screen::Send);
  // The second field chooses paper when true; false leads to codes.
  app->tx->try_send(qd::msg::Sealed{quillmere::Bytes{'S', 'L'}, false});
  app->begin_frame({});
  // The late answer still clears sealing but opens nothing once preflight was left.
  EXPECT_FALSE(app->sealing);
  EXPECT_EQ(app->screen, Screen::Send);
  EXPECT_FALSE(app->send_session);

  // Still on the preflight screen it goes on: codes, or paper, with the sealed bytes.
  packed(*app);
  app->sealing = true;
  app->tx->try_send(qd::msg::Sealed{quillmere::Bytes{'S', 'L'}, false});
  // This error answer is queued behind the successful one; the checks below show the codes opened
  // by the first answer stay in place.
  app->tx->try_send(qd::msg::Sealed{std::unexpected(std::string("Out of memory.")), true});
  app->begin_frame({});
  ASSERT_TRUE(app->send_session);
  EXPECT_TRUE(app->codes_sealed);
  // The stream carries the two sealed bytes, not the two-byte pack they replace.
  EXPECT_EQ(app->send_session->stream().transfer_length(), 2u);  // the sealed bytes
  EXPECT_EQ(app->screen, Screen::Codes);
  app->go_back();
  // Back on preflight, a paper answer hands the sealed bytes to the paper worker with its sealed
  // flag set and marks paper as busy.
  app->tx->try_send(qd::msg::Sealed{quillmere::Bytes{'S', 'L'}, true});
  app->begin_frame({});
  ASSERT_EQ(calls_.papers.size(), 1u);
  EXPECT_TRUE(calls_.papers[0].second);
  EXPECT_TRUE(app->paper_busy);
}

// ---- a single large photo ----

namespace {

// A noisy picture, so that its JPEG stays large.
qd::photo::ImageRef noisy_image(std::uint32_t w, std::uint32_t h) {
  // Three bytes per pixel, so the buffer holds w * h * 3 bytes.
  qd::photo::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint32_t x = 12345;
  for (auto& px : img.pixels) {
    // Each byte comes from the high bits of a fixed-seed linear congruential generator, so the
    // picture is the same on every run yet compresses poorly.
    x = x * 1103515245u + 12345u;
    px = static_cast<std::uint8_t>(x >> 24);
  }
  return std::make_shared<const qd::photo::Image>(std::move(img));
}

const quillmere::Bytes kOriginal{'P', 'K'};  // the pack `packed` delivers

// The preflight summary of a single photo as the pack worker leaves it.
qd::PreflightInfo photo_info(const std::string& name) {
  qd::PreflightInfo info;
  info.title = name;
  info.photo = qd::PhotoSource{name, 5'000'000, noisy_image(96, 64)};
  return info;
}

// Runs a shrink job as the worker would and delivers its result.
void finish(qd::QuillmereApp& app, const qd::photo::ShrinkJob& job) {
  // run_shrink does the work on this thread, and its result is posted as the worker would post it.
  app.tx->try_send(qd::photo::run_shrink(job));
  app.begin_frame({});
}

}  // namespace

TEST_F(State, SingleLargeJpegIsPackedWithAPhotoSourceAndShrunk) {
  // Quality 95 on noise keeps the file above 20 KB, so a 16 KB threshold picks it out and a 1024
  // KB threshold does not.
  auto jpeg = qd::photo::shrink(*noisy_image(400, 300), std::nullopt, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GT(jpeg->size(), 20u * 1024);
  const fs::path photo = dir_ / "Big Photo.JPG";
  std::ofstream(photo, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
  const fs::path other = dir_ / "note.txt";
  std::ofstream(other) << "hello";

  // Runs the real pack worker on a private channel and returns its first message, or an empty
  // Packed when none comes.
  auto pack_info = [](qd::PackJob job) -> qd::msg::Packed {
    auto ch = qd::UiChannel::make();
    qd::run_pack_job(job, ch);
    auto m = ch->try_recv();
    if (!m || !std::holds_alternative<qd::msg::Packed>(*m)) return {};
    return std::get<qd::msg::Packed>(std::move(*m));
  };
  // Only one file on its own, with a threshold below its length, is looked at.
  struct Case {
    std::vector<fs::path> paths;
    bool single_folder;
    std::optional<std::uint32_t> kb;
    bool photo;
  } cases[] = {
      {{photo}, false, 16, true},
      {{photo}, false, std::nullopt, false},  // "original": nothing looked for
      {{photo}, false, 1024, false},          // below the threshold
      {{photo, other}, false, 16, false},     // more than one path
      {{dir_}, true, 16, false},              // a folder
      {{dir_}, false, 16, false},             // a folder dropped alone
  };
  for (const auto& c : cases) {
    auto m = pack_info(qd::PackJob{c.paths, c.single_folder, {}, false, c.kb});
    ASSERT_TRUE(m.result) << c.paths.front();
    EXPECT_EQ(m.result->info.photo.has_value(), c.photo)
        << c.paths.size() << " " << c.kb.value_or(0);
  }

  auto m = pack_info(qd::PackJob{{photo}, false, {}, false, 16});
  ASSERT_TRUE(m.result && m.result->info.photo);
  const qd::PhotoSource& src = *m.result->info.photo;
  EXPECT_EQ(src.name, "Big Photo.JPG");
  // len is the length of the file on disk.
  EXPECT_EQ(src.len, jpeg->size());
  ASSERT_TRUE(src.image);
  EXPECT_EQ(src.image->width, 400u);

  auto s = settings();
  s.large_photos = "ask";
  s.photo_size = 7;  // clamped to the largest choice
  auto app = make({}, s);
  const quillmere::Bytes original = m.result->pack.bytes;
  app->tx->try_send(std::move(m));
  app->begin_frame({});
  ASSERT_EQ(app->screen, Screen::Preflight);
  ASSERT_TRUE(app->photo);
  EXPECT_EQ(app->photo->size, 3);
  EXPECT_TRUE(app->photo->running);
  ASSERT_EQ(calls_.shrinks.size(), 1u);
  // The job carries the photo state's generation, which is how a later answer is matched to the
  // choice that asked for it.
  EXPECT_EQ(calls_.shrinks[0].generation, app->photo->generation);
  EXPECT_EQ(calls_.shrinks[0].name, "Big Photo.JPG");

  // "ask": the copy waits for a click.
  finish(*app, calls_.shrinks[0]);
  EXPECT_FALSE(app->photo->running);
  ASSERT_TRUE(app->photo->shrunk);
  // Under "ask", the finished copy is held in the photo state and the pending pack stays the
  // original.
  EXPECT_EQ(app->pending_pack->bytes, original);
  app->apply_smaller(true);
  ASSERT_TRUE(app->pending_pack);
  auto sent = quillmere::decode_pack(app->pending_pack->bytes);
  ASSERT_TRUE(sent);
  // The copy keeps the base name but takes a lowercase .jpg extension, and the preflight title and
  // length follow the new pack.
  EXPECT_EQ(sent->manifest.entries.at(0).path, "Big Photo.jpg");
  EXPECT_EQ(app->preflight->title, "Big Photo.jpg");
  EXPECT_EQ(app->preflight->pack_len, app->pending_pack->bytes.size());
}

TEST_F(State, ShrinkDoneOfAnOlderGenerationIsDroppedAndSmallerAppliesWithoutAClick) {
  auto s = settings();
  s.large_photos = "smaller";
  auto app = make({}, s);
  packed(*app, photo_info("p.png"));
  ASSERT_TRUE(app->photo);
  // Calling start_shrink on an existing photo starts a second job with a different generation.
  app->start_shrink();  // a new choice: a new generation
  ASSERT_EQ(calls_.shrinks.size(), 2u);
  ASSERT_NE(calls_.shrinks[0].generation, calls_.shrinks[1].generation);

  // The first job's answer carries an old generation, so it changes nothing and the photo still
  // counts as running.
  finish(*app, calls_.shrinks[0]);
  EXPECT_TRUE(app->photo->running);
  EXPECT_FALSE(app->photo->shrunk);
  EXPECT_FALSE(app->photo->applied);
  EXPECT_EQ(app->pending_pack->bytes, kOriginal);

  finish(*app, calls_.shrinks[1]);
  EXPECT_FALSE(app->photo->running);
  EXPECT_TRUE(app->photo->applied);
  // Applied by the "smaller" setting, not by the user.
  EXPECT_FALSE(app->photo->applied_by_user);
  auto sent = quillmere::decode_pack(app->pending_pack->bytes);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->manifest.entries.at(0).path, "p.jpg");
  ASSERT_GE(sent->payload.size(), 2u);
  EXPECT_EQ(sent->payload[0], 0xFF);  // a JPEG
  EXPECT_EQ(sent->payload[1], 0xD8);
  EXPECT_EQ(app->preflight->title, "p.jpg");
  // Wi-Fi still offers the original pack while codes use the copy.
  EXPECT_EQ(app->fast_offer_pack()->bytes, kOriginal);
  // end_frame is where marked settings get saved; the file staying absent shows that applying the
  // setting marked nothing.
  app->end_frame();
  EXPECT_FALSE(fs::exists(dir_ / "config" / "settings.json"));  // applied by setting, not saved

  // Codes record the copy; Wi-Fi records the original under the photo's own name.
  app->record_sent(qd::Method::Light, false);
  app->record_sent(qd::Method::Fast, false);
  ASSERT_EQ(calls_.sent_packs.size(), 2u);
  // The Light record holds the copy's bytes under the copy's .jpg name.
  EXPECT_EQ(calls_.sent_packs[0], std::pair(app->pending_pack->bytes, std::string("p.jpg")));
  EXPECT_EQ(calls_.sent_packs[1], std::pair(kOriginal, std::string("p.png")));
}

TEST_F(State, ALateShrinkOfThePreviousPhotoIsDropped) {
  auto s = settings();
  s.large_photos = "smaller";
  auto app = make({}, s);
  packed(*app, photo_info("first.png"));
  // go_home drops the first photo while its shrink job is still out.
  app->go_home();
  packed(*app, photo_info("second.png"));
  ASSERT_EQ(calls_.shrinks.size(), 2u);
  finish(*app, calls_.shrinks[0]);  // the first photo's copy arrives late
  EXPECT_FALSE(app->photo->applied);
  EXPECT_EQ(app->pending_pack->bytes, kOriginal);
  finish(*app, calls_.shrinks[1]);
  ASSERT_TRUE(app->photo->applied);
  EXPECT_EQ(quillmere::decode_pack(app->pending_pack->bytes)->manifest.entries.at(0).path,
            "second.jpg");
}

TEST_F(State, KeepOriginalThenALateShrinkDoesNotReplaceThePack) {
  auto s = settings();
  s.large_photos = "ask";
  auto app = make({}, s);
  packed(*app, photo_info("p.jpg"));
  ASSERT_EQ(calls_.shrinks.size(), 1u);
  // Keeping the original before the copy arrives means the copy, when it comes, does not replace
  // the pack.
  app->keep_original();
  EXPECT_TRUE(app->photo->kept_original);
  finish(*app, calls_.shrinks[0]);
  EXPECT_EQ(app->pending_pack->bytes, kOriginal);
  EXPECT_FALSE(app->photo->applied);
  EXPECT_FALSE(app->photo->running);

  // Even "smaller" applies nothing once the original was kept.
  app->settings.large_photos = "smaller";
  // Even a new job under "smaller" leaves the kept original in place.
  app->start_shrink();
  finish(*app, calls_.shrinks.back());
  EXPECT_EQ(app->pending_pack->bytes, kOriginal);

  // Use smaller with "Remember my choice", then back to the original.
  app->settings.large_photos = "ask";
  // With remember set, the choice is turned into the large_photos setting, which end_frame saves.
  app->photo->remember = true;
  app->apply_smaller(true);
  EXPECT_NE(app->pending_pack->bytes, kOriginal);
  app->end_frame();
  EXPECT_EQ(qd::Settings::load().large_photos, "smaller");
  // Going back to the original with remember still set saves "original", and the title returns to
  // the photo's own name.
  app->keep_original();
  EXPECT_EQ(app->pending_pack->bytes, kOriginal);
  EXPECT_EQ(app->preflight->title, "p.jpg");
  EXPECT_FALSE(app->photo->original);
  app->end_frame();
  EXPECT_EQ(qd::Settings::load().large_photos, "original");
}

TEST_F(State, PaperDoneOpensRecordsAndReports) {
  auto app = make();
  packed(*app);
  // paper_busy set by hand stands for a page already being made.
  app->paper_busy = true;
  app->tx->try_send(qd::msg::PaperDone{fs::path("/dl/Quillmere paper - notes.pdf"), true});
  app->begin_frame({});
  EXPECT_FALSE(app->paper_busy);
  // The status names only the file, not its folder.
  EXPECT_EQ(app->status, "Saved Quillmere paper - notes.pdf to Downloads. Print it at 100% size.");
  EXPECT_EQ(calls_.opened, std::vector<fs::path>{"/dl/Quillmere paper - notes.pdf"});
  // The sealed flag from PaperDone is passed on to the sent record.
  EXPECT_EQ(calls_.sent, (std::vector<std::pair<qd::Method, bool>>{{qd::Method::Paper, true}}));
  EXPECT_EQ(app->last_paper_path, fs::path("/dl/Quillmere paper - notes.pdf"));

  // A failure puts a fixed prefix before the worker's message.
  app->tx->try_send(qd::msg::PaperDone{std::unexpected(std::string("too big")), false});
  app->begin_frame({});
  EXPECT_EQ(app->status, "Could not make the page: too big");
}

TEST_F(State, WifiMessages) {
  auto app = make();
  packed(*app);
  app->screen = Screen::FastOffer;
  app->tx->try_send(qd::msg::Progress{10, 100});
  app->begin_frame({});
  EXPECT_EQ(app->progress, (std::pair<std::uint64_t, std::uint64_t>{10, 100}));
  // FastDone with text means cancel or failure: back to preflight with a hint about codes, and
  // progress cleared.
  app->tx->try_send(qd::msg::FastDone{std::string("Cancelled.")});
  app->begin_frame({});
  EXPECT_EQ(app->status, "Cancelled.  You can still show codes on this screen.");
  EXPECT_EQ(app->screen, Screen::Preflight);
  EXPECT_FALSE(app->progress);
  const int stops = calls_.advert_stops;
  // An empty FastDone means success: the send is recorded as Fast and unsealed, advertising stops
  // once, and the app goes home.
  app->tx->try_send(qd::msg::FastDone{});
  app->begin_frame({});
  EXPECT_EQ(app->status, "Sent on this Wi-Fi.");
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_EQ(calls_.sent.back(), (std::pair<qd::Method, bool>{qd::Method::Fast, false}));
  EXPECT_EQ(calls_.advert_stops, stops + 1);

  app->screen = Screen::FastTransfer;
  // A fetch error goes back to receive with the worker's text as the status.
  app->tx->try_send(qd::msg::Fetched{std::unexpected(std::string("fast: timed out"))});
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Receive);
  EXPECT_EQ(app->status, "fast: timed out");
  app->tx->try_send(qd::msg::Fetched{quillmere::Bytes{'S', 'x'}});  // sealed: ask first
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Password);
  ASSERT_TRUE(app->sealed_incoming);
  EXPECT_EQ(app->sealed_incoming->second, qd::Method::Fast);
}

TEST_F(State, UnsealedOpensTheReviewOrShowsTheError) {
  auto app = make();
  // The bytes start with 'S' and so count as sealed, so open_review asks for the password first.
  app->open_review({'S', '1'}, qd::Method::Light);
  ASSERT_EQ(app->screen, Screen::Password);
  app->unsealing = true;
  app->tx->try_send(qd::msg::Unsealed{std::unexpected(std::string("Wrong password."))});
  app->begin_frame({});
  // A wrong password keeps the sealed bytes for another try.
  EXPECT_EQ(app->unseal_error, "Wrong password.");
  EXPECT_TRUE(app->sealed_incoming);
  app->tx->try_send(qd::msg::Unsealed{quillmere::Bytes{'P'}});
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Review);
  EXPECT_FALSE(app->sealed_incoming);
  EXPECT_TRUE(app->unseal_error.empty());

  // The empty bytes make record_received fail, and that failure lands on Home with its reason
  // after a fixed prefix.
  app->open_review_with({}, qd::Method::Light, false);  // does not decode
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_EQ(app->status, "Could not open: invalid pack: empty");
}

// One unseal worker at a time, given copies; an answer that comes after the password screen was
// left opens nothing.
TEST_F(State, UnsealWorkerAndLateAnswers) {
  auto app = make();
  app->open_review({'S', '2'}, qd::Method::Fast);
  // With no password typed, nothing starts.
  app->unseal_incoming();
  EXPECT_TRUE(calls_.unseals.empty());
  app->unlock_password = "hunter22";
  app->unseal_incoming();
  app->unseal_incoming();  // still running
  ASSERT_EQ(calls_.unseals.size(), 1u);
  // The worker gets copies of the sealed bytes and the typed password.
  EXPECT_EQ(calls_.unseals[0], (std::pair{quillmere::Bytes{'S', '2'}, std::string("hunter22")}));
  EXPECT_TRUE(app->unsealing);

  app->go_home();
  // The password screen was left, so the answer only clears unsealing and opens no review.
  app->tx->try_send(qd::msg::Unsealed{quillmere::Bytes{'P'}});
  app->begin_frame({});
  EXPECT_FALSE(app->unsealing);
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_FALSE(app->review);
}

TEST_F(State, GoBackTable) {
  auto app = make();
  struct Case {
    Screen from;
    bool pending;
    Screen settings_return, help_return;
    Screen expected;
  };
  // Each case starts from go_home, so a result of Home from any other screen also shows that
  // go_home ran and dropped the pack. Settings returns to Preflight only while a pack is pending,
  // and a help return of Help itself falls back to Home.
  const Case cases[] = {
      {Screen::Home, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Send, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Paste, false, Screen::Home, Screen::Home, Screen::Send},
      {Screen::Preflight, true, Screen::Home, Screen::Home, Screen::Send},
      {Screen::Codes, true, Screen::Home, Screen::Home, Screen::Preflight},
      {Screen::FastOffer, true, Screen::Home, Screen::Home, Screen::Preflight},
      {Screen::FastTransfer, true, Screen::Home, Screen::Home, Screen::Preflight},
      {Screen::FastTransfer, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Receive, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Review, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Password, false, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Settings, true, Screen::Preflight, Screen::Home, Screen::Preflight},
      {Screen::Settings, false, Screen::Preflight, Screen::Home, Screen::Home},
      {Screen::Settings, true, Screen::Home, Screen::Home, Screen::Home},
      {Screen::Help, true, Screen::Home, Screen::Preflight, Screen::Preflight},
      {Screen::Help, false, Screen::Home, Screen::Preflight, Screen::Home},
      {Screen::Help, false, Screen::Home, Screen::Receive, Screen::Receive},
      {Screen::Help, false, Screen::Home, Screen::Help, Screen::Home},
      {Screen::Help, false, Screen::Home, Screen::Settings, Screen::Settings},
      {Screen::Help, false, Screen::Home, Screen::Paste, Screen::Paste},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(qd::screen_name(c.from)) + (c.pending ? " with pack" : ""));
    app->go_home();
    // A one-byte pack stands for any pending pack.
    if (c.pending) app->pending_pack = std::make_shared<const qd::Pack>(qd::Pack{{1}, {}});
    app->protect = true;
    app->seal_password = "secret";
    app->settings_return = c.settings_return;
    app->help_return = c.help_return;
    app->screen = c.from;
    app->go_back();
    EXPECT_EQ(app->screen, c.expected);
    // Leaving preflight throws the password choice away.
    if (c.from == Screen::Preflight) {
      EXPECT_FALSE(app->protect);
      EXPECT_TRUE(app->seal_password.empty());
    }
    if (c.expected == Screen::Home && c.from != Screen::Home) {
      EXPECT_FALSE(app->pending_pack);  // went through go_home
    }
  }
}

TEST_F(State, GoHomeReturnsEverythingToRest) {
  auto app = make();
  packed(*app);
  app->protect = true;
  app->show_seal_password = true;
  app->seal_password = "secret";
  app->status = "Locking…";
  app->progress = std::pair<std::uint64_t, std::uint64_t>{1, 2};
  // A real light session over three bytes, so the test can show go_home drops it.
  app->send_session = std::move(*qd::LightSendSession::encode(
      quillmere::Bytes{1, 2, 3}, quillmere::LightSpeed().nominal(), 60));
  app->sealed_incoming = std::pair{quillmere::Bytes{'S'}, qd::Method::Light};
  app->unseal_error = "x";
  app->help_open = {"speeds"};
  // Set to false first so the check below shows go_home raised it.
  app->fast_cancel->store(false);
  app->go_home();
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_FALSE(app->pending_pack || app->preflight || app->send_session || app->sealed_incoming ||
               app->progress || app->protect || app->show_seal_password);
  EXPECT_TRUE(app->status.empty() && app->seal_password.empty() && app->unseal_error.empty());
  EXPECT_TRUE(app->fast_cancel->load());                          // any Wi-Fi send is told to stop
  EXPECT_EQ(app->help_open, std::vector<std::string>{"speeds"});  // kept
  // go_home does not take a new PIN; "1234" is the one the app held from the start.
  EXPECT_EQ(app->pin, "1234");
}

TEST_F(State, OpenHelpAndSettings) {
  auto app = make();
  app->open_receive();
  ASSERT_EQ(app->screen, Screen::Receive);
  app->open_help("speeds");
  EXPECT_EQ(app->help_return, Screen::Receive);
  EXPECT_EQ(app->help_topic, "speeds");
  app->open_help("speeds");  // already on help: the return screen stays
  // Opened topics build up in help_open with no duplicate for the repeated "speeds".
  app->open_help("paper");
  EXPECT_EQ(app->help_return, Screen::Receive);
  EXPECT_EQ(app->help_open, (std::vector<std::string>{"speeds", "paper"}));
  app->open_settings();
  // Called from help, settings records Home as its return screen; called from preflight, it
  // records Preflight.
  EXPECT_EQ(app->settings_return, Screen::Home);
  packed(*app);
  app->open_settings();
  EXPECT_EQ(app->settings_return, Screen::Preflight);
}

TEST_F(State, RefreshEstimate) {
  // The estimate is 1/dt rounded and held between 30 and 240: 1/0.0167 ≈ 59.9 → 60, 1/0.004 = 250
  // → 240, 1/0.05 = 20 → 30, 1/0.0069 ≈ 144.9 → 145.
  const std::pair<float, std::uint32_t> cases[] = {
      {0.0167f, 60}, {0.004f, 240}, {0.05f, 30}, {0.0069f, 145}};
  for (const auto& [dt, hz] : cases) {
    auto app = make();
    app->screen = Screen::Codes;
    // Measured on the codes screen; 44 frames leave the default of 60 in place.
    for (int i = 0; i < 44; ++i) app->begin_frame({.dropped = {}, .dt = dt});
    EXPECT_EQ(app->refresh_hz, 60u);  // not before 45 frames
    app->begin_frame({.dropped = {}, .dt = dt});
    EXPECT_EQ(app->refresh_hz, hz) << dt;
    // The frame count starts again after each estimate.
    EXPECT_EQ(app->frame_count, 0u);
  }
}

TEST_F(State, RepaintSchedule) {
  auto app = make();
  EXPECT_FALSE(app->begin_frame({}).after);  // idle: only on input
  app->status = "Preparing…";
  // Any status line, such as the preparing one, asks for a repaint every 0.1 s.
  EXPECT_EQ(app->begin_frame({}).after, 0.1);
  app->status.clear();
  app->screen = Screen::Receive;
  // Receive asks for a repaint every 15 ms, Wi-Fi offer every 0.1 s, and codes at once for every
  // frame.
  EXPECT_EQ(app->begin_frame({}).after, 0.015);
  app->screen = Screen::FastOffer;
  EXPECT_EQ(app->begin_frame({}).after, 0.1);
  app->screen = Screen::Codes;
  EXPECT_EQ(app->begin_frame({}).after, 0.0);
  app->screen = Screen::Preflight;
  app->sealing = true;
  // A running seal on preflight polls like a status line.
  EXPECT_EQ(app->begin_frame({}).after, 0.1);
}

TEST_F(State, ReceiveChoosesTheFirstPeerThatIsNotUs) {
  // The first announced peer carries this device's own name and is skipped.
  auto app = make(
      {}, settings(),
      {peer_at("Linux-Quillmere-ABC", "10.0.0.2", 1), peer_at("Mac-Quillmere-XYZ", "10.0.0.3", 2)});
  ASSERT_TRUE(app->discovery_running());
  app->open_receive();
  app->begin_frame({});
  ASSERT_TRUE(app->peer);
  EXPECT_EQ(app->peer->name, "Mac-Quillmere-XYZ");
}

TEST_F(State, ReceiveHintWindow) {
  auto app = make();
  const auto t0 = app->rx_stats.window_start;
  app->roll_receive_window(t0 + std::chrono::milliseconds(500));  // not a whole second yet
  EXPECT_TRUE(app->camera_hint.empty());
  app->roll_receive_window(t0 + std::chrono::seconds(1));
  // A whole second with no payloads gives the "move closer" hint.
  EXPECT_EQ(app->camera_hint, "No code read yet. Move closer and hold still.");
  app->rx_stats.payloads = 3;
  app->roll_receive_window(t0 + std::chrono::seconds(2));
  EXPECT_EQ(app->camera_hint, "Codes seen. Hold still so they can be read.");
  // The decoder accepts a header packet: from now on the hint is about the reading rate.
  auto stream = quillmere::FountainStream::create(quillmere::Bytes(3000, 7),
                                                  quillmere::LightSpeed().nominal(), 8);
  ASSERT_TRUE(stream);
  // Pushing the stream's header packet is what switches the hint to the reading rate.
  ASSERT_TRUE(app->decoder.push(stream->header_packet()));
  const float header_kb = static_cast<float>(stream->header_packet().size()) / 1024.0f;
  app->rx_stats.read_frames = 4;
  app->roll_receive_window(t0 + std::chrono::seconds(3));
  EXPECT_EQ(app->camera_hint, "Point closer. Fill the frame.");
  // One second has passed, so the rate equals the header's size in KB.
  EXPECT_FLOAT_EQ(app->rx_stats.kb_per_sec, header_kb);
  app->rx_stats.read_frames = 9;
  // With 9 frames read and no new bytes, there is no hint and the rate is zero.
  app->roll_receive_window(t0 + std::chrono::seconds(4));
  EXPECT_TRUE(app->camera_hint.empty());
  EXPECT_FLOAT_EQ(app->rx_stats.kb_per_sec, 0.0f);
}

TEST_F(State, SettingsAreWrittenAtTheEndOfTheFrameThatChangedThem) {
  auto s = settings();
  s.fast_enabled = false;
  auto app = make({}, s);
  EXPECT_FALSE(app->discovery_running());
  app->settings.fast_enabled = true;
  // settings_changed only marks the settings; the write and the start of discovery both wait for
  // end_frame.
  app->settings_changed();
  EXPECT_FALSE(fs::exists(dir_ / "config" / "settings.json"));
  app->end_frame();
  EXPECT_TRUE(fs::exists(dir_ / "config" / "settings.json"));
  EXPECT_TRUE(app->discovery_running());
  EXPECT_EQ(qd::Settings::load(), app->settings);
  app->settings.fast_enabled = false;
  app->settings_changed();
  app->end_frame();
  EXPECT_FALSE(app->discovery_running());
}

TEST_F(State, StartLightBytesChecksThePackAndTheLimit) {
  auto app = make();
  // Without a pending pack nothing starts, whatever bytes are passed.
  app->start_light_bytes({1}, false);
  EXPECT_EQ(app->status, "Nothing packed.");
  qd::PreflightInfo info;
  // 40 << 20 = 41,943,040 bytes, above the normal limit, so the status names that length and the
  // app stays on preflight.
  info.payload_len = 40ull << 20;
  packed(*app, info);
  app->start_light_bytes({1}, false);
  EXPECT_EQ(app->screen, Screen::Preflight);
  EXPECT_NE(app->status.find("41943040"), std::string::npos) << app->status;
  app->settings.light_raised_cap = true;
  // With the raised cap the same pack passes and codes open.
  app->start_light_bytes({1}, false);
  EXPECT_EQ(app->screen, Screen::Codes);
  EXPECT_TRUE(app->status.empty());
}

namespace {
FakeBackend& fake(qd::QuillmereApp& app) {
  // The app is always built over a FakeBackend here, so the cast reaches the fields that script
  // pickers and the clipboard.
  return dynamic_cast<FakeBackend&>(app.backend());
}
}  // namespace

TEST_F(State, PickersAndPaste) {
  auto app = make();
  // The picker returns no folder and no files, so nothing is packed.
  app->pick_folder();  // cancelled
  app->pick_files();
  EXPECT_TRUE(calls_.packs.empty());
  fake(*app).folder = dir_ / "f";
  fake(*app).files = {dir_ / "a", dir_ / "b"};
  app->pick_folder();
  app->pick_files();
  ASSERT_EQ(calls_.packs.size(), 2u);
  EXPECT_TRUE(calls_.packs[0].single_folder);
  EXPECT_EQ(calls_.packs[0].paths, std::vector<fs::path>{dir_ / "f"});
  EXPECT_FALSE(calls_.packs[1].single_folder);
  EXPECT_EQ(app->status, "Preparing…");

  // No clipboard text keeps what was typed; the paste screen opens either way.
  app->paste_text = "typed";
  app->paste_from_clipboard();
  EXPECT_EQ(app->screen, Screen::Paste);
  EXPECT_EQ(app->paste_text, "typed");
  // Whitespace-only clipboard text still replaces what was typed, and confirming it finds nothing
  // to send.
  fake(*app).clipboard = " \n\t ";
  app->paste_from_clipboard();
  app->confirm_paste();
  EXPECT_EQ(app->status, "Nothing to send.");
  EXPECT_TRUE(calls_.pastes.empty());

  struct Case {
    const char* text;
    quillmere::PayloadKind kind;
  };
  // A text counts as a URI list only when every non-blank line is a URI; a single plain line makes
  // it plain text, and a Markdown link makes it Markdown.
  const Case cases[] = {
      {"https://a.example\n\nmailto:b@example.org", quillmere::PayloadKind::TextUriList},
      {"https://a.example\nplain words", quillmere::PayloadKind::TextPlain},
      {"see [x](y)", quillmere::PayloadKind::TextMarkdown},
  };
  for (const auto& c : cases) {
    fake(*app).clipboard = c.text;
    app->paste_from_clipboard();
    app->confirm_paste();
    ASSERT_FALSE(calls_.pastes.empty());
    EXPECT_EQ(calls_.pastes.back().first, c.text);  // the whole untrimmed text
    EXPECT_EQ(calls_.pastes.back().second, c.kind) << c.text;
  }
}

TEST_F(State, PasswordRuleGuardsSealing) {
  auto app = make();
  packed(*app);
  app->protect = true;
  app->seal_password = "abcde";
  app->start_codes();
  // Five characters break the six-character rule before any seal starts, and paper meets the same
  // rule.
  EXPECT_EQ(app->status, "Password: Use at least 6 characters.");
  app->start_paper();
  EXPECT_TRUE(calls_.seals.empty());
  EXPECT_FALSE(app->sealing);

  app->seal_password = "éééééé";  // six characters, twelve bytes
  app->start_codes();
  ASSERT_EQ(calls_.seals.size(), 1u);
  EXPECT_EQ(calls_.seals[0].second, "éééééé");
  // The seal worker gets the pending pack's bytes.
  EXPECT_EQ(calls_.seals[0].first, app->pending_pack->bytes);
  EXPECT_TRUE(app->sealing);
  EXPECT_EQ(app->status, "Locking…");
  app->start_paper();  // nothing while sealing
  EXPECT_EQ(calls_.seals.size(), 1u);
  EXPECT_FALSE(app->send_session);

  // Wi-Fi is refused with a password and when switched off.
  app->start_fast_send();
  EXPECT_EQ(app->status,
            "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi.");
  app->protect = false;
  app->settings.fast_enabled = false;
  app->start_fast_send();
  EXPECT_EQ(app->status, "This Wi-Fi is turned off in Settings.");

  // Without a password paper prints the pack itself.
  app->sealing = false;
  app->start_paper();
  ASSERT_EQ(calls_.papers.size(), 1u);
  EXPECT_FALSE(calls_.papers[0].second);
  EXPECT_EQ(app->status, "Making the page…");
}

TEST_F(State, CodesRunThroughTheFirstPassThenDoneRecords) {
  auto app = make();
  qd::PreflightInfo info;
  info.payload_len = 4000;
  app->tx->try_send(qd::msg::Packed{
      qd::msg::PackedPack{qd::Pack{quillmere::Bytes(4000, 5), {}}, std::move(info)}});
  app->begin_frame({});
  app->start_codes();
  ASSERT_EQ(app->screen, Screen::Codes);
  ASSERT_TRUE(app->send_session);
  // start_codes builds the first frame at once.
  EXPECT_EQ(app->codes_frames_built, 1u);
  const auto first_frame = app->codes_image.pixels;
  EXPECT_FALSE(first_frame.empty());
  // A frame is built only when the index moves on.
  const auto held = app->send_session->vsyncs_held;
  // The same code is shown for vsyncs_held frames; the frame after that builds the next one.
  for (std::uint32_t i = 0; i + 1 < held; ++i) app->begin_frame({});
  EXPECT_EQ(app->codes_frames_built, 1u);
  app->begin_frame({});
  EXPECT_EQ(app->codes_frames_built, 2u);
  EXPECT_NE(app->codes_image.pixels, first_frame);
  // Capped at 10,000 frames so a stream that never finishes fails the test instead of hanging.
  for (int i = 0; i < 10'000 && !app->send_session->first_pass_done(); ++i) app->begin_frame({});
  ASSERT_TRUE(app->send_session->first_pass_done());
  // Finishing after a full pass records an unsealed Light send, drops the session and returns
  // home.
  app->finish_codes();
  EXPECT_EQ(app->screen, Screen::Home);
  ASSERT_EQ(calls_.sent.size(), 1u);
  EXPECT_EQ(calls_.sent[0], (std::pair<qd::Method, bool>{qd::Method::Light, false}));
  EXPECT_FALSE(app->send_session);
}

TEST_F(State, ResendTextOrKeptFiles) {
  auto app = make();
  qd::RecentItem text;
  text.id = "1-0001";
  text.kind = qd::recent::ItemKind::Link;
  text.title = "Links";
  text.snippet = "https://a.example";
  // A text item is sent again through the paste worker with its snippet and titled with the item's
  // title.
  app->resend(text);
  ASSERT_EQ(calls_.pastes.size(), 1u);
  EXPECT_EQ(calls_.pastes[0].first, "https://a.example");
  EXPECT_EQ(app->pending_title, "Links");
  EXPECT_EQ(app->screen, Screen::Send);

  qd::RecentItem gone;
  gone.id = "2-0002";
  gone.kind = qd::recent::ItemKind::File;
  // A file item whose files are not kept is refused with a message, and nothing is packed.
  app->resend(gone);
  EXPECT_EQ(app->status, "The files are no longer kept here, so they can't be sent again.");
  EXPECT_TRUE(calls_.packs.empty());
}

TEST_F(State, WifiSendListensAdvertisesAndStartsTheWorkerWithAFreshFlag) {
  auto app = make();
  std::vector<std::tuple<std::string, int, int, bool>> uploads;  // name, width, height, nearest
  // Records each texture upload and returns a fake texture, so the ticket image can be checked
  // without a window.
  app->upload_texture = [&](const std::string& name, const quillmere::RgbaImage& image,
                            bool nearest) -> std::optional<qd::Texture> {
    uploads.emplace_back(name, static_cast<int>(image.width), static_cast<int>(image.height),
                         nearest);
    return qd::Texture(name, 7, static_cast<int>(image.width), static_cast<int>(image.height), {});
  };
  app->start_fast_send();  // nothing pending: nothing starts
  EXPECT_TRUE(calls_.fast_sends.empty());
  packed(*app);
  const auto first_flag = app->fast_cancel;
  // Set to false by hand so the test can see whether this flag gets raised later.
  first_flag->store(false);
  app->start_fast_send();
  ASSERT_EQ(calls_.fast_sends.size(), 1u);
  EXPECT_EQ(app->screen, Screen::FastOffer);
  EXPECT_EQ(app->pin, "1235");  // a new PIN for every send
  EXPECT_EQ(calls_.fast_sends[0].pin, app->pin);
  // The worker shares the pending pack's bytes instead of a copy made on this thread.
  EXPECT_EQ(calls_.fast_sends[0].pack.get(), &app->pending_pack->bytes);
  EXPECT_EQ(app->progress, (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  EXPECT_EQ(calls_.adverts, (std::vector<std::pair<std::string, std::string>>{
                                {"Linux-Quillmere-ABC", "192.168.1.5:50123"}}));
  ASSERT_EQ(uploads.size(), 1u);
  const auto& [name, w, h, nearest] = uploads[0];
  EXPECT_EQ(name, "ticket");
  EXPECT_TRUE(nearest);
  // The ticket is square and drawn with nearest filtering, and its width is a whole multiple of 8
  // pixels.
  EXPECT_EQ(w, h);
  EXPECT_EQ(w % 8, 0);
  EXPECT_GE(w, (29 + 8) * 8);  // at least version 3 with its quiet zone
  ASSERT_TRUE(app->ticket_texture);

  // Progress turns the offer into the transfer; Back cancels this send's flag only.
  app->tx->try_send(qd::msg::Progress{1, 2});
  app->begin_frame({});
  // The first progress answer turns the offer into the transfer screen.
  EXPECT_EQ(app->screen, Screen::FastTransfer);
  const int stops = calls_.advert_stops;
  app->go_back();
  EXPECT_EQ(app->screen, Screen::Preflight);
  // Back raises only this send's flag, stops advertising once and frees the ticket texture.
  EXPECT_TRUE(calls_.fast_sends[0].cancel->load());
  EXPECT_EQ(calls_.advert_stops, stops + 1);
  EXPECT_FALSE(app->ticket_texture);

  app->start_fast_send();
  ASSERT_EQ(calls_.fast_sends.size(), 2u);
  // Each send gets a new flag object, so an earlier cancel cannot reach it.
  EXPECT_NE(calls_.fast_sends[1].cancel, calls_.fast_sends[0].cancel);
  EXPECT_FALSE(calls_.fast_sends[1].cancel->load());  // the old flag does not stop the new send
  const quillmere::Bytes offered = app->pending_pack->bytes;
  app->go_home();
  EXPECT_TRUE(calls_.fast_sends[1].cancel->load());
  // Home drops the pending pack; the worker, still finishing its cancel, keeps its bytes.
  EXPECT_FALSE(app->pending_pack);
  // The worker's shared pointer keeps the bytes alive after the app drops its pack.
  EXPECT_EQ(*calls_.fast_sends[1].pack, offered);
}

TEST_F(State, WifiSendRefusals) {
  struct Case {
    bool protect, fast_enabled;
    std::optional<std::string> listen_error;
    std::string status;
  };
  const Case cases[] = {
      {true, true, std::nullopt,
       "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi."},
      {false, false, std::nullopt, "This Wi-Fi is turned off in Settings."},
      {false, true, "No local address (WAN dropped).", "No local address (WAN dropped)."},
      {false, true, "Could not listen on this Wi-Fi.", "Could not listen on this Wi-Fi."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto s = settings();
    s.fast_enabled = c.fast_enabled;
    auto backend = std::make_unique<FakeBackend>(calls_);
    backend->listen_error = c.listen_error;
    qd::QuillmereApp app(std::move(backend), s, {});
    EXPECT_EQ(app.discovery_running(), c.fast_enabled);  // Wi-Fi off: no discovery either
    packed(app);
    app.protect = c.protect;
    app.start_fast_send();
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.screen, Screen::Preflight);
    // No refusal takes a new PIN, not even a failed listen.
    EXPECT_EQ(app.pin, "1234");
  }
  EXPECT_TRUE(calls_.fast_sends.empty());
  // Every refusal comes before the worker starts and before advertising.
  EXPECT_TRUE(calls_.adverts.empty());
}

TEST_F(State, LateCancelOfAnOfferLeftForCodesOrHomeStaysAway) {
  auto app = make();
  packed(*app);
  app->start_fast_send();
  ASSERT_EQ(app->screen, Screen::FastOffer);
  // Switching to codes cancels the Wi-Fi offer.
  app->show_codes_instead();
  EXPECT_EQ(app->screen, Screen::Codes);
  EXPECT_TRUE(calls_.fast_sends.at(0).cancel->load());
  app->tx->try_send(qd::msg::FastDone{std::string("Cancelled.")});
  // The offer's late "Cancelled." answer leaves the codes screen and its status alone.
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Codes);
  EXPECT_TRUE(app->status.empty());

  // Home drops the pack; the offer's late cancel does not offer codes of nothing.
  app->go_back();
  app->start_fast_send();
  app->go_home();
  app->tx->try_send(qd::msg::FastDone{std::string("Cancelled.")});
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Home);
  EXPECT_TRUE(app->status.empty());
}

TEST_F(State, AcceptIncomingPinRule) {
  struct Case {
    std::string typed;
    bool with_peer;
    std::string status;  // empty: the fetch starts
    std::string pin;     // what the fetch gets
  };
  // The PIN is the first four ASCII digits of the input, with everything else skipped. Fewer than
  // four is refused, and so is a missing peer.
  const Case cases[] = {
      {"1234", true, "", "1234"},
      {"12 34", true, "", "1234"},
      {"0007", true, "", "0007"},
      {"a1b2c3d4e5", true, "", "1234"},
      {"123456", true, "", "1234"},
      {"123", true, "Enter the 4-digit code from the other screen.", ""},
      {"", true, "Enter the 4-digit code from the other screen.", ""},
      {"١٢٣٤", true, "Enter the 4-digit code from the other screen.", ""},  // not ASCII digits
      {"1234", false, "No nearby send on this Wi-Fi.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    calls_.fetches.clear();
    auto app = make();
    app->open_receive();
    if (c.with_peer) app->peer = peer_at("Studio", "192.168.1.20", 50123);
    app->pin_input = c.typed;
    app->accept_incoming();
    EXPECT_EQ(app->status, c.status);
    if (c.status.empty()) {
      EXPECT_EQ(app->screen, Screen::FastTransfer);
      ASSERT_EQ(calls_.fetches.size(), 1u);
      EXPECT_EQ(calls_.fetches[0].first.address.ip.to_string(), "192.168.1.20");
      EXPECT_EQ(calls_.fetches[0].first.address.port, 50123);
      EXPECT_EQ(calls_.fetches[0].second, c.pin);
      // The cleaned PIN is written back into the input field.
      EXPECT_EQ(app->pin_input, c.pin);
    } else {
      EXPECT_EQ(app->screen, Screen::Receive);
      EXPECT_TRUE(calls_.fetches.empty());
    }
  }
}

TEST_F(State, PeerChoiceSkipsUsAndDeclinedOffers) {
  auto app = make({}, settings(),
                  {peer_at("Linux-Quillmere-ABC", "10.0.0.2", 1), peer_at("Studio", "10.0.0.3", 2),
                   peer_at("Desk", "10.0.0.4", 3)});
  // recv_peer picks the first peer whose name differs from this device's.
  EXPECT_EQ(app->recv_peer()->name, "Studio");
  app->screen = Screen::Home;  // no choice off the receive and transfer screens
  app->begin_frame({});
  EXPECT_FALSE(app->peer);
  app->open_receive();
  app->begin_frame({});
  ASSERT_TRUE(app->peer);
  EXPECT_EQ(app->peer->name, "Studio");
  app->pin_input = "12";
  // Declining clears the typed PIN and leaves this peer out of later choices.
  app->decline_incoming();
  EXPECT_TRUE(app->pin_input.empty());
  app->begin_frame({});  // still announced, but declined
  ASSERT_TRUE(app->peer);
  EXPECT_EQ(app->peer->name, "Desk");

  // A wrong PIN comes back to the receive screen with the chosen sender kept.
  app->pin_input = "9999";
  app->accept_incoming();
  // Progress queued ahead of the failure is cleared by it.
  app->tx->try_send(qd::msg::Progress{0, 10});
  app->tx->try_send(qd::msg::Fetched{std::unexpected(std::string("wrong PIN"))});
  app->begin_frame({});
  EXPECT_EQ(app->screen, Screen::Receive);
  EXPECT_EQ(app->status, "wrong PIN");
  EXPECT_FALSE(app->progress);
  // The chosen sender is kept for another try.
  EXPECT_EQ(app->peer->name, "Desk");

  auto s = settings();
  s.fast_enabled = false;
  auto off = make({}, s, {peer_at("Studio", "10.0.0.3", 2)});
  // With Wi-Fi off there is no discovery, so no peer is offered or chosen.
  EXPECT_FALSE(off->recv_peer());
  off->open_receive();
  off->begin_frame({});
  EXPECT_FALSE(off->peer);
}
