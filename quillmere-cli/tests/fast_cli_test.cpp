#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "cli_runner.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/fast/net.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillmere::clitest;

namespace {

using FastCli = CliTest;

}  // namespace

TEST_F(FastCli, SendAndReceiveMoveAFolderTreeByteForByte) {
  const fs::path src = dir_ / "album";
  std::mt19937 rng(3);
  std::string big(3'500'000, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  spit(src / "notes.txt", "first file\n");
  spit(src / "raw" / "big.bin", big);
  spit(src / "raw" / "deeper" / "empty.dat", "");

  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_EQ(ticket.rfind("QMTK1|", 0), 0u) << slurp(sender.err);
  EXPECT_NE(slurp(sender.out).find("PIN: " + ticket.substr(ticket.size() - 4)), std::string::npos);
  EXPECT_NE(slurp(sender.out).find("\u2588"), std::string::npos);  // the code is drawn

  const fs::path dest = dir_ / "inbox";
  fs::create_directories(dest);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);

  for (const char* rel : {"notes.txt", "raw/big.bin", "raw/deeper/empty.dat"}) {
    ASSERT_TRUE(fs::exists(dest / rel)) << rel;
    EXPECT_EQ(slurp(dest / rel), slurp(src / rel)) << rel;
  }
  EXPECT_NE(slurp(receiver.err).find("100%"), std::string::npos);
}

// send leaves out what --exclude names and says so; what it sends keeps who may read and run
// each file, and its empty folders.
TEST_F(FastCli, SendLeavesOutWhatItIsToldAndKeepsModesAndEmptyFolders) {
  const fs::path src = dir_ / "project";
  spit(src / "main.c", "int main;\n");
  spit(src / "secret" / "key.pem", "private");
  spit(src / "logs" / "run.log", "noise");
  spit(src / "run.sh", "#!/bin/sh\n");
  spit(src / "id_ed25519", "mine");
  fs::permissions(src / "run.sh", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  fs::permissions(src / "id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(src / "empty");
  Process sender = start_cli({"send", "--bind", "127.0.0.1", "--exclude", "secret/", "--exclude",
                              "**/*.log", src.string()},
                             dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  const fs::path dest = dir_ / "inbox";
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_TRUE(slurp(sender.err).starts_with("left out: 2 items \u2014 ")) << slurp(sender.err);
  EXPECT_FALSE(fs::exists(dest / "secret"));
  EXPECT_TRUE(fs::is_directory(dest / "logs"));  // emptied by the pattern, it still arrives
  EXPECT_FALSE(fs::exists(dest / "logs" / "run.log"));
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
  EXPECT_EQ(slurp(dest / "main.c"), "int main;\n");
  EXPECT_EQ(fs::status(dest / "id_ed25519").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dest / "run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

// What would make a send fail is said before the PIN is shown: a receiver is never asked to
// type a PIN for a send that cannot happen.
TEST_F(FastCli, WhatWouldFailIsSaidBeforeThePin) {
  { std::ofstream(dir_ / "huge.bin"); }
  fs::resize_file(dir_ / "huge.bin", 51ull << 30);  // sparse
  spit(dir_ / "docs" / "open.txt", "fine");
  spit(dir_ / "docs" / "locked.txt", "mine");
  fs::permissions(dir_ / "docs" / "locked.txt", fs::perms::none);
  // Root reads anything: the unreadable case runs as an ordinary user.
  std::vector<std::string> as_user = {QM_CLI_PATH};
  if (::geteuid() == 0)
    as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QM_CLI_PATH};
  struct Case {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{QM_CLI_PATH, "send", "--bind", "127.0.0.1", (dir_ / "huge.bin").string()},
       "quillmere-cli: payload exceeds cap (54760833024 > 53687091200 bytes)\n"},
      {{},
       "quillmere-cli: io: " + (dir_ / "docs" / "locked.txt").string() + ": Permission denied\n"},
  };
  cases[1].argv = as_user;
  for (const char* a : {"send", "--bind", "127.0.0.1", "--exclude", "*.tmp"})
    cases[1].argv.push_back(a);
  cases[1].argv.push_back((dir_ / "docs").string());
  for (const auto& c : cases) {
    const Outcome r = run_program(c.argv, dir_);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("PIN"), std::string::npos) << r.out;
  }
}

TEST_F(FastCli, WrongPinIsReportedAndCtrlCCancelsTheSend) {
  Process sender =
      start_cli({"send", "--bind", "127.0.0.1:0", "--text", "hello over loopback"}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  // The ticket's address with a PIN that is certainly different.
  const std::string pin = ticket.substr(ticket.size() - 4);
  const std::string wrong = pin == "0000" ? "1111" : "0000";
  auto bar = ticket.rfind('|');
  auto port_bar = ticket.rfind('|', bar - 1);
  const std::string peer = "127.0.0.1:" + ticket.substr(port_bar + 1, bar - port_bar - 1);

  Process receiver = start_cli(
      {"receive", "--peer", peer, "--pin", wrong, "-o", (dir_ / "p").string()}, dir_, "receive");
  EXPECT_EQ(receiver.wait(), 1);
  EXPECT_EQ(slurp(receiver.err), "quillmere-cli: wrong PIN\n");
  EXPECT_FALSE(fs::exists(dir_ / "p"));

  sender.signal(SIGINT);
  EXPECT_EQ(sender.wait(), 1);
  EXPECT_EQ(slurp(sender.err), "quillmere-cli: Cancelled.\n");
}

// The first Ctrl-C part way through a send ends it at the next chunk, not when the receiver has
// everything: the sender says "Cancelled." and fails, the receiver is told why, nothing arrives.
TEST_F(FastCli, CtrlCPartWayStopsTheSendAndTheReceiverIsToldWhy) {
  const fs::path src = dir_ / "album";
  std::mt19937 rng(11);
  for (const char* name : {"a.bin", "b.bin"}) {
    std::string bytes(12u << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    spit(src / name, bytes);
  }
  RunOptions interrupted;  // served from the files, Ctrl-C once 5 MiB (about 20 %) went out
  interrupted.env = {{"QUILLMERE_STREAM_ABOVE", "0"},
                     {"QUILLMERE_TEST_INTERRUPT_AFTER", std::to_string(5u << 20)}};
  Process sender =
      start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send", interrupted);
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  const fs::path dest = dir_ / "inbox";
  fs::create_directories(dest);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  EXPECT_EQ(receiver.wait(), 1);
  EXPECT_NE(slurp(receiver.err).find("quillmere-cli: the sender stopped the send: cancelled\n"),
            std::string::npos)
      << slurp(receiver.err);
  EXPECT_EQ(sender.wait(), 1);
  EXPECT_NE(slurp(sender.err).find("quillmere-cli: Cancelled.\n"), std::string::npos)
      << slurp(sender.err);
  EXPECT_EQ(slurp(sender.out).find("confirmed"), std::string::npos);
  EXPECT_FALSE(fs::exists(dest / "album"));
}

TEST_F(FastCli, RefusesPublicAddressesAndBadTickets) {
  Process pub = start_cli({"send", "--bind", "8.8.8.8", "--text", "x"}, dir_, "pub");
  EXPECT_EQ(pub.wait(), 1);
  EXPECT_EQ(slurp(pub.err), "quillmere-cli: bind address not allowed: 8.8.8.8\n");
  Process bad = start_cli({"receive", "--ticket", "QMTK1|Desk|8.8.8.8|80|1234"}, dir_, "bad");
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_EQ(slurp(bad.err), "quillmere-cli: fast: ticket ip is not local\n");
  Process usage = start_cli({"receive", "--peer", "127.0.0.1:1"}, dir_, "usage");
  EXPECT_EQ(usage.wait(), 2);
}

namespace {

// The sender's address as the ticket gives it, with 127.0.0.1 for the host.
}  // namespace

TEST_F(FastCli, NothingConfirmedIsEverLost) {
  // A name already taken in the receiving folder: the new file comes in beside it.
  spit(dir_ / "inbox" / "message.txt", "notes");
  {
    Process sender = start_cli({"send", "--bind", "127.0.0.1", "--text", "new"}, dir_, "send1");
    const std::string ticket = ticket_of(sender);
    RunOptions in_inbox;
    in_inbox.cwd = dir_ / "inbox";
    Process receiver = start_cli({"receive", "--peer", peer_of(ticket), "--pin", pin_of(ticket)},
                                 dir_, "recv1", in_inbox);
    ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
    ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
    EXPECT_NE(slurp(receiver.err).find("message.txt was taken: saved as message (2).txt\n"),
              std::string::npos)
        << slurp(receiver.err);
    EXPECT_EQ(slurp(dir_ / "inbox" / "message.txt"), "notes");
    EXPECT_EQ(slurp(dir_ / "inbox" / "message (2).txt"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "inbox"), fs::directory_iterator()), 2);
    // Both sides show the same fingerprint.
    const std::string out = slurp(sender.out), err = slurp(receiver.err);
    const auto at = out.find("Fingerprint: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string fingerprint = out.substr(at, out.find('\n', at) - at + 1);
    EXPECT_NE(err.find(fingerprint), std::string::npos) << err;
  }

  // Two files of one name, and a destination where the pack cannot be unpacked.
  spit(dir_ / "X" / "same.txt", "from X");
  spit(dir_ / "Y" / "same.txt", "from Y");
  fs::create_directories(dir_ / "trap");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "trap" / "same.txt");
  Process sender = start_cli({"send", "--bind", "127.0.0.1", (dir_ / "X" / "same.txt").string(),
                              (dir_ / "Y" / "same.txt").string()},
                             dir_, "send2");
  const std::string ticket = ticket_of(sender);
  const std::string peer = peer_of(ticket), pin = pin_of(ticket);

  // Places that cannot be written are refused before anything is fetched.
  spit(dir_ / "a-file", "");
  const std::pair<std::vector<std::string>, std::string> unwritable[] = {
      {{"-o", (dir_ / "missing" / "p.qmpk").string()},
       "quillmere-cli: io: " + (dir_ / "missing" / "p.qmpk").string() +
           ": No such file or directory\n"},
      {{"-d", (dir_ / "a-file").string()},
       "quillmere-cli: io: " + (dir_ / "a-file").string() + ": Not a directory\n"},
  };
  for (const auto& [where, err] : unwritable) {
    std::vector<std::string> args = {"receive", "--peer", peer, "--pin", pin};
    args.insert(args.end(), where.begin(), where.end());
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, err);
  }

  // A link where a file would go is found on the manifest alone, before the payload comes:
  // nothing is written, no receipt goes, and the sender is still there for a receive that can
  // keep the files.
  Process trapped = start_cli(
      {"receive", "--peer", peer, "--pin", pin, "-d", (dir_ / "trap").string()}, dir_, "recv2");
  EXPECT_EQ(trapped.wait(), 1);
  EXPECT_EQ(slurp(trapped.err).substr(slurp(trapped.err).find("quillmere-cli: ")),
            "quillmere-cli: symlink escape at " + (dir_ / "trap" / "same.txt").string() + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "trap"), fs::directory_iterator()), 1);
  Process later = start_cli(
      {"receive", "--peer", peer, "--pin", pin, "-d", (dir_ / "later").string()}, dir_, "recv3");
  ASSERT_EQ(later.wait(), 0) << slurp(later.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_EQ(slurp(dir_ / "later" / "same.txt"), "from X");
  EXPECT_EQ(slurp(dir_ / "later" / "same (2).txt"), "from Y");
}

TEST_F(FastCli, StrayConnectionsNeitherEndNorBlockTheSend) {
  Process sender = start_cli({"send", "--bind", "127.0.0.1", "--text", "still here"}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  const auto addr = quillmere::fast::SocketAddr::parse(peer_of(ticket));
  ASSERT_TRUE(addr);
  // Another program talking, and one that says a little and then nothing, left open.
  auto web = quillmere::fast::TcpStream::connect(*addr, 2s);
  ASSERT_TRUE(web && web->write_all(quillmere::as_bytes("GET / HTTP/1.0\r\n\r\n")));
  auto drip = quillmere::fast::TcpStream::connect(*addr, 2s);
  ASSERT_TRUE(drip && drip->write_all(quillmere::as_bytes("QM")));

  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-o", (dir_ / "p").string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_EQ(slurp(dir_ / "p").substr(0, 4), "QMPK");
}

// A folder larger than what is packed in memory: the ticket is on screen before the files are
// read, the sender's memory stays far below the payload, and the receiver gets every byte.
TEST_F(FastCli, ALargeFolderIsOfferedAtOnceAndSentInBoundedMemory) {
  const fs::path src = dir_ / "videos";
  for (int i = 0; i < 3; ++i) {
    const fs::path f = src / ("clip" + std::to_string(i) + ".bin");
    spit(f, "");
    fs::resize_file(f, 300ULL << 20);  // sparse: cheap to make, read as zeros
    std::fstream mark(f, std::ios::in | std::ios::out | std::ios::binary);
    mark.seekp(static_cast<std::streamoff>((100ULL + i) << 20));
    mark << "mark " << i;  // so a misplaced range shows
  }
  spit(src / "notes" / "readme.txt", "a small file among large ones\n");

  RunOptions slow;
  slow.env["QUILLMERE_TEST_READ_PAUSE_MS"] = "2500";
  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send", slow);
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  EXPECT_EQ(slurp(sender.out).find("Fingerprint"), std::string::npos);  // not read yet

  const fs::path dest = dir_ / "inbox";
  fs::create_directories(dest);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_NE(slurp(sender.out).find("Fingerprint"), std::string::npos);
  EXPECT_NE(slurp(sender.err).find("Reading 4 / 4 files"), std::string::npos) << slurp(sender.err);

  for (const char* rel : {"clip0.bin", "clip1.bin", "clip2.bin", "notes/readme.txt"})
    EXPECT_TRUE(same_bytes(src / rel, dest / rel)) << rel;
  // 900 MiB of payload; the sender holds buffers, the head and its own code.
  EXPECT_LT(sender.max_rss_kib, 200 * 1024) << sender.max_rss_kib << " KiB";
}

// Three 1 GiB files and 20,000 small ones through the command line: every byte arrives, and
// neither side's peak resident memory passes 256 MiB. The large files are sparse (cheap to
// make, read as zeros) with a mark every 64 MiB naming the file and the place, so a range sent
// from the wrong file or offset shows. QM_TEST_BIG_GIB sets their size in GiB (default 1).
TEST_F(FastCli, ThreeGiBAndTwentyThousandSmallFilesMoveInBoundedMemory) {
  if (std::getenv("QM_SANITIZED")) GTEST_SKIP() << "too slow under the sanitizers";
  const char* gib_env = std::getenv("QM_TEST_BIG_GIB");
  const std::uint64_t big = (gib_env ? std::strtoull(gib_env, nullptr, 10) : 1) << 30;
  constexpr std::uint64_t kMarkEvery = 64ULL << 20;
  const fs::path src = dir_ / "archive";
  for (int i = 0; i < 3; ++i) {
    const fs::path f = src / ("disk" + std::to_string(i) + ".img");
    spit(f, "");
    fs::resize_file(f, big);
    std::fstream mark(f, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uint64_t at = 0; at < big; at += kMarkEvery) {
      mark.seekp(static_cast<std::streamoff>(at + 4096 * i));
      mark << "file " << i << " at " << at;
    }
  }
  std::mt19937 rng(11);
  std::string bytes(8192, '\0');
  for (int i = 0; i < 20'000; ++i) {
    for (auto& c : bytes) c = static_cast<char>(rng());
    spit(src / "small" / ("d" + std::to_string(i / 400)) / ("f" + std::to_string(i) + ".txt"),
         bytes.substr(0, 1024 + rng() % 7169));
  }

  Process sender = start_cli({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = ticket_of(sender);
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  const fs::path dest = dir_ / "inbox";
  fs::create_directories(dest);
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);
  EXPECT_NE(slurp(receiver.err).find("Received 20003 files"), std::string::npos)
      << slurp(receiver.err);

  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const fs::path rel = e.path().lexically_relative(src);
    ASSERT_TRUE(same_bytes(e.path(), dest / rel)) << rel;
  }
  EXPECT_EQ(files, 20'003u);
  // Nothing else is left behind: no partial file, no kept pack.
  std::size_t arrived = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) arrived += e.is_regular_file();
  EXPECT_EQ(arrived, files);
  EXPECT_LE(sender.max_rss_kib, 256 * 1024) << sender.max_rss_kib << " KiB";
  EXPECT_LE(receiver.max_rss_kib, 256 * 1024) << receiver.max_rss_kib << " KiB";
}
