// Receiving into a folder writes every byte once, through a staging folder, as a user meets it:
// a large folder, a receive killed at half, a kill while files move into place, a small disk, a
// disk filled by another program, a Ctrl-C during unpack, names that differ only in letter case.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "cli_runner.hpp"
#include "fast_support.hpp"
#include "quillmere/format.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;
using quillmere::fast::testing::CuttingProxy;

namespace {

using StageCli = CliTest;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A sparse file (cheap to make, read as zeros) with a mark every 64 MiB naming it and the place,
// so that a range from the wrong file or offset shows.
void sparse_file(const fs::path& p, std::uint64_t size, int tag) {
  spit(p, "");
  fs::resize_file(p, size);
  std::fstream mark(p, std::ios::in | std::ios::out | std::ios::binary);
  for (std::uint64_t at = 0; at < size; at += 64ULL << 20) {
    mark.seekp(static_cast<std::streamoff>(at + 4096 * tag));
    mark << "file " << tag << " at " << at;
  }
}

std::uint64_t bytes_below(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// The staging folders (and partial files) in `dir`.
std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".quillmere-")) out.push_back(e.path());
  return out;
}

// Every file below `src` is at the same place below `dest`, byte for byte.
void expect_same_tree(const fs::path& src, const fs::path& dest) {
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = e.path().lexically_relative(src);
    EXPECT_TRUE(same_bytes(e.path(), dest / rel)) << rel;
  }
}

// A size-limited file system at `at` that only this test and the programs it starts see: a tmpfs
// in a mount namespace of the test's own. Needs root (unshare and mount); `ok` says whether it
// could be made.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::uint64_t mib) : at_(at) {
    static const bool own_namespace =
        ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    fs::create_directories(at);
    const std::string size = "size=" + std::to_string(mib) + "m";
    ok = own_namespace && ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok = false;

 private:
  fs::path at_;
};

// Whether the process stopped itself (SIGSTOP), waiting up to 60 s.
bool stopped(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the process is still running (a sender that got no receipt is still offering).
bool running(const Process& p) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ::waitpid(p.pid, nullptr, WNOHANG) == 0;
}

}  // namespace

// 512 MiB received, killed at about half, received again through a proxy that counts: only the
// rest moves, every byte arrives, and the receiver wrote the content about once in all.
TEST_F(StageCli, A512MiBFolderIsWrittenOnceAndAKilledReceiveGoesOnFromHalf) {
  constexpr std::uint64_t kSize = 512ULL << 20;
  const fs::path src = dir_ / "videos";
  for (int i = 0; i < 4; ++i) sparse_file(src / ("clip" + std::to_string(i)), kSize / 4, i);
  spit(src / "notes" / "readme.txt", "small among large\n");
  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  const fs::path inbox = dir_ / "inbox";
  fs::create_directories(inbox);

  RunOptions killed;
  killed.env["QUILLMERE_TEST_KILL_AFTER"] = std::to_string(kSize / 2);
  Process first =
      start_cli({"receive", "--ticket", ticket, "-d", inbox.string()}, dir_, "recv1", killed);
  EXPECT_EQ(first.wait(), -1);
  const auto left = leftovers(inbox);
  ASSERT_EQ(left.size(), 1u);
  // Nothing under a final name: the entries are all in the staging folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 1);
  const std::uint64_t held = bytes_below(left[0] / "files");
  EXPECT_GE(held, kSize / 2 - (1 << 20));

  CuttingProxy proxy(*quillmere::fast::SocketAddr::parse(peer_of(ticket)), {});
  Process second = start_cli({"receive", "--peer", proxy.addr().to_string(), "--pin",
                              pin_of(ticket), "-d", inbox.string()},
                             dir_, "recv2");
  ASSERT_EQ(second.wait(), 0) << slurp(second.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_NE(slurp(second.err).find("Resuming: "), std::string::npos) << slurp(second.err);
  EXPECT_GT(proxy.downloaded(), kSize - held);
  EXPECT_LT(proxy.downloaded(), kSize - held + (1 << 20));
  expect_same_tree(src, inbox);
  EXPECT_TRUE(leftovers(inbox).empty());
  // Pages the two receivers dirtied: the content once, not a pack file and then its files.
  const std::uint64_t written = first.written_bytes + second.written_bytes;
  EXPECT_LE(written, kSize + kSize / 10) << written;
}

// A tmpfs of 1.1 times the content: a receiver that needed more room than that at any moment
// (a pack beside its files) fails here.
TEST_F(StageCli, TheContentNeverTakesMoreThanOnceItsRoom) {
  constexpr std::uint64_t kSize = 300ULL << 20;
  SmallDisk disk(dir_ / "disk", 330);
  if (!disk.ok) GTEST_SKIP() << "needs root for a private tmpfs";
  const fs::path src = dir_ / "videos";
  for (int i = 0; i < 3; ++i) sparse_file(src / ("clip" + std::to_string(i)), kSize / 3, i);
  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", (dir_ / "disk").string()}, dir_, "recv");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  expect_same_tree(src, dir_ / "disk");
}

// 200 MB for a 64 MiB disk is refused before the download, with both sizes; a disk that another
// program fills while the files arrive ends the receive with the real cause, no receipt, and what
// arrived kept for the next receive, which goes on from it once there is room.
TEST_F(StageCli, ASmallDiskIsRefusedFirstAndAFullDiskKeepsWhatArrived) {
  SmallDisk disk(dir_ / "disk", 64);
  if (!disk.ok) GTEST_SKIP() << "needs root for a private tmpfs";
  const fs::path inbox = dir_ / "disk";
  sparse_file(dir_ / "big" / "film.bin", 200'000'000, 0);
  Process big = start_cli({"send", "--bind", "127.0.0.1", (dir_ / "big").string()}, dir_, "big");
  const std::string big_ticket = ticket_of(big);
  CuttingProxy proxy(*quillmere::fast::SocketAddr::parse(peer_of(big_ticket)), {});
  Outcome refused = run({"receive", "--peer", proxy.addr().to_string(), "--pin", pin_of(big_ticket),
                         "-d", inbox.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("quillmere-cli: io: not enough room in " + inbox.string() + ": " +
                             quillmere::format_bytes(200'000'000) + " needed, "),
            std::string::npos)
      << refused.err;
  // The first chunk and what the connection held in flight, not the 200 MB.
  EXPECT_LT(proxy.downloaded(), 16u << 20);
  EXPECT_TRUE(fs::is_empty(inbox));
  EXPECT_TRUE(running(big));

  const fs::path src = dir_ / "photos";
  spit(src / "a.bin", random_text(30 << 20, 1));
  spit(src / "b.bin", random_text(10 << 20, 2));
  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  RunOptions paused;
  paused.env["QUILLMERE_TEST_PAUSE_AFTER"] = std::to_string(10 << 20);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", inbox.string()}, dir_, "recv1", paused);
  ASSERT_TRUE(stopped(receiver.pid));
  {
    std::ofstream filler(inbox / "filler", std::ios::binary);
    const std::string block(1 << 20, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  receiver.signal(SIGCONT);
  EXPECT_EQ(receiver.wait(), 1);
  EXPECT_NE(slurp(receiver.err).find("No space left on device"), std::string::npos)
      << slurp(receiver.err);
  EXPECT_NE(slurp(receiver.err).find("what has arrived is kept in "), std::string::npos)
      << slurp(receiver.err);
  EXPECT_TRUE(running(sender));
  ASSERT_EQ(leftovers(inbox).size(), 1u);
  EXPECT_GE(bytes_below(leftovers(inbox)[0]), 10u << 20);

  fs::remove(inbox / "filler");
  Process again = start_cli({"receive", "--ticket", ticket, "-d", inbox.string()}, dir_, "recv2");
  ASSERT_EQ(again.wait(), 0) << slurp(again.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_NE(slurp(again.err).find("Resuming: "), std::string::npos);
  expect_same_tree(src, inbox);
  big.signal(SIGINT);
}

// Killed while the files move into place (a folder already there is merged file by file): every
// file under a final name is whole, and running the same command again finishes the move.
TEST_F(StageCli, AKillWhileFilesMoveIntoPlaceLeavesOnlyWholeFilesAndARestartFinishes) {
  const fs::path src = dir_ / "src";
  for (int i = 0; i < 10; ++i)
    spit(src / "docs" / ("page" + std::to_string(i) + ".txt"), random_text(20000 + i, i));
  spit(src / "top.txt", "top");
  ASSERT_EQ(run({"pack", src.string(), "-o", (dir_ / "p.qmpk").string()}).code, 0);
  RunOptions killed;
  killed.env["QUILLMERE_TEST_KILL_PLACING"] = "4";

  for (const bool by_wifi : {true, false}) {
    const fs::path dest = dir_ / (by_wifi ? "received" : "unpacked");
    spit(dest / "docs" / "old.txt", "already here");
    std::unique_ptr<Process> sender;
    std::vector<std::string> again;
    if (by_wifi) {
      sender.reset(
          new Process(start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send")));
      const std::string ticket = ticket_of(*sender);
      again = {"receive", "--ticket", ticket, "-d", dest.string()};
    } else {
      again = {"unpack", (dir_ / "p.qmpk").string(), "-d", dest.string()};
    }
    Process cut = start_cli(again, dir_, "cut", killed);
    EXPECT_EQ(cut.wait(), -1);
    std::size_t in_place = 0;
    for (const auto& e : fs::directory_iterator(dest / "docs")) {
      if (e.path().filename() == "old.txt") continue;
      ++in_place;
      EXPECT_TRUE(same_bytes(e.path(), src / "docs" / e.path().filename())) << e.path();
    }
    EXPECT_EQ(in_place, 4u);  // killed once the fourth was moved
    ASSERT_EQ(leftovers(dest).size(), 1u);
    EXPECT_TRUE(fs::exists(leftovers(dest)[0] / "verified"));
    if (sender) {
      EXPECT_TRUE(running(*sender));
    }

    Outcome finished = run(again);
    ASSERT_EQ(finished.code, 0) << finished.err;
    if (sender) {
      ASSERT_EQ(sender->wait(), 0);
    }
    expect_same_tree(src, dest);
    EXPECT_EQ(slurp(dest / "docs" / "old.txt"), "already here");
    EXPECT_TRUE(leftovers(dest).empty());
    EXPECT_EQ(finished.err.find("(2)"), std::string::npos) << finished.err;
  }
}

TEST_F(StageCli, CtrlCDuringUnpackSaysWhatIsLeftAndHowToFinish) {
  const fs::path src = dir_ / "src";
  spit(src / "a.bin", random_text(6 << 20, 1));
  spit(src / "b.bin", random_text(6 << 20, 2));
  const fs::path pack = dir_ / "p.qmpk", dest = dir_ / "out";
  ASSERT_EQ(run({"pack", src.string(), "-o", pack.string()}).code, 0);
  RunOptions interrupted;
  // Both passes count: the first checks 12 MiB, the second writes them.
  interrupted.env["QUILLMERE_TEST_INTERRUPT_AFTER"] = std::to_string(18 << 20);
  Outcome stopped_run = run({"unpack", pack.string(), "-d", dest.string()}, interrupted);
  EXPECT_EQ(stopped_run.code, 1);
  ASSERT_EQ(leftovers(dest).size(), 1u);
  const std::string staged = leftovers(dest)[0].string();
  EXPECT_EQ(stopped_run.err,
            "quillmere-cli: Stopped.\nquillmere-cli: nothing is in place yet; what "
            "was written is in " +
                staged + "; to finish, run: quillmere-cli unpack " + pack.string() + " -d " +
                dest.string() + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
  Outcome finished = run({"unpack", pack.string(), "-d", dest.string()});
  ASSERT_EQ(finished.code, 0) << finished.err;
  EXPECT_EQ(finished.err, "");
  expect_same_tree(src, dest);
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);
}

TEST_F(StageCli, NamesThatDifferOnlyInLetterCaseNeverShareAFile) {
  const fs::path src = dir_ / "src";
  spit(src / "READ.ME", "upper");
  spit(src / "Read.me", "mixed");
  spit(src / "Docs" / "a.txt", "a");
  spit(src / "docs" / "b.txt", "b");
  const fs::path pack = dir_ / "p.qmpk", dest = dir_ / "out";
  ASSERT_EQ(run({"pack", src.string(), "-o", pack.string()}).code, 0);
  Outcome r = run({"unpack", pack.string(), "-d", dest.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Read.me differs only in letter case from another entry: saved as Read (2).me\n"
            "docs/b.txt differs only in letter case from another entry: saved as Docs/b.txt\n");
  EXPECT_EQ(slurp(dest / "READ.ME"), "upper");
  EXPECT_EQ(slurp(dest / "Read (2).me"), "mixed");
  EXPECT_EQ(slurp(dest / "Docs" / "b.txt"), "b");
}

TEST_F(StageCli, ReceivingOntoAnExistingPackFileNeedsForce) {
  Process sender = start_cli({"send", "--bind", "127.0.0.1", "--text", "new"}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  const fs::path out = dir_ / "p.qmpk";
  spit(out, "mine");
  Outcome refused = run({"receive", "--ticket", ticket, "-o", out.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("quillmere-cli: io: " + out.string() +
                             ": File exists (add --force to replace it)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(slurp(out), "mine");
  Outcome forced = run({"receive", "--ticket", ticket, "-o", out.string(), "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  ASSERT_EQ(sender.wait(), 0);
  EXPECT_EQ(slurp(out).substr(0, 4), "QMPK");
}
