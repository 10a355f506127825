// The receive, review and password screens in the real window: what a user sees for each state
// and which operation each control reaches.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <fstream>

#include "quillmere/pack.hpp"
#include "quillmere/seal.hpp"
#include "recent/recent.hpp"
#include "settings.hpp"
#include "ui/receive_screens.hpp"
#include "ui/theme.hpp"
#include "window_test.hpp"

using namespace qm_test;
using qd::Screen;
namespace ui = qd::ui;

namespace {

// A picture of a given flat grey.
qd::RgbaImage flat_image(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  // Every byte starts as v, e.g. 320 x 180 gives 230400 bytes; the loop then sets each fourth byte
  // from index 3, the alpha, to 255 so the grey is opaque.
  qd::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, v)};
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

// Checks only shifts 0, 8 and 16, the three colour bytes of an IM_COL32 value, each within plus or
// minus tolerance; the top byte, alpha, is never compared, so 0x00303030 and 0xFF323232 are near
// at the default of 3.
bool near(ImU32 a, ImU32 b, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// The window is opened once for the whole suite, while SetUp builds a new app on a
// RecordingBackend for each test; log_ collects the paths the app asks to reveal or open.
class ReceiveScreens : public WindowTest {
 protected:
  static void SetUpTestSuite() { open_window("ui-receive-config"); }

  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    log_ = std::make_shared<RecordingBackend::Log>();
    app_ = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log_), {});
    frames(2);
  }

  // Whether a widget was drawn since `forget`: rectangles outlive the frames that noted them.
  static bool shown(const std::string& id) {
    // Rectangles are left, top, right, bottom; forget notes an empty one, so right past left holds
    // only once a later frame has noted the widget with a real width.
    const auto r = ui::widget_rect(id);
    return r && r->z > r->x;
  }
  static void forget(std::initializer_list<const char*> ids) {
    for (const char* id : ids) ui::note_rect(id, {}, {});
  }

  // A received item recorded in the history from a real pack, with its kept files.
  qd::RecentItem record(const quillmere::Pack& pack, bool sent, qd::Method method,
                        const std::string& title, bool is_protected) {
    // The pack is decoded again so recent::record gets the manifest and payload from the very
    // bytes it keeps; gtest's ASSERT macros need a void function, hence EXPECT here.
    auto decoded = quillmere::decode_pack(pack.bytes);
    EXPECT_TRUE(decoded.has_value());
    return qd::recent::record(pack.bytes, decoded->manifest, decoded->payload, sent, method, title,
                              is_protected);
  }
  qd::RecentItem folder_item(int files, bool sent) {
    // Each file count gets its own folder, emptied first, so files left from another case or run
    // never join the pack.
    const fs::path dir = build_dir() / "ui-receive-src" / ("Trip" + std::to_string(files));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i)
      std::ofstream(dir / ("note" + std::to_string(i) + ".txt")) << "line " << i << "\n";
    // A single file is packed as a File payload and titled by its name; several are packed as a
    // Tree of the whole folder and titled "Trip".
    auto pack = files == 1
                    ? quillmere::pack_path(dir / "note0.txt", quillmere::PayloadKind::File, {})
                    : quillmere::pack_path(dir, quillmere::PayloadKind::Tree, {});
    EXPECT_TRUE(pack.has_value());
    return record(*pack, sent, qd::Method::Light, files == 1 ? "note0.txt" : "Trip", false);
  }
  void show_review(qd::RecentItem item, qd::ReviewPreview preview, bool fresh) {
    // The review state is set directly, and the old texture is dropped so the screen uploads this
    // item's picture; two frames let it draw.
    app_->review = qd::ReviewState{std::move(item), std::move(preview), fresh};
    app_->review_texture.reset();
    app_->screen = Screen::Review;
    frames(2);
  }

  std::shared_ptr<RecordingBackend::Log> log_;
};

// ---- receive ----

TEST_F(ReceiveScreens, ReceiveWaitsForTheCameraThenFramesThePictureWithCorners) {
  app_->screen = Screen::Receive;
  app_->status.clear();
  forget({"camera-waiting"});
  shot("receive-waiting");
  EXPECT_TRUE(shown("camera-waiting"));
  const auto panel = ui::widget_rect("receive-panel");
  ASSERT_TRUE(panel);
  // The panel's height is bottom minus top; with no header it is 86 plus 24 for the paper hint,
  // against 86 once the picture is framed.
  EXPECT_FLOAT_EQ(panel->w - panel->y, 86 + 24);  // no header yet: room for the paper hint

  // A 320 x 180 black picture fits the area at a whole number of pixels per texel.
  app_->camera_texture = app_->upload("cam", flat_image(320, 180, 0), true);
  ASSERT_TRUE(app_->camera_texture);
  struct Case {
    bool header;
    ImU32 corner;
  };
  // Before the header is known the corner marks are light grey; once it is known they turn to the
  // accent colour.
  for (const Case c : {Case{false, IM_COL32(195, 198, 200, 255)}, Case{true, ui::color::accent}}) {
    SCOPED_TRACE(c.header);
    app_->rx_stats.header_known = c.header;
    const auto img = shot(c.header ? "receive-header" : "receive-camera");
    const auto r = ui::widget_rect("camera-image");
    ASSERT_TRUE(r);
    const float w = r->z - r->x, h = r->w - r->y;
    // The width must be a whole multiple of 320 and the scale equal both ways, so every texel
    // covers whole pixels.
    EXPECT_EQ(std::fmod(w, 320.0f), 0.0f) << w;
    EXPECT_FLOAT_EQ(w / 320.0f, h / 180.0f);
    // The top-left corner's horizontal stroke, over the black picture.
    const float inset = 0.08f * h;
    EXPECT_TRUE(near(WindowDriver::pixel(img, r->x + inset + 14, r->y + inset), c.corner))
        << std::hex << WindowDriver::pixel(img, r->x + inset + 14, r->y + inset);
    // The middle of the picture is the picture.
    EXPECT_EQ(WindowDriver::pixel(img, (r->x + r->z) / 2, (r->y + r->w) / 2), IM_COL32_BLACK);
  }
}

TEST_F(ReceiveScreens, ReceivePanelShowsProgressAndDetailsToggleSavesAtOnce) {
  app_->screen = Screen::Receive;
  app_->status.clear();
  app_->camera_texture = app_->upload("cam", flat_image(640, 360, 90), true);
  app_->rx_stats.header_known = true;
  app_->rx_stats.progress = 0.5f;
  app_->settings.show_details = false;
  auto img = shot("receive-progress");
  const auto bar = ui::widget_rect("receive-progress");
  ASSERT_TRUE(bar);
  // At progress 0.5 the bar is filled to its middle: a quarter along is accent, three quarters
  // along is the empty track colour.
  const float mid = (bar->y + bar->w) / 2;
  EXPECT_EQ(WindowDriver::pixel(img, bar->x + (bar->z - bar->x) * 0.25f, mid), ui::color::accent);
  EXPECT_EQ(WindowDriver::pixel(img, bar->x + (bar->z - bar->x) * 0.75f, mid),
            IM_COL32(30, 36, 46, 255));
  // With details off, a frame after forgetting must not note the stats, and the panel stays 86
  // high.
  forget({"receive-stats"});
  frames(1);
  EXPECT_FALSE(shown("receive-stats"));
  EXPECT_FLOAT_EQ(ui::widget_rect("receive-panel")->w - ui::widget_rect("receive-panel")->y, 86);

  click("receive-details");
  EXPECT_TRUE(app_->settings.show_details);
  EXPECT_TRUE(qd::Settings::load().show_details);  // written without waiting for the frame's end
  // With stats to show, the panel grows from 86 to 132.
  app_->rx_stats.k = 40;
  app_->rx_stats.pieces = 12;
  shot("receive-details");
  EXPECT_TRUE(shown("receive-stats"));
  EXPECT_FLOAT_EQ(ui::widget_rect("receive-panel")->w - ui::widget_rect("receive-panel")->y, 132);

  click("receive-details");
  EXPECT_FALSE(qd::Settings::load().show_details);

  // A sender offering on this Wi-Fi: its box comes first, the picture below it.
  app_->peer = qd::Peer{"Linux-Quillmere-TEST", {quillmere::fast::IpAddr::loopback_v4(), 4242}};
  forget({"incoming-offer"});
  shot("receive-offer");
  ASSERT_TRUE(shown("incoming-offer"));
  // The offer box comes first, and the receive area starts at least 8 below its bottom.
  EXPECT_GE(ui::widget_rect("receive-area")->y, ui::widget_rect("incoming-offer")->w + 8);
}

TEST(ReceiveTexts, StatusLineAndDetails) {
  qd::ReceiveStats st;
  // With nothing known and no hint, the default prompt shows; a hint replaces it until the header
  // is known; once it is, the progress line wins (0.426 as 43 percent, 12.25 as 12.2 KB/s); and
  // the first argument overrides both.
  EXPECT_EQ(ui::receive_status_line("", st, ""),
            "Point the camera at the codes on the other screen.");
  EXPECT_EQ(ui::receive_status_line("", st, "Codes seen. Hold still so they can be read."),
            "Codes seen. Hold still so they can be read.");
  st.header_known = true;
  st.progress = 0.426f;
  st.kb_per_sec = 12.25f;
  EXPECT_EQ(ui::receive_status_line("", st, "Point closer. Fill the frame."),
            "Receiving  ·  43%  ·  12.2 KB/s. Keep it steady.");
  EXPECT_EQ(ui::receive_status_line("Saw a code that is not an Quillmere packet.", st, ""),
            "Saw a code that is not an Quillmere packet.");

  // Rates are shown as whole numbers (29.6 as 30, 7.4 as 7), and the pieces total reads "?" until
  // header_known is set.
  st = {};
  st.camera_fps = 29.6f;
  st.read_fps = 7.4f;
  st.codes_per_sec = 21;
  st.pieces = 9;
  st.k = 40;  // not shown until the header is known
  st.ok = 9;
  st.damaged = 2;
  st.rejected = 1;
  EXPECT_EQ(ui::receive_details(st),
            "camera 30/s  ·  decoded 7/s  ·  21 codes/s\n"
            "pieces 9/?  ·  ok 9  ·  damaged 2  ·  rejected 1");
  st.header_known = true;
  EXPECT_NE(ui::receive_details(st).find("pieces 9/40"), std::string::npos);
}

// ---- review ----

TEST(ReviewTexts, DetailsLine) {
  qd::RecentItem item;
  item.bytes = 2048;
  item.at = 1000;
  struct Case {
    std::uint64_t files;
    qd::Method method;
    bool protected_;
    std::int64_t now;
    const char* expected;
  };
  // The file count shows only above one, 2048 bytes reads 2.0 KB, "protected" appears only when
  // set, and the age is now minus at: 0 gives just now, 7200 gives 2 h, 120 gives 2 min.
  const Case cases[] = {
      {1, qd::Method::Light, false, 1000, "2.0 KB  ·  by codes  ·  just now"},
      {3, qd::Method::Fast, true, 1000 + 7200,
       "3 files  ·  2.0 KB  ·  by Wi-Fi  ·  protected  ·  2 h ago"},
      {2, qd::Method::Paper, false, 1000 + 120, "2 files  ·  2.0 KB  ·  by paper  ·  2 min ago"},
  };
  for (const auto& c : cases) {
    item.file_count = c.files;
    item.method = c.method;
    item.is_protected = c.protected_;
    EXPECT_EQ(ui::review_details(item, c.now), c.expected);
  }
}

TEST_F(ReceiveScreens, ReviewOfTextOffersCopyAndForward) {
  auto pack = quillmere::pack_text(quillmere::PayloadKind::TextPlain,
                                   "Meet at noon by the old mill.\nBring the map.", {});
  ASSERT_TRUE(pack);
  const auto item = record(*pack, false, qd::Method::Light, "Text", false);
  // Forgotten before the screen draws, so shown() reports only this review's buttons.
  forget({"Remove", "Save…", "Copy", "Forward"});
  show_review(item, qd::preview::Text{item.text()}, true);
  shot("review-text");
  EXPECT_TRUE(shown("Forward"));
  EXPECT_TRUE(shown("Copy"));
  EXPECT_FALSE(shown("Remove"));  // only for items opened from the list
  EXPECT_FALSE(shown("Save…"));
  EXPECT_TRUE(shown("review-fingerprint"));
  click("Copy");
  EXPECT_EQ(app_->status, "Copied.");
  // Forward ends the review; it packs the item's own text, which is why paste_text below still
  // equals item.text() and not the long preview.
  click("Forward");
  EXPECT_FALSE(app_->review.has_value());

  // A long text of one paragraph draws only what fits, whatever its length.
  std::string long_text;
  while (long_text.size() < 300'000) long_text += "a long line of received text without a break ";
  show_review(item, qd::preview::Text{long_text}, true);
  shot("review-long-text");
  EXPECT_TRUE(shown("review-preview"));
  EXPECT_EQ(app_->paste_text, item.text());  // packed again as a paste
}

TEST_F(ReceiveScreens, ReviewOfFilesRevealsAndOpensTheRightPath) {
  for (int files : {1, 3}) {
    SCOPED_TRACE(files);
    const auto item = folder_item(files, false);
    ASSERT_EQ(item.files().size(), std::size_t(files));
    forget({"Remove", "Save…", "Copy", "Forward", "Show in folder", "Open"});
    qd::preview::Files fp;
    // The preview lines come from the kept files' names, one per file.
    for (const auto& f : item.files()) fp.lines.push_back(f.filename().string() + "  ·  8 B");
    fp.total = fp.lines.size();
    show_review(item, fp, false);
    shot("review-files-" + std::to_string(files));
    for (const char* id : {"Remove", "Forward", "Show in folder", "Open", "Save…"})
      EXPECT_TRUE(shown(id)) << id;
    EXPECT_FALSE(shown("Copy"));
    // One file is revealed and opened as the file itself; several as the item's "files" folder.
    const fs::path target = files == 1 ? item.files().front() : item.dir() / "files";
    click("Show in folder");
    click("Open");
    // The log is cleared at the end of each pass, so each pass must record exactly one reveal and
    // one open.
    ASSERT_EQ(log_->revealed.size(), 1u);
    ASSERT_EQ(log_->opened.size(), 1u);
    EXPECT_EQ(log_->revealed.back(), target);
    EXPECT_EQ(log_->opened.back(), target);
    log_->revealed.clear();
    log_->opened.clear();
  }
  // After the loop the review still holds the three-file item, opened with fresh false, so Remove
  // is offered; removing returns home and drops that id from recent.
  const std::string id = app_->review->item.id;
  click("Remove");
  EXPECT_EQ(app_->screen, Screen::Home);
  EXPECT_FALSE(app_->review.has_value());
  for (const auto& it : app_->recent) EXPECT_NE(it.id, id);
}

TEST_F(ReceiveScreens, ReviewOfAnImageUploadsItOnceAndNeverEnlargesIt) {
  const fs::path dir = build_dir() / "ui-receive-src";
  fs::create_directories(dir);
  qd::RgbaImage img{240, 120, {}};
  // Red is x and green is 2y, so the pixel at (100, 10) is (100, 20, 180).
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      img.pixels.insert(img.pixels.end(), {std::uint8_t(x), std::uint8_t(y * 2), 180, 255});
  // vips writes the picture as a real PNG, so the pack carries an image file.
  ASSERT_TRUE(qd::ensure_vips());
  vips::VImage::new_from_memory(img.pixels.data(), img.pixels.size(), 240, 120, 4,
                                VIPS_FORMAT_UCHAR)
      .pngsave((dir / "sky.png").c_str());
  auto pack = quillmere::pack_path(dir / "sky.png", quillmere::PayloadKind::File, {});
  ASSERT_TRUE(pack);
  const auto item = record(*pack, false, qd::Method::Fast, "sky.png", true);
  show_review(item, qd::preview::Image{img}, true);
  const auto shotted = shot("review-image");
  // The texture is uploaded under the name rev-img; its id must stay the same over the next three
  // frames.
  ASSERT_TRUE(app_->review_texture.has_value());
  EXPECT_EQ(app_->review_texture->name(), "rev-img");
  const std::uint32_t id = app_->review_texture->id();
  frames(3);
  EXPECT_EQ(app_->review_texture->id(), id);  // uploaded once
  const auto r = ui::widget_rect("review-image");
  ASSERT_TRUE(r);
  // A 240 x 120 picture is drawn at exactly its size, never enlarged.
  EXPECT_FLOAT_EQ(r->z - r->x, 240);
  EXPECT_FLOAT_EQ(r->w - r->y, 120);
  // Linear sampling at 1:1 shows the picture's own pixels.
  EXPECT_TRUE(near(WindowDriver::pixel(shotted, r->x + 100.5f, r->y + 10.5f),
                   IM_COL32(100, 20, 180, 255), 2));
  click("review-image");
  ASSERT_EQ(log_->opened.size(), 1u);
  EXPECT_EQ(log_->opened.back(), item.first_image().value());
}

// ---- password ----

TEST_F(ReceiveScreens, PasswordScreenUnlocksOnlyWithAPassword) {
  // The sealed bytes stand for an incoming item that came by codes.
  auto sealed = quillmere::seal(quillmere::Bytes{1, 2, 3}, "Hunter2");
  ASSERT_TRUE(sealed);
  app_->sealed_incoming = std::pair{*sealed, qd::Method::Light};
  app_->screen = Screen::Password;
  auto img = shot("password-empty");
  auto unlock = ui::widget_rect("Unlock");
  ASSERT_TRUE(unlock);
  // While the field is empty, Unlock has the disabled colour, and a press starts nothing.
  EXPECT_EQ(WindowDriver::pixel(img, unlock->x + 8, (unlock->y + unlock->w) / 2),
            ui::color::primary_disabled);
  click("Unlock");  // disabled: nothing asked
  EXPECT_TRUE(app_->unseal_error.empty());
  EXPECT_FALSE(app_->unsealing);

  click("unlock-password");
  // Typed text goes into unlock_password, and Unlock turns to the accent colour.
  driver_->type(*app_, "Hunter2");
  EXPECT_EQ(app_->unlock_password, "Hunter2");
  img = shot("password-typed");
  EXPECT_EQ(WindowDriver::pixel(img, unlock->x + 8, (unlock->y + unlock->w) / 2),
            ui::color::accent);

  forget({"Hide"});
  // Show and Hide swap places; Hide is forgotten first so its later drawing proves the swap.
  click("Show");
  EXPECT_TRUE(app_->show_unlock_password);
  EXPECT_TRUE(shown("Hide"));
  click("Hide");
  EXPECT_FALSE(app_->show_unlock_password);

  app_->unseal_error = "Wrong password. Passwords are case sensitive.";
  forget({"unseal-error"});
  shot("password-error");
  EXPECT_TRUE(shown("unseal-error"));

  // While unsealing, the button reads "Unlocking…" and keeps the disabled colour.
  app_->unsealing = true;
  forget({"Unlocking…"});
  img = shot("password-unlocking");
  const auto busy = ui::widget_rect("Unlocking…");
  ASSERT_TRUE(busy && busy->z > busy->x);
  EXPECT_EQ(WindowDriver::pixel(img, busy->x + 8, (busy->y + busy->w) / 2),
            ui::color::primary_disabled);
  app_->unsealing = false;

  // Set true first so Cancel is seen to reset it, along with the sealed item and the return home.
  app_->show_unlock_password = true;
  click("Cancel");
  EXPECT_EQ(app_->screen, Screen::Home);
  EXPECT_FALSE(app_->sealed_incoming.has_value());
  EXPECT_FALSE(app_->show_unlock_password);
}

}  // namespace
