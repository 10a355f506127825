// Wi-Fi arrivals larger than the history keeps: placed once, straight into the save folder, and
// listed in the history where they are; "Save…" moves them. A streamed send that large keeps only
// its list. Two application states over 127.0.0.1, the history's move on its own, and the
// leftovers the history's Clear and the week's rule remove.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "fake_backend.hpp"
#include "quillmere/filename.hpp"
#include "recent/recent.hpp"
#include "system/folders.hpp"
#include "test_dir.hpp"
#include "ui/offline_backend.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
namespace act = qd::act;
using namespace std::chrono_literals;
using qd::Screen;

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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec))
    out.push_back(d->path().filename().string());
  std::ranges::sort(out);
  return out;
}

// Bytes this process has sent to the disk so far (/proc/self/io); nullopt where the kernel
// keeps no such count.
std::optional<std::uint64_t> written_bytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "write_bytes:") return value;
  return std::nullopt;
}

bool pump(std::initializer_list<qd::QuillmereApp*> apps, const std::function<bool()>& done,
          std::chrono::seconds limit = 90s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    for (auto* a : apps) a->begin_frame({});
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The loopback backend with the folder picker answered by the test.
class PickingBackend : public qd::testing::LoopbackBackend {
 public:
  explicit PickingBackend(fs::path& answer) : answer_(answer) {}
  std::optional<fs::path> pick_folder() override { return answer_; }

 private:
  fs::path& answer_;
};

void age(const fs::path& path, std::chrono::hours by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

class Placed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qm_test::fresh_test_dir("placed-test");
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUILLMERE_KEPT_LIMIT");
    unsetenv("QUILLMERE_STREAM_ABOVE");
  }
  fs::path dir_;
};

// Above the (lowered) limit, a folder sent from one application state to the other is written
// once: the receiving side's files land in the save folder under the content's title, and the
// whole process writes little more than the content itself (the sender keeps only its list, the
// receiver no copy). The arrival is listed where it is, shown from its list, and "Save…" moves
// it. A week-old staging folder in the save folder goes; a recent one stays.
TEST_F(Placed, LargeFolderBetweenTwoAppsLandsInTheSaveFolderWrittenOnce) {
  const std::size_t kFileSize = std::getenv("QM_SANITIZED") ? 2 << 20 : 8 << 20;
  constexpr std::size_t kFiles = 5;
  const fs::path folder = dir_ / "Holiday";
  for (std::size_t i = 0; i < kFiles; ++i)
    write_file(folder / "raw" / ("part" + std::to_string(i) + ".bin"), kFileSize,
               static_cast<std::uint32_t>(i + 3));
  write_file(folder / "notes.txt", 100, 99);
  const std::uint64_t content = kFiles * kFileSize + 100;

  const fs::path save = dir_ / "Saved";
  const fs::path old_stage = save / ".quillmere-00000000000000aa";
  const fs::path new_stage = save / ".quillmere-00000000000000bb";
  write_file(old_stage / "head", 10, 1);
  write_file(new_stage / "head", 10, 2);
  age(old_stage, std::chrono::hours(24 * 8));
  ::sync();  // the files above are this process's writes too: on disk before counting

  setenv("QUILLMERE_STREAM_ABOVE", "1048576", 1);
  setenv("QUILLMERE_KEPT_LIMIT", "1048576", 1);
  fs::path picked = dir_ / "Elsewhere";
  auto backend_a = std::make_unique<qd::testing::LoopbackBackend>();
  auto* la = backend_a.get();
  qd::Settings sa = qm_test::settings(), sb = qm_test::settings();
  sa.device_name = "Sender-A";
  sb.device_name = "Receiver-B";
  sb.save_received_to = save.string();
  qd::QuillmereApp a(std::move(backend_a), sa, {});
  qd::QuillmereApp b(std::make_unique<PickingBackend>(picked), sb, {});

  const auto written_before = written_bytes();
  a.start_pack_paths({folder}, true);
  ASSERT_TRUE(pump({&a}, [&] { return a.screen == Screen::Preflight; })) << a.status.text;
  ASSERT_TRUE(a.send.streamed);
  a.start_fast_send();
  ASSERT_EQ(a.screen, Screen::FastOffer) << a.status.text;
  b.open_receive();
  b.wifi.peer = qd::Peer{"Sender-A", {quillmere::fast::IpAddr::loopback_v4(), la->port}};
  b.wifi.pin_input = a.wifi.pin;
  b.accept_incoming();
  ASSERT_TRUE(
      pump({&a, &b}, [&] { return b.screen == Screen::Review && a.screen == Screen::Home; }))
      << "A: " << a.status.text << " B: " << b.status.text;
  ::sync();
  const auto written_after = written_bytes();

  // Where it landed, whole, and nothing of it staged any longer.
  const fs::path landed = save / "Holiday";
  EXPECT_EQ(names_in(save), (std::vector<std::string>{".quillmere-00000000000000bb", "Holiday"}));
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path rel = fs::path("raw") / ("part" + std::to_string(i) + ".bin");
    EXPECT_TRUE(read_file(landed / rel) == read_file(folder / rel)) << rel;
  }
  EXPECT_EQ(read_file(landed / "notes.txt"), read_file(folder / "notes.txt"));
  if (written_before && written_after && *written_after > *written_before) {
    const std::uint64_t written = *written_after - *written_before;
    EXPECT_GE(written, content);  // the count sees this disk
    EXPECT_LE(written, content + content / 10) << "written " << written << " for " << content;
  }

  // Listed where it is, without a copy, and shown from its list.
  const qd::RecentItem got = b.review.shown->item;
  EXPECT_TRUE(got.only_listed);
  EXPECT_EQ(got.saved_to, landed.string());
  EXPECT_TRUE(got.files().empty());
  EXPECT_FALSE(fs::exists(got.dir() / "files"));
  EXPECT_EQ(got.content_path(), landed);
  EXPECT_EQ(got.hash, a.send.preflight->hash);
  const auto* list = std::get_if<qd::preview::Files>(&b.review.shown->preview);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->total, kFiles + 1);
  EXPECT_EQ(list->lines.front(), "notes.txt  ·  100 B");
  const auto reloaded = std::ranges::find(b.history.items, got.id, &qd::RecentItem::id);
  ASSERT_NE(reloaded, b.history.items.end());
  EXPECT_TRUE(reloaded->only_listed);
  EXPECT_EQ(reloaded->saved_to, landed.string());

  // The sender kept only its list (both states share one history here).
  const auto sent = std::ranges::find_if(a.history.items, &qd::RecentItem::sent);
  ASSERT_NE(sent, a.history.items.end());
  EXPECT_TRUE(sent->only_listed);
  EXPECT_FALSE(sent->saved_to.has_value());
  EXPECT_FALSE(fs::exists(sent->dir() / "files"));
  EXPECT_EQ(qd::recent::read_list(*sent).size(), kFiles + 1);
  EXPECT_FALSE(sent->content_path().has_value());

  // "Save…" moves it: gone from the save folder, whole where the user picked, and recorded.
  b.apply(act::SaveShown{});
  const fs::path moved = picked / "Holiday";
  EXPECT_EQ(b.status, qd::Notice::success("Saved to " + moved.string()));
  EXPECT_FALSE(fs::exists(landed));
  EXPECT_EQ(read_file(moved / "notes.txt"), read_file(folder / "notes.txt"));
  EXPECT_EQ(fs::file_size(moved / "raw" / "part0.bin"), kFileSize);
  EXPECT_EQ(b.review.shown->item.saved_to, moved.string());
  const auto stored = qd::recent::load();
  const auto after = std::ranges::find(stored, got.id, &qd::RecentItem::id);
  ASSERT_NE(after, stored.end());
  EXPECT_EQ(after->saved_to, moved.string());
}

// Moving a placed arrival: renamed on the same disk, copied then removed across disks, never
// over a name that is taken, and an arrival no longer there is an error that moves nothing.
TEST_F(Placed, SaveMovesThePlacedArrivalWithoutOverwriting) {
  struct Case {
    const char* what;
    bool folder;
    fs::path dest;  // empty: beside the test
    bool taken;
  };
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  const bool other_disk = ::stat(dir_.c_str(), &here) == 0 && ::stat(shm.c_str(), &there) == 0 &&
                          here.st_dev != there.st_dev && ::access(shm.c_str(), W_OK) == 0;
  const fs::path far = shm / ("quillmere-placed-" + std::to_string(::getpid()));
  const Case cases[] = {
      {"a file, same disk", false, {}, false},
      {"a folder, same disk, its name taken", true, {}, true},
      {"a file, another disk, its name taken", false, far, true},
      {"a folder, another disk", true, far, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.dest.empty() && !other_disk) continue;  // no second file system here
    const fs::path from = dir_ / "Saved";
    const fs::path dest = c.dest.empty() ? dir_ / "Picked" : c.dest;
    fs::remove_all(from);
    fs::remove_all(dest);
    const fs::path placed = from / (c.folder ? "Trip" : "movie.bin");
    if (c.folder) {
      write_file(placed / "a" / "one.bin", 3000, 1);
      write_file(placed / "two.txt", 5, 2);
      fs::create_directories(placed / "empty");
    } else {
      write_file(placed, 4000, 3);
    }
    if (c.taken)
      write_file(c.folder ? dest / placed.filename() / "mine" : dest / placed.filename(), 7, 9);
    const fs::path want = quillmere::unique(dest / placed.filename());
    const std::string one = c.folder ? read_file(placed / "a" / "one.bin") : read_file(placed);

    quillmere::Manifest m;
    m.kind = c.folder ? quillmere::PayloadKind::Tree : quillmere::PayloadKind::File;
    const qd::RecentItem item =
        qd::recent::record_placed(placed, m, "ab", qd::recent::Method::Fast, "Trip");
    auto moved = qd::recent::move_saved(item, dest);
    ASSERT_TRUE(moved.has_value()) << moved.error().display();
    EXPECT_EQ(*moved, want);
    EXPECT_FALSE(fs::exists(placed));
    if (c.folder) {
      EXPECT_EQ(read_file(*moved / "a" / "one.bin"), one);
      EXPECT_EQ(read_file(*moved / "two.txt").size(), 5u);
      EXPECT_TRUE(fs::is_directory(*moved / "empty"));
    } else {
      EXPECT_EQ(read_file(*moved), one);
    }
    if (c.taken) {  // the user's own stays as it was
      const fs::path own = c.folder ? dest / placed.filename() / "mine" : dest / placed.filename();
      EXPECT_EQ(fs::file_size(own), 7u);
    }
    const auto stored = qd::recent::load();
    const auto listed = std::ranges::find(stored, item.id, &qd::RecentItem::id);
    ASSERT_NE(listed, stored.end());
    EXPECT_EQ(listed->saved_to, moved->string());

    // Moved away already: nothing to move, and the error says so.
    auto again = qd::recent::move_saved(item, dir_ / "Third");
    EXPECT_FALSE(again.has_value());
    EXPECT_FALSE(fs::exists(dir_ / "Third"));
  }
  fs::remove_all(far);
}

// The history's Clear also removes the staging folders unfinished arrivals left in the save
// folder, and nothing else there: not a look-alike name, not a link of that name, nor where it
// leads. The settings pick the save folder, and Accept fetches into it.
TEST_F(Placed, ClearRemovesOnlyStagingFoldersOfTheSaveFolder) {
  qm_test::Calls calls;
  auto backend = std::make_unique<qm_test::FakeBackend>(calls);
  backend->folder = dir_ / "Saved";
  qd::QuillmereApp app(std::move(backend), qm_test::settings(), {});
  EXPECT_EQ(qd::save_received_dir(app.settings), qd::system::downloads_dir());
  app.apply(act::PickSaveFolder{});
  app.end_frame();
  EXPECT_EQ(app.settings.save_received_to, (dir_ / "Saved").string());
  EXPECT_EQ(qd::Settings::load().save_received_to, (dir_ / "Saved").string());

  const fs::path save = dir_ / "Saved";
  write_file(save / ".quillmere-0123456789abcdef" / "files" / "a.bin", 10, 1);
  write_file(save / ".quillmere-0123456789abcdeF" / "head", 10, 2);  // not ours: upper case
  write_file(save / ".quillmere-0123456789abcde" / "head", 10, 3);   // 15 digits
  write_file(save / "Holiday" / "a.bin", 10, 4);
  write_file(dir_ / "Linked" / "keep.bin", 10, 5);
  fs::create_directory_symlink(dir_ / "Linked", save / ".quillmere-fedcba9876543210");
  app.apply(act::ClearHistory{});
  EXPECT_EQ(names_in(save),
            (std::vector<std::string>{".quillmere-0123456789abcde", ".quillmere-0123456789abcdeF",
                                      ".quillmere-fedcba9876543210", "Holiday"}));
  EXPECT_TRUE(fs::exists(dir_ / "Linked" / "keep.bin"));

  app.open_receive();
  app.wifi.peer = qm_test::peer_at("Sender", "192.168.1.9", 40000);
  app.wifi.pin_input = "1234";
  app.apply(act::AcceptIncoming{});
  ASSERT_EQ(calls.fetch_save_to.size(), 1u);
  EXPECT_EQ(calls.fetch_save_to[0], save);
}

}  // namespace
