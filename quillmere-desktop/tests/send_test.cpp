// The send path's workers against the real core (packing, paste, seal, paper), the codes session's
// pacing and figures, and the pure texts and sizes of the send screens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/app.hpp"
#include "app/backend.hpp"
#include "app/preflight.hpp"
#include "light/session.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/seal.hpp"
#include "test_dir.hpp"
#include "ui/format.hpp"
#include "ui/send_format.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
using quillmere::Bytes;

namespace {

// Each test gets a fresh folder and a UI channel; the worker jobs post their result to tx_, and
// take() reads it back.
class Send : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qm_test::fresh_test_dir("send-test"); }
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The one message a worker posted.
  qd::UiMsg take() {
    // try_recv does not wait. Each test calls take() right after a run_*_job call, so the job must
    // have posted by the time it returns.
    auto m = tx_->try_recv();
    EXPECT_TRUE(m.has_value());
    // If nothing was posted, the failure is recorded and a default UiMsg is returned so the test
    // can reach its next check.
    return m ? std::move(*m) : qd::UiMsg{};
  }
  fs::path dir_;
  qd::UiSender tx_ = qd::UiChannel::make();
};

// Deterministic noise: each byte takes one linear congruential step and keeps the top byte of the
// state, so equal seeds give equal bytes.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

}  // namespace

TEST_F(Send, PackJobSummarisesAFolderWithItsPicture) {
  const fs::path folder = dir_ / "Holiday";
  fs::create_directories(folder);
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "assets" / "quillmere-icon.png", folder / "b.png");
  write(folder / "a.txt", "notes");
  write(folder / "broken.png", "not a picture");  // comes first and is passed over
  write(folder / ".git" / "config", "x");         // junk, skipped
  qd::PackJob job;
  job.paths = {folder};
  job.single_folder = true;
  qd::run_pack_job(job, tx_);
  auto m = std::get<qd::msg::Packed>(take());
  ASSERT_TRUE(m.result.has_value()) << m.result.error();
  const auto& [pack, info] = *m.result;
  EXPECT_EQ(info.title, "Holiday");
  // Three files are kept (a.txt, b.png and broken.png), and the .git folder counts as one skipped
  // item, which left_out names.
  EXPECT_EQ(info.file_count, 3u);
  EXPECT_EQ(info.skipped, 1u);
  EXPECT_EQ(info.left_out, "1 item \u2014 .git");
  ASSERT_EQ(info.entries.size(), 3u);
  EXPECT_EQ(info.entries[0].first, "a.txt");
  EXPECT_EQ(info.entries[0].second, 5u);
  // The hash shown is 64 lowercase hex characters and equals pack_fingerprint over the whole pack.
  EXPECT_TRUE(std::regex_match(info.hash, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(info.hash, quillmere::pack_fingerprint(pack.bytes));
  EXPECT_EQ(info.pack_len, pack.bytes.size());
  EXPECT_EQ(info.payload_len, pack.manifest.uncompressed_len);
  EXPECT_TRUE(info.fits_codes);
  EXPECT_FLOAT_EQ(info.wifi_secs, 0.2f);
  ASSERT_TRUE(info.thumbnail.has_value());
  EXPECT_EQ(info.thumbnail->width, 512u);  // never enlarged
  EXPECT_EQ(info.thumbnail->pixels.size(), 512u * 512u * 4u);
  EXPECT_FALSE(info.snippet);

  // A failing selection comes back as its text.
  qd::run_pack_job(qd::PackJob{}, tx_);
  // An empty PackJob posts an error text in place of a pack.
  auto bad = std::get<qd::msg::Packed>(take());
  ASSERT_FALSE(bad.result.has_value());
  EXPECT_EQ(bad.result.error(), "Nothing selected.");
}

TEST_F(Send, PreflightLimitsAndRefresh) {
  // A big picture is scaled down to fit 900 x 900, keeping its shape.
  const Bytes big_png = [] {
    std::ifstream in(fs::path(QM_SOURCE_DIR) / "assets" / "quillmere-icon.png", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  // The second argument bounds the decoded size, so the square icon comes back 300 x 300. Three
  // bytes that form no picture decode to nothing.
  auto img = qd::decode_rgba(big_png, 300);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 300u);
  EXPECT_EQ(img->height, 300u);
  EXPECT_FALSE(qd::decode_rgba(Bytes{1, 2, 3}, 300));

  // Transfers by codes are capped at 32 MiB (33,554,432 bytes) by default and at 128 MiB
  // (134,217,728 bytes) when the flag is set.
  EXPECT_EQ(qd::codes_cap(false), 33'554'432u);
  EXPECT_EQ(qd::codes_cap(true), 134'217'728u);
  auto pack = quillmere::pack_text(quillmere::PayloadKind::TextMarkdown, "# Title\n", {});
  ASSERT_TRUE(pack);
  // For a text pack, the snippet is the text itself.
  qd::PreflightInfo info = qd::preflight_from_pack(*pack, false, 1, 0, "Paste");
  ASSERT_TRUE(info.snippet);
  EXPECT_EQ(*info.snippet, "# Title\n");
  info.file_count = 7;
  auto other = quillmere::pack_text(quillmere::PayloadKind::TextPlain, "other words", {});
  ASSERT_TRUE(other);
  // refresh_info takes the new pack's hash, its length (11 bytes for "other words") and the new
  // title, but keeps the earlier counts and preview.
  qd::refresh_info(info, *other, false, "New");
  EXPECT_EQ(info.title, "New");
  EXPECT_EQ(info.hash, quillmere::pack_fingerprint(other->bytes));
  EXPECT_EQ(info.payload_len, 11u);
  EXPECT_EQ(info.file_count, 7u);         // counts stay
  EXPECT_EQ(*info.snippet, "# Title\n");  // and so does the preview
}

// The fingerprint people compare covers the names: a pack whose file was renamed shows another
// one, although the manifest's payload digest stays the same.
TEST_F(Send, FingerprintChangesWhenAFileIsRenamed) {
  const Bytes data = {'%', 'P', 'D', 'F'};
  auto invoice = quillmere::pack_bytes(quillmere::PayloadKind::File, std::nullopt, "invoice.pdf",
                                       data, {});
  auto renamed = quillmere::pack_bytes(quillmere::PayloadKind::File, std::nullopt,
                                       "invoice.pdf.sh", data, {});
  ASSERT_TRUE(invoice && renamed);
  // The content is the same, so the manifest digests match. Only pack_fingerprint over the whole
  // pack bytes, which include the name, tells the two packs apart.
  ASSERT_EQ(invoice->manifest.hash_blake3, renamed->manifest.hash_blake3);
  const auto a = qd::preflight_from_pack(*invoice, false, 1, 0, "invoice.pdf");
  const auto b = qd::preflight_from_pack(*renamed, false, 1, 0, "invoice.pdf.sh");
  EXPECT_NE(a.hash, b.hash);
  EXPECT_EQ(a.hash, quillmere::pack_fingerprint(invoice->bytes));
}

TEST_F(Send, PasteJobKeepsTheTextAndItsKind) {
  const std::string text = "https://example.org/a\n\nmailto:someone@example.org\n";
  qd::run_paste_job(text, quillmere::PayloadKind::TextUriList, false, tx_);
  auto m = std::get<qd::msg::Packed>(take());
  ASSERT_TRUE(m.result.has_value()) << m.result.error();
  EXPECT_EQ(m.result->info.title, "Paste");
  EXPECT_EQ(m.result->info.file_count, 1u);
  EXPECT_EQ(m.result->pack.manifest.kind, quillmere::PayloadKind::TextUriList);
  // This short pasted text is kept whole as the snippet, and its kind stays TextUriList.
  EXPECT_EQ(m.result->info.snippet, text);
}

TEST_F(Send, SealJobGivesSealedBytesThatOpen) {
  const Bytes pack{'Q', 'M', 'P', 'K', 1, 2, 3};
  // The passphrase is not plain ASCII; unsealing with the same string must give back the exact
  // pack bytes.
  qd::run_seal_job(pack, "ééééé é", true, tx_);
  auto m = std::get<qd::msg::Sealed>(take());
  ASSERT_TRUE(m.result.has_value()) << m.result.error();
  // for_paper echoes the flag given to the job.
  EXPECT_TRUE(m.for_paper);
  EXPECT_TRUE(quillmere::is_sealed(*m.result));
  auto opened = quillmere::unseal(*m.result, "ééééé é");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, pack);
}

TEST_F(Send, PaperJobWritesUniquePagesIntoTheFolder) {
  auto pack = quillmere::pack_bytes(quillmere::PayloadKind::File, std::nullopt, "report.pdf",
                                    random_bytes(1536, 1), {});
  ASSERT_TRUE(pack);
  qd::PaperJob job;
  job.to_print = pack->bytes;
  job.pack = pack->bytes;
  job.title = "report.pdf";
  const fs::path downloads = dir_ / "Downloads";  // created on demand
  // The job runs twice into a folder that does not exist yet. The messages are read back in the
  // order they were posted, and the second page file gets a new name next to the first.
  qd::run_paper_job(job, downloads, tx_);
  qd::run_paper_job(job, downloads, tx_);
  auto first = std::get<qd::msg::PaperDone>(take());
  auto second = std::get<qd::msg::PaperDone>(take());
  ASSERT_TRUE(first.result.has_value()) << first.result.error();
  ASSERT_TRUE(second.result.has_value()) << second.result.error();
  // Pages are named "Quillmere paper - <title>.pdf"; this title already ends in .pdf, hence the
  // doubled suffix.
  EXPECT_EQ(*first.result, downloads / "Quillmere paper - report.pdf.pdf");
  EXPECT_NE(*second.result, *first.result);
  EXPECT_EQ(second.result->parent_path(), downloads);
  for (const auto& p : {*first.result, *second.result}) {
    std::ifstream in(p, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
  }

  // Sealed bytes print as "protected"; too much for one page fails with the core's text.
  auto sealed = quillmere::seal(pack->bytes, "secret");
  ASSERT_TRUE(sealed);
  job.to_print = *sealed;
  job.sealed = true;
  qd::run_paper_job(job, downloads, tx_);
  auto locked = std::get<qd::msg::PaperDone>(take());
  ASSERT_TRUE(locked.result.has_value()) << locked.result.error();
  EXPECT_TRUE(locked.sealed);
  // Sealed bytes are printed under the name "protected" in place of the title.
  EXPECT_EQ(locked.result->filename(), "Quillmere paper - protected.pdf");
  // 9073 random bytes do not fit on one page, so the job posts an error.
  job.to_print = random_bytes(9073, 2);
  qd::run_paper_job(job, downloads, tx_);
  EXPECT_FALSE(std::get<qd::msg::PaperDone>(take()).result.has_value());
}

TEST(LightSession, PacingAndFigures) {
  const auto profile = quillmere::LightProfile::custom(10, 1, 1, 10);
  auto s = qd::LightSendSession::encode(random_bytes(20'000, 3), profile, 60);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->vsyncs_held, 6u);  // 60 Hz at 10 frames per second
  s->adapt(4.0f, 60);             // small modules slow it to 7 per second
  // At 7 frames a second, 60 / 7 ≈ 8.6 repaints per frame, so each frame is held for 9.
  EXPECT_EQ(s->vsyncs_held, 9u);
  s->set_refresh(60);
  int advanced = 0;
  // After set_refresh(60), these 60 ticks advance 10 frames, one every 6 repaints, so the pace is
  // back to the profile's 10 frames a second; advanced adds up what tick() returns.
  for (int i = 0; i < 60; ++i) advanced += s->tick();
  EXPECT_EQ(advanced, 10);
  EXPECT_EQ(s->frame_index, 10u);
  EXPECT_EQ(s->repaints, 60u);

  const std::uint64_t pass = s->pass();
  ASSERT_GT(pass, 10u);
  // percent() uses whole numbers, 10 * 100 / pass; for example, a pass of 40 frames would give 25.
  EXPECT_EQ(s->percent(), 10 * 100 / pass);
  // 10 frames in 2 seconds: 5 per second for the rest of the pass.
  EXPECT_NEAR(s->eta_left_secs_at(2.0), static_cast<float>(pass - 10) / 5.0f, 1e-3);
  const auto packet = s->stream().source_packets().front().size();
  // The rate is 10 frames of one packet each over 2 seconds, expressed in KiB per second.
  EXPECT_NEAR(s->kbps_at(2.0), 10.0 * packet / 2.0 / 1024.0, 1e-3);
  EXPECT_FALSE(s->first_pass_done());
  // Setting frame_index to pass completes the first pass, and nothing is left to wait for.
  s->frame_index = pass;
  EXPECT_TRUE(s->first_pass_done());
  EXPECT_EQ(s->eta_left_secs_at(2.0), 0.0f);

  // The frame is the stream's, at 4 pixels per module: one version-10 code is 260 x 260.
  auto img = s->render();
  ASSERT_TRUE(img);
  // 65 modules at 4 pixels each: the 57 modules of a version-10 code plus a 4-module margin on
  // each side.
  EXPECT_EQ(img->width, 260u);
  EXPECT_EQ(img->height, 260u);

  // With no frame shown yet the rate floor keeps the estimate finite.
  s->frame_index = 0;
  // No frames in 1 second would mean a rate of zero. A floor of 0.1 frames a second gives pass /
  // 0.1 seconds, and the byte rate shows 0.
  EXPECT_NEAR(s->eta_left_secs_at(1.0), static_cast<float>(pass) / 0.1f, 1e-1);
  EXPECT_EQ(s->kbps_at(1.0), 0.0f);
}

TEST(SendScreens, CodesFitAtWholePixels) {
  // The plain fit is min(1000/520, 600/260) ≈ 1.92 points per texel, which is 3.85 pixels at 2
  // pixels per point. That rounds down to 3 whole pixels, so the scale is 1.5 points and the size
  // 780 x 390.
  const auto f = qd::ui::fit_codes(520, 260, 1000, 600, 2);
  EXPECT_FLOAT_EQ(f.scale, 1.5f);
  EXPECT_FLOAT_EQ(f.width, 780);
  EXPECT_FLOAT_EQ(f.height, 390);
  // Too small for one whole pixel per texel: the plain fit.
  const auto g = qd::ui::fit_codes(520, 260, 300, 600, 1);
  // 300 / 520 ≈ 0.58 of a pixel per texel is less than one whole pixel, so the fit is plain: 300 x
  // 150, keeping the 2:1 shape.
  EXPECT_FLOAT_EQ(g.width, 300);
  EXPECT_NEAR(g.height, 150, 1e-3);
}

TEST(SendScreens, StatisticsLine) {
  qd::PreflightInfo info;
  info.payload_len = 100;
  info.pack_len = 96;
  info.file_count = 1;
  // A pack of 96 bytes from 100 gets no compression note while 94 bytes does; a single file leaves
  // out the file count.
  EXPECT_EQ(qd::ui::stats_line(info), "100 B");
  info.pack_len = 94;
  EXPECT_EQ(qd::ui::stats_line(info), "100 B  ·  94 B after compression");
  info.file_count = 3;
  EXPECT_EQ(qd::ui::stats_line(info), "3 files  ·  100 B  ·  94 B after compression");
}

TEST(SendScreens, RecentDetails) {
  qd::RecentItem received;
  received.sent = false;
  received.is_protected = true;
  received.bytes = 1536;
  received.method = qd::Method::Light;
  received.at = 1000;
  // 1536 bytes show as 1.5 KB (1536 / 1024). Light reads as "codes" and Fast as "Wi-Fi", and
  // "protected" comes before the size.
  EXPECT_EQ(qd::ui::recent_details(received, 1000),
            "↙ Received  ·  protected  ·  1.5 KB  ·  codes  ·  " + qd::ui::ago_at(1000, 1000));
  qd::RecentItem sent;
  sent.sent = true;
  sent.file_count = 3;
  sent.bytes = 10;
  sent.method = qd::Method::Fast;
  EXPECT_EQ(qd::ui::recent_details(sent, 0),
            "↗ Sent  ·  3 files  ·  10 B  ·  Wi-Fi  ·  " + qd::ui::ago_at(0, 0));
}

TEST(SendScreens, ProfileForTheWindow) {
  qd::Settings s;
  s.speed = "custom";
  s.qr_version = 40;  // clamped
  s.grid_w = 9;
  // custom(40, 9, 1, 10) itself yields a version of at most 20, so the 40 from the settings ends
  // up clamped.
  const auto custom = qd::choose_profile(s, 1000, 700, 2);
  EXPECT_EQ(custom, quillmere::LightProfile::custom(40, 9, 1, 10));
  EXPECT_LE(custom.qr_version, 20);
  // turbo fits the window in pixels: 1000 × 2 = 2000 wide and (700 − 140) × 2 = 1120 high.
  s.speed = "turbo";
  // The height left for codes is (height - 140 points) x pixels per point, at least 100.
  EXPECT_EQ(qd::choose_profile(s, 1000, 700, 2),
            quillmere::LightSpeed::parse("turbo").fit_screen(2000, 1120));
  // 150 − 140 leaves only 10 points, so the floor of 100 applies.
  EXPECT_EQ(qd::choose_profile(s, 1000, 150, 1),
            quillmere::LightSpeed::parse("turbo").fit_screen(1000, 100));
  // The estimate grows with the payload and is given in seconds.
  const float small = qd::light_eta(s, "reliable", 1180, 760, 1, 10'000);
  const float large = qd::light_eta(s, "reliable", 1180, 760, 1, 100'000);
  EXPECT_GT(small, 0);
  // Ten times the payload gives ten times the seconds, so the estimate grows in proportion to the
  // size.
  EXPECT_NEAR(large / small, 10.0f, 1e-3);
}
