// The receive flow with the real backend: codes read by the camera from replayed frames and from
// a printed page, every arrival on its way to the review screen, the password step, and the
// review screen's actions. No window: the camera picture goes to a recording upload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vips/vips8>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "photo/vips_init.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_reply.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/qr.hpp"
#include "quillmere/seal.hpp"
#include "test_dir.hpp"
#include "ui/format.hpp"
#include "ui/offline_backend.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
using qd::Screen;
using quillmere::Bytes;
using quillmere::ByteView;
using quillmere::LightReply;
using quillmere::PackEntry;
using quillmere::PayloadKind;

namespace {

bool sanitized() {
  const char* s = std::getenv("QM_SANITIZED");
  return s && *s && std::string_view(s) != "0";
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void spit(const fs::path& p, ByteView data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A plain RGB picture of one colour, encoded as PNG.
Bytes png_bytes(int width, int height, std::uint8_t r) {
  EXPECT_TRUE(qd::ensure_vips());
  auto img = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
                 .linear({1.0, 1.0, 1.0}, {double(r), 90.0, 200.0})
                 .cast(VIPS_FORMAT_UCHAR);
  VipsBlob* blob = img.pngsave_buffer();
  std::size_t len = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &len));
  Bytes out(data, data + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

void write_png(const quillmere::RgbaImage& image, const fs::path& path) {
  auto img = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()),
                                           image.pixels.size(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), 4, VIPS_FORMAT_UCHAR);
  img.extract_band(0, vips::VImage::option()->set("n", 3)).pngsave(path.c_str());
}

// Files as a pack of the given kind, concatenated in the given order.
quillmere::Pack files_pack(PayloadKind kind, std::optional<std::string> name,
                           const std::vector<std::pair<std::string, Bytes>>& files) {
  std::vector<PackEntry> entries;
  Bytes payload;
  for (const auto& [path, data] : files) {
    entries.push_back({path, data.size(), payload.size()});
    payload.insert(payload.end(), data.begin(), data.end());
  }
  auto pack = quillmere::assemble(kind, std::move(name), std::move(entries), payload, {});
  EXPECT_TRUE(pack) << pack.error().display();
  return std::move(*pack);
}

// The real backend with the pickers and the clipboard answered by the test.
class TestBackend : public qd::testing::OfflineBackend {
 public:
  std::optional<fs::path> pick_folder() override { return folder; }
  bool set_clipboard_text(const std::string& text) override {
    copied.push_back(text);
    return clipboard_works;
  }
  std::optional<fs::path> folder;
  std::vector<std::string> copied;
  bool clipboard_works = true;
};

class Receive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qm_test::fresh_test_dir("receive-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    setenv("QUILLMERE_CAMERA", ("frames:" + (dir_ / "no-frames").string()).c_str(), 1);
  }

  std::unique_ptr<qd::QuillmereApp> make() {
    auto b = std::make_unique<TestBackend>();
    backend_ = b.get();
    return std::make_unique<qd::QuillmereApp>(std::move(b), qd::Settings{},
                                              std::vector<std::string>{});
  }

  // Runs frames as the window would, until `done` holds or the time is up.
  template <typename Pred>
  bool run_frames(qd::QuillmereApp& app, Pred done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      app.begin_frame({});
      app.end_frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Receives by the camera from the pictures in `frames` until the review or password screen.
  void receive_from(qd::QuillmereApp& app, const fs::path& frames) {
    setenv("QUILLMERE_CAMERA", ("frames:" + frames.string()).c_str(), 1);
    app.open_receive();
    ASSERT_EQ(app.screen, Screen::Receive);
    ASSERT_TRUE(app.receive.camera && app.receive.decode_worker);
    EXPECT_TRUE(app.status.empty()) << app.status.text;
    const auto limit = std::chrono::seconds(sanitized() ? 240 : 60);
    ASSERT_TRUE(run_frames(
        app, [&] { return app.screen != Screen::Receive; }, limit))
        << "pieces " << app.receive.stats.pieces << " ok " << app.receive.stats.ok << " status "
        << app.status.text;
  }

  fs::path dir_;
  TestBackend* backend_ = nullptr;
};

// The kept files of an item, by their path inside its "files" folder.
std::map<std::string, Bytes> kept_files(const qd::RecentItem& item) {
  std::map<std::string, Bytes> out;
  for (const auto& f : item.files())
    out[f.lexically_relative(item.dir() / "files").generic_string()] = slurp(f);
  return out;
}

}  // namespace

// The strongest path: a pack shown as codes by this application's own encoder, filmed as PNG
// frames, read by the camera thread and the reader, rebuilt by the fountain decoder, recorded
// and reviewed. The picture reaches the window's texture on the way; leaving stops the camera.
TEST_F(Receive, CodesFromAScreenReachTheReviewWithTheirFiles) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"notes/a.bin", random_bytes(1500, 1)},
      {"notes/b.bin", random_bytes(700, 2)},
      {"readme.txt", text_bytes("hello from the other screen\n")}};
  const auto pack = files_pack(PayloadKind::Tree, "notes", files);

  const auto profile = quillmere::LightProfile::custom(8, 1, 1, 10);
  auto stream = quillmere::FountainStream::create(pack.bytes, profile, 8);
  ASSERT_TRUE(stream) << stream.error().display();
  const fs::path frames = dir_ / "frames";
  fs::create_directories(frames);
  ASSERT_TRUE(qd::ensure_vips());
  // Three passes' worth of distinct frames, so a reader that skips frames still gets enough.
  const std::uint64_t count = stream->pass_frames() * 3 + 8;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto frame = stream->frame(k);
    ASSERT_TRUE(frame) << frame.error().display();
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04llu.png", static_cast<unsigned long long>(k));
    write_png(quillmere::raster_unique_frame(*frame, 4), frames / name);
  }

  auto app = make();
  int cam_uploads = 0;
  std::uint32_t next_id = 0;
  app->upload_texture = [&](const std::string& name, const quillmere::RgbaImage& image, bool) {
    if (name == "cam") ++cam_uploads;
    return std::optional<qd::Texture>(
        qd::Texture(name, ++next_id, int(image.width), int(image.height), nullptr));
  };
  receive_from(*app, frames);

  ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
  ASSERT_TRUE(app->review.shown);
  const auto& item = app->review.shown->item;
  EXPECT_TRUE(app->review.shown->fresh);
  EXPECT_EQ(item.hash, quillmere::pack_fingerprint(pack.bytes));
  EXPECT_EQ(item.title, "notes");
  EXPECT_EQ(item.method, qd::Method::Light);
  EXPECT_FALSE(item.sent);
  EXPECT_FALSE(item.is_protected);
  EXPECT_EQ(item.file_count, 3u);
  std::map<std::string, Bytes> expected(files.begin(), files.end());
  EXPECT_EQ(kept_files(item), expected);
  ASSERT_FALSE(app->history.items.empty());
  EXPECT_EQ(app->history.items.front().id, item.id);
  // Files and no picture among them: the list, sorted as the store sorts them.
  const auto* list = std::get_if<qd::preview::Files>(&app->review.shown->preview);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->total, 3u);
  ASSERT_EQ(list->lines.size(), 3u);
  EXPECT_EQ(list->lines[0], "notes/a.bin  ·  " + qd::ui::format_bytes(1500));

  EXPECT_GT(cam_uploads, 0);
  EXPECT_TRUE(app->receive.stats.header_known);
  EXPECT_EQ(app->receive.stats.k, stream->source_symbols());
  EXPECT_FLOAT_EQ(app->receive.stats.progress, 1.0f);
  // The review screen never runs the camera or the reader.
  EXPECT_FALSE(app->receive.camera || app->receive.decode_worker || app->receive.camera_texture);
}

// A printed page rendered as a scanner at 150 dpi would see it, replayed as the camera's only
// picture: the receive screen guesses the page's grid of codes before any header is known, and a
// page holds more codes than the grid its header announces. Also the fullest page (20 codes),
// turned a little as a page laid on a scanner is.
TEST_F(Receive, PrintedPageReachesTheReview) {
  struct Case {
    Bytes pack;
    double turn_degrees;
  };
  auto text = quillmere::pack_text(PayloadKind::TextPlain, std::string(1200, 'q') + " end", {});
  ASSERT_TRUE(text);
  const auto full =
      files_pack(PayloadKind::File, std::nullopt, {{"full.bin", random_bytes(8600, 8)}});
  const Case cases[] = {{text->bytes, 0}, {full.bytes, 2.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn_degrees);
    quillmere::PaperOptions options;
    options.title = "page";
    auto sheet = quillmere::paper_pdf(c.pack, options);
    ASSERT_TRUE(sheet) << sheet.error().display();
    ASSERT_GT(sheet->codes, 2u);
    if (c.turn_degrees > 0) {
      ASSERT_EQ(sheet->codes, 20u);
    }
    // A folder per page: the image library keeps pictures it loaded by their path.
    const std::string name = "page-" + std::to_string(&c - cases);
    const fs::path page = dir_ / (name + ".pdf"), frames = dir_ / name;
    fs::create_directories(frames);
    spit(page, sheet->pdf);
    const std::string png = (frames / "page").string();
    std::string cmd = "pdftoppm -r 150 -png -singlefile '" + page.string() + "' '" + png + "'";
    if (c.turn_degrees > 0) {
      cmd += " && convert '" + png + ".png' -background white -rotate " +
             std::to_string(c.turn_degrees) + " '" + png + ".png'";
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    auto app = make();
    receive_from(*app, frames);
    ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
    EXPECT_EQ(app->review.shown->item.hash, quillmere::pack_fingerprint(c.pack));
    EXPECT_EQ(app->review.shown->item.method, qd::Method::Light);
  }
}

// Each kind of arrival gets its title and its preview.
TEST_F(Receive, ArrivalsAreTitledAndPreviewed) {
  auto text = quillmere::pack_text(PayloadKind::TextPlain, "just a note", {});
  auto links = quillmere::pack_text(PayloadKind::TextUriList, "https://example.org/\n", {});
  ASSERT_TRUE(text && links);
  // The first photo is larger than the review shows; it is scaled to fit.
  const auto photos = files_pack(PayloadKind::Tree, std::nullopt,
                                 {{"a.png", png_bytes(2400, 1200, 10)},
                                  {"b.png", png_bytes(20, 20, 80)},
                                  {"c.png", png_bytes(20, 20, 160)}});
  const Bytes report(321, 'r');
  const auto one = files_pack(PayloadKind::File, std::nullopt, {{"docs/report.pdf", report}});
  const auto named = files_pack(PayloadKind::Tree, "Holiday", {{"x.bin", {1}}, {"y.bin", {2}}});

  struct Case {
    const char* what;
    Bytes bytes;
    std::string title;
    std::size_t preview;  // index into ReviewPreview
  };
  const Case cases[] = {
      {"text", text->bytes, "Text", 0},       {"links", links->bytes, "Links", 0},
      {"photos", photos.bytes, "3 files", 1}, {"one file", one.bytes, "report.pdf", 2},
      {"named", named.bytes, "Holiday", 2},
  };
  auto app = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->open_review(c.bytes, qd::Method::Fast);
    ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
    const auto& review = *app->review.shown;
    EXPECT_EQ(review.item.title, c.title);
    EXPECT_EQ(review.item.method, qd::Method::Fast);
    EXPECT_EQ(review.preview.index(), c.preview);
    EXPECT_EQ(app->history.items.front().id, review.item.id);
  }
  // The previews' contents, from the store's kept copies.
  const auto items = app->history.items;  // newest first
  ASSERT_EQ(items.size(), 5u);
  auto text_preview = qd::preview_for(items[4]);
  EXPECT_EQ(std::get<qd::preview::Text>(text_preview).text, "just a note");
  auto image = std::get<qd::preview::Image>(qd::preview_for(items[2])).image;
  EXPECT_EQ(image.width, 1600u);
  EXPECT_EQ(image.height, 800u);
  EXPECT_EQ(image.pixels.size(), 1600u * 800u * 4u);
  EXPECT_EQ(image.pixels[0], 10);  // the first photo's own colour
  auto files = std::get<qd::preview::Files>(qd::preview_for(items[1]));
  EXPECT_EQ(files.lines,
            std::vector<std::string>{"docs/report.pdf  ·  " + qd::ui::format_bytes(321)});

  // Once the kept files are gone only the title and size remain; the recent list opens the same.
  fs::remove_all(items[1].dir() / "files");
  app->open_recent(items[1]);
  EXPECT_FALSE(app->review.shown->fresh);
  const auto& summary = std::get<qd::preview::Summary>(app->review.shown->preview);
  EXPECT_EQ(summary.title, "report.pdf");
  EXPECT_EQ(summary.size, 321u);
}

TEST_F(Receive, PackThatDoesNotDecodeRecordsNothing) {
  auto good = quillmere::pack_text(PayloadKind::TextPlain, "intact", {});
  ASSERT_TRUE(good);
  Bytes broken = good->bytes;
  broken.back() ^= 0x40;  // the digest no longer matches
  for (const Bytes& bytes : {broken, text_bytes("QMPK but nothing else")}) {
    auto app = make();
    app->open_receive();
    app->open_review(bytes, qd::Method::Light);
    EXPECT_EQ(app->screen, Screen::Home);
    EXPECT_TRUE(app->status.text.starts_with("Could not open: ")) << app->status.text;
    EXPECT_FALSE(app->receive.camera);
    EXPECT_TRUE(app->history.items.empty());
    EXPECT_TRUE(qd::recent::load().empty());
  }
}

TEST_F(Receive, FolderOfManyFilesListsTheFirst200) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    files.emplace_back(name, Bytes(static_cast<std::size_t>(i % 7), 'x'));
  }
  auto app = make();
  app->open_review(files_pack(PayloadKind::Tree, "many", files).bytes, qd::Method::Light);
  ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
  const auto& list = std::get<qd::preview::Files>(app->review.shown->preview);
  EXPECT_EQ(list.total, 250u);
  ASSERT_EQ(list.lines.size(), 200u);
  EXPECT_EQ(list.lines.front(), "f000.txt  ·  " + qd::ui::format_bytes(0));
  EXPECT_EQ(list.lines.back(), "f199.txt  ·  " + qd::ui::format_bytes(199 % 7));
}

// Sealed content waits for its password; the key derivation runs on a worker.
TEST_F(Receive, SealedContentAsksForItsPassword) {
  auto pack = quillmere::pack_text(PayloadKind::TextPlain, "the secret plan", {});
  ASSERT_TRUE(pack);
  auto sealed = quillmere::seal(pack->bytes, "Correct Horse");
  ASSERT_TRUE(sealed);
  auto app = make();
  app->open_review(*sealed, qd::Method::Fast);
  ASSERT_EQ(app->screen, Screen::Password);
  EXPECT_TRUE(app->history.items.empty());

  app->unseal_incoming();  // nothing typed: no worker
  EXPECT_EQ(app->review.error, "Enter the password.");
  EXPECT_FALSE(app->review.unsealing);

  const auto limit = std::chrono::seconds(sanitized() ? 120 : 30);
  app->review.password = "correct horse";
  app->unseal_incoming();
  EXPECT_TRUE(app->review.unsealing);
  EXPECT_TRUE(app->review.error.empty());
  ASSERT_TRUE(run_frames(
      *app, [&] { return !app->review.unsealing; }, limit));
  EXPECT_EQ(app->review.error, "Wrong password. Passwords are case sensitive.");
  EXPECT_EQ(app->screen, Screen::Password);
  ASSERT_TRUE(app->review.sealed);  // the user can try again

  app->review.password = "Correct Horse";
  app->unseal_incoming();
  ASSERT_TRUE(run_frames(
      *app, [&] { return !app->review.unsealing; }, limit));
  ASSERT_EQ(app->screen, Screen::Review) << app->review.error;
  EXPECT_TRUE(app->review.shown->item.is_protected);
  EXPECT_EQ(app->review.shown->item.method, qd::Method::Fast);
  EXPECT_EQ(std::get<qd::preview::Text>(app->review.shown->preview).text, "the secret plan");
  EXPECT_FALSE(app->review.sealed);
  EXPECT_TRUE(app->review.password.empty());
  EXPECT_TRUE(qd::recent::load().front().is_protected);
}

TEST_F(Receive, UnsealMessageTexts) {
  auto sealed = quillmere::seal(text_bytes("x"), "right password");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(qd::unseal_message(*sealed, "right password"), text_bytes("x"));
  EXPECT_EQ(qd::unseal_message(*sealed, "wrong password").error(),
            "Wrong password. Passwords are case sensitive.");
  // Bytes that are not sealed at all fail for another reason, told as a sentence.
  auto other = qd::unseal_message(text_bytes("plain bytes, not sealed"), "right password");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error(), "Wrong password. Passwords are case sensitive.");
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(other.error().front()))) << other.error();
  EXPECT_EQ(other.error().back(), '.');
}

// Save writes identical files into the picked folder and remembers where; copy and remove.
TEST_F(Receive, SaveCopyAndRemove) {
  const std::vector<std::pair<std::string, Bytes>> files = {{"a/one.bin", random_bytes(300, 3)},
                                                            {"two.txt", text_bytes("two")}};
  auto app = make();
  app->open_review(files_pack(PayloadKind::Tree, "Trip: day 1", files).bytes, qd::Method::Light);
  ASSERT_EQ(app->screen, Screen::Review);
  const std::string id = app->review.shown->item.id;

  app->save_review();  // the picker was cancelled
  EXPECT_TRUE(app->status.empty());
  EXPECT_FALSE(app->review.shown->item.saved_to);

  backend_->folder = dir_ / "out";
  fs::create_directories(dir_ / "out");
  app->save_review();
  const fs::path saved = dir_ / "out" / "Trip_ day 1";
  EXPECT_EQ(app->status.text, "Saved to " + saved.string());
  for (const auto& [path, data] : files) EXPECT_EQ(slurp(saved / path), data) << path;
  EXPECT_EQ(app->review.shown->item.saved_to, saved.string());
  EXPECT_EQ(app->history.items.front().saved_to, saved.string());

  // A destination that cannot hold a folder.
  spit(dir_ / "not-a-folder", text_bytes("x"));
  backend_->folder = dir_ / "not-a-folder";
  app->save_review();
  EXPECT_TRUE(app->status.text.starts_with("Save failed: ")) << app->status.text;

  app->status.clear();
  app->copy_review();  // files: nothing to copy
  EXPECT_TRUE(backend_->copied.empty());
  EXPECT_TRUE(app->status.empty());

  app->history.thumbs[id] = std::nullopt;
  const fs::path kept = app->review.shown->item.dir();
  app->remove_recent(id);
  EXPECT_TRUE(app->history.items.empty());
  EXPECT_FALSE(app->history.thumbs.contains(id));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(saved / "two.txt"));  // the user's copy stays

  auto text = quillmere::pack_text(PayloadKind::TextUriList, "https://example.org/", {});
  app->open_review(text->bytes, qd::Method::Light);
  backend_->clipboard_works = false;
  app->copy_review();
  EXPECT_TRUE(app->status.empty());
  backend_->clipboard_works = true;
  app->copy_review();
  EXPECT_EQ(app->status.text, "Copied.");
  EXPECT_EQ(backend_->copied.back(), "https://example.org/");
}

namespace {

// What the scripted camera and reader saw and are told, shared with their threads.
struct Script {
  std::mutex m;
  std::deque<quillmere::Payloads> batches;  // one per read frame; empty reads once used up
  std::atomic<int> sources_open{0};
  std::atomic<int> sources_made{0};
  std::atomic<int> most_open{0};  // sources open at the same time, at most
};

// Small grey frames at a steady pace for as long as the feed runs.
class GreySource final : public qd::camera::CameraSource {
 public:
  explicit GreySource(std::shared_ptr<Script> s) : s_(std::move(s)) {
    ++s_->sources_made;
    const int open = ++s_->sources_open;
    for (int most = s_->most_open;
         open > most && !s_->most_open.compare_exchange_weak(most, open);) {
    }
  }
  ~GreySource() override { --s_->sources_open; }
  qd::camera::SourceStatus open() override { return {}; }
  qd::camera::FrameResult next_frame() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return qd::camera::CapturedFrame{8, 4, quillmere::PixelFormat::Rgb, Bytes(8 * 4 * 3, 128)};
  }

 private:
  std::shared_ptr<Script> s_;
};

// The real flow with a camera and reader that deliver what the test scripts.
class ScriptedBackend : public TestBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::unique_ptr<qd::camera::CameraFeed> start_camera() override {
    auto feed = qd::camera::CameraFeed::start([s = s_] { return std::make_unique<GreySource>(s); });
    return feed ? std::move(*feed) : nullptr;
  }
  std::unique_ptr<qd::decode::DecodeWorker> start_reader() override {
    auto worker =
        qd::decode::DecodeWorker::start([s = s_](const quillmere::YFrame&, qd::decode::GridHint) {
          std::lock_guard lock(s->m);
          if (s->batches.empty()) return quillmere::Payloads{};
          auto batch = std::move(s->batches.front());
          s->batches.pop_front();
          return batch;
        });
    return worker ? std::move(*worker) : nullptr;
  }

 private:
  std::shared_ptr<Script> s_;
};

class ScriptedReceive : public Receive {
 protected:
  std::unique_ptr<qd::QuillmereApp> make_scripted() {
    auto b = std::make_unique<ScriptedBackend>(script_);
    backend_ = b.get();
    return std::make_unique<qd::QuillmereApp>(std::move(b), qd::Settings{},
                                              std::vector<std::string>{});
  }
  // Hands the reader one frame's codes and runs frames until `seen` holds.
  template <typename Pred>
  bool read(qd::QuillmereApp& app, quillmere::Payloads codes, Pred seen) {
    {
      std::lock_guard lock(script_->m);
      script_->batches.push_back(std::move(codes));
    }
    return run_frames(app, seen, std::chrono::seconds(sanitized() ? 60 : 15));
  }
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

}  // namespace

// Every kind of code the reader may return, in the order a receive screen may meet them.
TEST_F(ScriptedReceive, CodesAreSortedIntoTicketsPacketsAndStrangers) {
  const auto pack =
      files_pack(PayloadKind::File, std::nullopt, {{"data.bin", random_bytes(900, 5)}});
  auto stream = quillmere::FountainStream::create(pack.bytes,
                                                  quillmere::LightProfile::custom(8, 1, 1, 10), 8);
  ASSERT_TRUE(stream);
  const auto& symbols = stream->source_packets();
  ASSERT_GT(symbols.size(), 2u);
  Bytes damaged = symbols[1];
  damaged[8] ^= 1;
  const Bytes truncated = text_bytes("QMF1\x01");
  quillmere::FountainDecoder reference;
  const std::string truncated_text = reference.push(truncated).error().display();

  auto app = make_scripted();
  app->open_receive();
  ASSERT_TRUE(app->receive.camera && app->receive.decode_worker);
  auto& st = app->receive.stats;

  ASSERT_TRUE(
      read(*app, {text_bytes("https://example.org/menu")}, [&] { return st.rejected == 1; }));
  EXPECT_EQ(app->status.text, "Saw a code that is not an Quillmere packet.");

  const std::string ticket =
      quillmere::fast::Ticket{
          "Mac", {*quillmere::fast::IpAddr::parse("192.168.1.20"), 4567}, "0420"}
          .text();
  ASSERT_TRUE(read(*app, {text_bytes(ticket)}, [&] { return !app->wifi.pin_input.empty(); }));
  EXPECT_EQ(app->wifi.pin_input, "0420");
  ASSERT_TRUE(app->wifi.peer);
  EXPECT_EQ(app->wifi.peer->name, "Mac");
  EXPECT_EQ(app->wifi.peer->address.ip.to_string(), "192.168.1.20");
  EXPECT_EQ(app->wifi.peer->address.port, 4567);
  EXPECT_EQ(st.rejected, 1u);

  ASSERT_TRUE(read(*app, {damaged}, [&] { return st.damaged == 1; }));
  EXPECT_EQ(st.ok, 0u);
  ASSERT_TRUE(read(*app, {symbols[0]}, [&] { return st.pieces == 1; }));
  EXPECT_TRUE(app->status.empty());  // progress clears the status line
  EXPECT_FALSE(st.header_known);
  ASSERT_TRUE(read(*app, {symbols[0]}, [&] { return st.duplicates == 1; }));
  EXPECT_EQ(st.pieces, 1u);
  EXPECT_EQ(st.ok, 2u);

  ASSERT_TRUE(read(*app, {truncated}, [&] { return st.rejected == 2; }));
  EXPECT_EQ(app->status.text, truncated_text);

  ASSERT_TRUE(read(*app, {stream->header_packet()}, [&] { return st.header_known; }));
  EXPECT_EQ(st.k, stream->source_symbols());
  EXPECT_GT(st.progress, 0.0f);
  EXPECT_LT(st.progress, 1.0f);

  // The rest in one frame, with a stranger after the last symbol: the arrival ends the frame.
  quillmere::Payloads rest(symbols.begin() + 1, symbols.end());
  rest.push_back(text_bytes("after the end"));
  ASSERT_TRUE(read(*app, rest, [&] { return app->screen != Screen::Receive; }));
  ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
  EXPECT_EQ(app->review.shown->item.hash, quillmere::pack_fingerprint(pack.bytes));
  EXPECT_EQ(st.rejected, 2u);
  EXPECT_TRUE(app->status.empty());
}

// The receive screen answers the sender once it knows the transfer, and the answer that says
// done stays a few seconds on the review screen; the setting turns it off.
TEST_F(ScriptedReceive, RepliesOnceTheTransferIsKnownAndSaysDoneOnReview) {
  const auto pack =
      files_pack(PayloadKind::File, std::nullopt, {{"data.bin", random_bytes(900, 6)}});
  auto stream = quillmere::FountainStream::create(pack.bytes,
                                                  quillmere::LightProfile::custom(8, 1, 1, 10), 8);
  ASSERT_TRUE(stream);
  const auto& symbols = stream->source_packets();
  ASSERT_GT(symbols.size(), 2u);
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "answering" : "answer turned off");
    auto app = make_scripted();
    app->settings.light_show_reply = show;
    app->open_receive();
    auto& st = app->receive.stats;
    ASSERT_TRUE(read(*app, {symbols[0]}, [&] { return st.pieces == 1; }));
    EXPECT_FALSE(app->receive.reply);  // no header yet: nothing to answer about
    ASSERT_TRUE(read(*app, {stream->header_packet()}, [&] { return st.header_known; }));
    if (show) {
      ASSERT_TRUE(app->receive.reply);
      const LightReply& reply = app->receive.reply->reply;
      EXPECT_TRUE(reply.is_about(stream->hash()));
      EXPECT_EQ(reply.state, quillmere::ReplyState::Reading);
      EXPECT_NEAR(reply.held, 10'000.0 / stream->source_symbols(), 1.0);
      EXPECT_EQ(app->receive.reply->image.width, 29u + 8u);  // version 3 with its quiet zone
    } else {
      EXPECT_FALSE(app->receive.reply);
    }
    const auto first = show ? app->receive.reply->reply.number : 0;

    quillmere::Payloads rest(symbols.begin() + 1, symbols.end());
    ASSERT_TRUE(read(*app, rest, [&] { return app->screen != Screen::Receive; }));
    ASSERT_EQ(app->screen, Screen::Review) << app->status.text;
    if (!show) {
      EXPECT_FALSE(app->receive.reply);
      continue;
    }
    ASSERT_TRUE(app->receive.reply && app->receive.reply->until);
    const LightReply& done = app->receive.reply->reply;
    EXPECT_EQ(done.state, quillmere::ReplyState::Done);
    EXPECT_EQ(done.held, LightReply::kHeldWhole);
    EXPECT_NE(done.number, first);
    const auto until = *app->receive.reply->until;
    qd::FrameInput in;
    in.now = until - std::chrono::milliseconds(100);
    app->begin_frame(in);
    EXPECT_TRUE(app->receive.reply);
    in.now = until;
    app->begin_frame(in);
    EXPECT_FALSE(app->receive.reply);
  }
}

// The camera runs only while the receive screen is open: help and home release it, and coming
// back from help starts it again.
TEST_F(ScriptedReceive, LeavingTheReceiveScreenStopsCapture) {
  auto app = make_scripted();
  app->open_receive();
  ASSERT_TRUE(run_frames(
      *app, [&] { return app->receive.stats.camera_frames > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(script_->sources_open, 1);
  app->open_help();
  EXPECT_FALSE(app->receive.camera || app->receive.decode_worker);
  EXPECT_EQ(script_->sources_open, 0);
  app->go_back();
  ASSERT_EQ(app->screen, Screen::Receive);
  ASSERT_TRUE(app->receive.camera);
  EXPECT_TRUE(run_frames(
      *app, [&] { return script_->sources_open == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(script_->sources_made, 2);
  app->open_receive();  // again while open: the old camera lets go first
  EXPECT_TRUE(run_frames(
      *app, [&] { return script_->sources_made == 3; }, std::chrono::seconds(10)));
  app->go_home();
  EXPECT_FALSE(app->receive.camera);
  EXPECT_EQ(script_->sources_open, 0);
  EXPECT_EQ(script_->most_open, 1);
}
