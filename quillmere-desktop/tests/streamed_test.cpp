// Selections too large for memory: the pack job plans them and reads them from disk, the
// preflight and Wi-Fi screens show that reading, an offer starts before it ends, and Wi-Fi
// arrivals go through a partial file in the incoming folder. State tests with the fake backend,
// the pack job's real worker body, and two application states over 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "fake_backend.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/paper.hpp"
#include "recent/recent.hpp"
#include "test_dir.hpp"
#include "ui/offline_backend.hpp"
#include "ui/progress.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
namespace act = qd::act;
using namespace std::chrono_literals;
using qd::Screen;
using qm_test::Calls;
using qm_test::FakeBackend;

namespace {

void write_file(const fs::path& path, std::size_t size, std::uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every message a pack job posted, in order.
std::vector<qd::UiMsg> run_job(const qd::PackJob& job) {
  auto rx = qd::UiChannel::make();
  qd::run_pack_job(job, rx);
  std::vector<qd::UiMsg> out;
  while (auto m = rx->try_recv()) out.push_back(std::move(*m));
  return out;
}

std::vector<fs::path> partials_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec))
    if (d->path().extension() == ".partial") out.push_back(d->path());
  return out;
}

class Streamed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qm_test::fresh_test_dir("streamed-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    app_ = std::make_unique<qd::QuillmereApp>(std::make_unique<FakeBackend>(calls_),
                                              qm_test::settings(), std::vector<std::string>{});
  }
  void frame() { app_->begin_frame({}); }

  // A folder of `files` files of `size` bytes each, planned (as the pack job does) into a
  // streamed selection that nobody reads.
  qd::SharedStreamed planned(std::size_t files, std::size_t size) {
    const fs::path folder = dir_ / "Big";
    for (std::size_t i = 0; i < files; ++i)
      write_file(folder / ("f" + std::to_string(i) + ".bin"), size, static_cast<std::uint32_t>(i));
    const std::vector<fs::path> paths{folder};
    auto plan = quillmere::plan_send_paths(paths, true, {});
    EXPECT_TRUE(plan.has_value());
    auto s = std::make_shared<qd::StreamedSend>();
    s->plan = std::move(*plan);
    return s;
  }

  Calls calls_;
  fs::path dir_;
  std::unique_ptr<qd::QuillmereApp> app_;
};

// The pack job's own body: above the threshold nothing is read into memory before the summary
// goes out; the reading then reports its progress and a fingerprint that is the digest of the
// very bytes the offer serves. At or below the threshold the pack is made in memory as before.
TEST_F(Streamed, PackJobPlansThenReadsALargeSelectionFromDisk) {
  const fs::path folder = dir_ / "Trip";
  write_file(folder / "a.bin", 300'000, 1);
  write_file(folder / "sub" / "b.txt", 5'000, 2);
  qd::PackJob job;
  job.paths = {folder};
  job.single_folder = true;

  job.stream_above = 305'000;  // the selection's 305,000 bytes are not above it
  auto small = run_job(job);
  ASSERT_EQ(small.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<qd::msg::Packed>(small[0]));

  job.stream_above = 304'999;
  auto msgs = run_job(job);
  ASSERT_GE(msgs.size(), 3u);
  auto* planned = std::get_if<qd::msg::Planned>(&msgs.front());
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(planned->info.title, "Trip");
  EXPECT_TRUE(planned->info.hash.empty());
  EXPECT_EQ(planned->info.payload_len, 305'000u);
  ASSERT_EQ(planned->info.entries.size(), 2u);
  EXPECT_EQ(planned->info.entries[1], (std::pair<std::string, std::uint64_t>{"sub/b.txt", 5'000}));
  auto* last_reading = std::get_if<qd::msg::Reading>(&msgs[msgs.size() - 2]);
  ASSERT_NE(last_reading, nullptr);
  EXPECT_EQ(last_reading->progress.bytes_done, 305'000u);
  EXPECT_EQ(last_reading->progress.files_done, 2u);
  auto* done = std::get_if<qd::msg::ReadDone>(&msgs.back());
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->fingerprint.has_value()) << done->fingerprint.error();

  // What the offer would serve: its digest is the fingerprint, and it unpacks to the files.
  auto state = planned->streamed->pending.state();
  ASSERT_TRUE(state.source);
  EXPECT_EQ(done->pack_len, state.source->size());
  quillmere::Bytes served(state.source->size());
  ASSERT_TRUE(state.source->read(0, served).has_value());
  EXPECT_EQ(quillmere::to_hex(quillmere::blake3_hash(served)), *done->fingerprint);
  auto decoded = quillmere::decode_pack(served);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->manifest.entries.size(), 2u);
}

// The preflight screen of a streamed selection: its list and sizes at once, the reading with
// files, bytes and the time left in place of the fingerprint, codes and paper refused by size,
// and an offer whose PIN and ticket do not wait for the reading.
TEST_F(Streamed, PreparingProgressAndAnOfferBeforeTheFingerprint) {
  auto s = planned(4, 1000);
  qd::PreflightInfo info;
  info.title = "Big";
  info.payload_len = quillmere::kStreamAbove + 1;  // as the real threshold would have it
  info.pack_len = info.payload_len;
  info.fits_codes = false;
  app_->tx->try_send(qd::msg::Planned{s, info});
  frame();
  ASSERT_EQ(app_->screen, Screen::Preflight);
  ASSERT_TRUE(app_->send.reading.has_value());
  EXPECT_EQ(app_->send.reading->progress.files_total, 4u);
  EXPECT_TRUE(qd::is_busy(*app_));  // the bar moves without input

  // Half read after ten seconds: ten seconds left.
  app_->tx->try_send(qd::msg::Reading{s, {2, 4, 2000, 4000}});
  frame();
  app_->send.reading->since = app_->send.reading->last - 10s;
  EXPECT_EQ(qd::ui::reading_line(*app_->send.reading),
            "2 / 4 files  ·  2.0 KB of 3.9 KB  ·  about 10 seconds left");
  // The reading of a selection since replaced is no news.
  app_->tx->try_send(qd::msg::Reading{planned(1, 10), {1, 1, 10, 10}});
  frame();
  EXPECT_EQ(app_->send.reading->progress.files_done, 2u);

  // Too large for codes and for a page; nothing starts.
  app_->apply(act::StartCodes{});
  app_->apply(act::StartPaper{});
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_TRUE(calls_.papers.empty());
  EXPECT_EQ(quillmere::paper_code_count(info.payload_len), 0u);

  // Wi-Fi: listening, the advertisement, the PIN and the ticket at once.
  app_->apply(act::StartFastSend{});
  EXPECT_EQ(app_->screen, Screen::FastOffer);
  EXPECT_EQ(app_->wifi.pin.size(), 4u);
  ASSERT_EQ(calls_.streamed_sends.size(), 1u);
  EXPECT_EQ(calls_.streamed_sends[0].streamed, s);
  EXPECT_EQ(calls_.streamed_sends[0].pin, app_->wifi.pin);
  EXPECT_EQ(calls_.streamed_sends[0].title, "Big");
  EXPECT_TRUE(calls_.fast_sends.empty());
  ASSERT_EQ(calls_.adverts.size(), 1u);
  EXPECT_TRUE(app_->send.reading.has_value());

  // The reading ends: the fingerprint shows; Back returns to the preflight screen.
  app_->tx->try_send(qd::msg::ReadDone{s, std::string(64, 'a'), 5000});
  frame();
  EXPECT_FALSE(app_->send.reading.has_value());
  EXPECT_EQ(app_->send.preflight->hash, std::string(64, 'a'));
  EXPECT_EQ(app_->send.preflight->pack_len, 5000u);
  app_->go_back();
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_TRUE(calls_.streamed_sends[0].cancel->load());
  EXPECT_FALSE(s->stop.load());

  // The offer's end after a failed reading names it, without pointing at codes.
  app_->apply(act::StartFastSend{});
  app_->tx->try_send(qd::msg::FastDone{std::string("fast: Big/f1.bin changed"), false});
  frame();
  EXPECT_EQ(app_->status, qd::Notice::error("fast: Big/f1.bin changed"));
  EXPECT_EQ(app_->screen, Screen::Preflight);

  // A success is recorded by the worker (from the files): the pack in memory is not recorded.
  app_->apply(act::StartFastSend{});
  app_->tx->try_send(qd::msg::FastDone{});
  frame();
  EXPECT_EQ(app_->status.text, "Sent on this Wi-Fi.");
  EXPECT_TRUE(calls_.sent.empty());

  // Leaving the selection stops a reading under way.
  app_->go_home();
  EXPECT_TRUE(s->stop.load());
  EXPECT_FALSE(app_->send.has_content());
}

// The receiving side: the sender's Wait messages become "waiting for the sender to read its
// files", then the unpacking from disk, then the review of what was kept.
TEST_F(Streamed, ReceiverShowsTheSendersReadingThenTheUnpacking) {
  app_->open_receive();
  app_->wifi.peer = qm_test::peer_at("Sender", "192.168.1.9", 40000);
  app_->wifi.pin_input = "1234";
  app_->apply(act::AcceptIncoming{});
  ASSERT_EQ(app_->screen, Screen::FastTransfer);
  app_->tx->try_send(qd::msg::Waiting{1 << 20, 4 << 20});
  frame();
  ASSERT_TRUE(app_->wifi.waiting.has_value());
  EXPECT_EQ(qd::ui::waiting_line(app_->wifi.waiting->first, app_->wifi.waiting->second),
            "Waiting for the sender to read its files: 1.0 MB of 4.0 MB");
  app_->tx->try_send(qd::msg::Progress{10, 100});
  frame();
  EXPECT_FALSE(app_->wifi.waiting.has_value());
  app_->tx->try_send(qd::msg::Unpacking{50, 200});
  frame();
  EXPECT_EQ(app_->wifi.unpacking, (std::pair<std::uint64_t, std::uint64_t>{50, 200}));
  qd::ReviewState kept;
  kept.item.title = "Big";
  app_->tx->try_send(qd::msg::FetchedKept{kept});
  frame();
  EXPECT_EQ(app_->screen, Screen::Review);
  EXPECT_EQ(app_->review.shown->item.title, "Big");
  EXPECT_FALSE(app_->wifi.unpacking.has_value());

  // An arrival that cannot be kept goes back to the receive screen and says why.
  app_->open_receive();
  app_->apply(act::AcceptIncoming{});
  app_->tx->try_send(qd::msg::FetchedKept{std::unexpected(std::string("io: disk full"))});
  frame();
  EXPECT_EQ(app_->screen, Screen::Receive);
  EXPECT_EQ(app_->status, qd::Notice::error("Could not open: io: disk full"));
}

// The history's Clear gives up on unfinished Wi-Fi receives: their partial files go, and nothing
// else in the folder.
TEST_F(Streamed, ClearRemovesThePartialFilesOfUnfinishedReceives) {
  const fs::path incoming = qd::recent::incoming_dir();
  EXPECT_EQ(incoming, dir_ / "config" / "incoming");
  write_file(incoming / ".quillmere-0123456789abcdef.partial", 100, 1);
  write_file(incoming / ".quillmere-fedcba9876543210.partial", 0, 2);
  write_file(incoming / "notes.txt", 10, 3);
  app_->apply(act::ClearHistory{});
  EXPECT_TRUE(partials_in(incoming).empty());
  EXPECT_TRUE(fs::exists(incoming / "notes.txt"));
}

// The process's peak and current resident memory, in bytes.
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

bool pump(std::initializer_list<qd::QuillmereApp*> apps, const std::function<bool()>& done,
          std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    for (auto* a : apps) a->begin_frame({});
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Two application states over 127.0.0.1 with the real workers: a folder above the (lowered)
// threshold is offered before its reading ends, fetched into the incoming folder, unpacked into
// the history from there, and the partial file is gone. Neither side ever holds the folder: the
// process's peak memory grows by far less than its size.
TEST_F(Streamed, LargeFolderBetweenTwoAppsOverLoopbackInBoundedMemory) {
  // 96 MiB; under the sanitizers, which hash and copy some ten times slower, 24 MiB (still far
  // above the lowered threshold), so that both sides finish within the pump's minute.
  constexpr std::size_t kFiles = 6;
  const std::size_t kFileSize = std::getenv("QM_SANITIZED") ? 4 << 20 : 16 << 20;
  const fs::path folder = dir_ / "Holiday";
  for (std::size_t i = 0; i < kFiles; ++i)
    write_file(folder / "raw" / ("part" + std::to_string(i) + ".bin"), kFileSize,
               static_cast<std::uint32_t>(i + 7));
  write_file(folder / "notes.txt", 100, 99);
  setenv("QUILLMERE_STREAM_ABOVE", "1048576", 1);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::uint64_t rss_before = status_kib("VmRSS:") << 10;

  auto backend_a = std::make_unique<qd::testing::LoopbackBackend>();
  auto* la = backend_a.get();
  qd::Settings sa = qm_test::settings(), sb = qm_test::settings();
  sa.device_name = "Sender-A";
  sb.device_name = "Receiver-B";
  sb.save_received_to = (dir_ / "Saved").string();  // only for what the history cannot keep
  qd::QuillmereApp a(std::move(backend_a), sa, {});
  qd::QuillmereApp b(std::make_unique<qd::testing::LoopbackBackend>(), sb, {});

  a.start_pack_paths({folder}, true);
  ASSERT_TRUE(pump({&a}, [&] { return a.screen == Screen::Preflight; })) << a.status.text;
  ASSERT_TRUE(a.send.streamed);
  EXPECT_FALSE(a.send.pending_pack);
  a.start_fast_send();
  ASSERT_EQ(a.screen, Screen::FastOffer) << a.status.text;

  b.open_receive();
  b.wifi.peer = qd::Peer{"Sender-A", {quillmere::fast::IpAddr::loopback_v4(), la->port}};
  b.wifi.pin_input = a.wifi.pin;
  b.accept_incoming();
  ASSERT_TRUE(
      pump({&a, &b}, [&] { return b.screen == Screen::Review && a.screen == Screen::Home; }))
      << "A: " << a.status.text << " B: " << b.status.text;
  unsetenv("QUILLMERE_STREAM_ABOVE");
  const std::uint64_t peak = status_kib("VmHWM:") << 10;

  EXPECT_EQ(a.status.text, "Sent on this Wi-Fi.");
  const qd::RecentItem& got = b.review.shown->item;
  EXPECT_EQ(got.title, "Holiday");
  EXPECT_EQ(got.file_count, kFiles + 1);
  EXPECT_EQ(got.hash, a.send.preflight->hash);
  const auto kept = got.files();
  ASSERT_EQ(kept.size(), kFiles + 1);
  for (const auto& f : kept)
    EXPECT_TRUE(read_file(f) == read_file(folder / f.lexically_relative(got.dir() / "files"))) << f;
  EXPECT_TRUE(partials_in(qd::recent::incoming_dir()).empty());
  EXPECT_FALSE(got.only_listed);
  EXPECT_FALSE(fs::exists(dir_ / "Saved"));
  // The sender kept its copy too, copied from the files. Both states share one history folder
  // here, so A's list also holds B's arrival, in whichever order the two were written.
  const auto sent = std::ranges::find_if(a.history.items, [](const qd::RecentItem& item) {
    return item.sent;
  });
  ASSERT_NE(sent, a.history.items.end());
  EXPECT_EQ(sent->hash, got.hash);
  EXPECT_EQ(sent->files().size(), kFiles + 1);

  // Under the sanitizers freed memory is held back on purpose; the bound means nothing there.
  if (!std::getenv("QM_SANITIZED")) {
    EXPECT_LT(peak - std::min(peak, rss_before), std::uint64_t{kFileSize} * kFiles / 3)
        << "peak " << (peak >> 20) << " MiB, before " << (rss_before >> 20) << " MiB";
  }
}

}  // namespace
