#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// One running quillmere-cli with standard output and error in files.
struct Process {
  pid_t pid = -1;
  fs::path out, err;

  Process(std::vector<std::string> args, const fs::path& dir, const std::string& tag)
      : out(dir / (tag + ".out")), err(dir / (tag + ".err")) {
    args.insert(args.begin(), QM_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn(&pid, QM_CLI_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The value after "Ticket: " once the sender has printed it.
  std::string ticket() {
    for (int i = 0; i < 200; ++i) {
      const std::string text = slurp(out);
      auto at = text.find("Ticket: ");
      if (at != std::string::npos) {
        auto end = text.find('\n', at);
        if (end != std::string::npos) return text.substr(at + 8, end - at - 8);
      }
      std::this_thread::sleep_for(25ms);
    }
    return {};
  }
};

class FastCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillmere-fast-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(FastCli, SendAndReceiveMoveAFolderTreeByteForByte) {
  const fs::path src = dir_ / "album";
  std::mt19937 rng(3);
  std::string big(3'500'000, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  spit(src / "notes.txt", "first file\n");
  spit(src / "raw" / "big.bin", big);
  spit(src / "raw" / "deeper" / "empty.dat", "");

  Process sender({"send", "--bind", "127.0.0.1", src.string()}, dir_, "send");
  const std::string ticket = sender.ticket();
  ASSERT_EQ(ticket.rfind("QMTK1|", 0), 0u) << slurp(sender.err);
  EXPECT_NE(slurp(sender.out).find("PIN: " + ticket.substr(ticket.size() - 4)), std::string::npos);
  EXPECT_NE(slurp(sender.out).find("\u2588"), std::string::npos);  // the code is drawn

  const fs::path dest = dir_ / "inbox";
  fs::create_directories(dest);
  Process receiver({"receive", "--ticket", ticket, "-d", dest.string()}, dir_, "receive");
  ASSERT_EQ(receiver.wait(), 0) << slurp(receiver.err);
  ASSERT_EQ(sender.wait(), 0) << slurp(sender.err);

  for (const char* rel : {"notes.txt", "raw/big.bin", "raw/deeper/empty.dat"}) {
    ASSERT_TRUE(fs::exists(dest / rel)) << rel;
    EXPECT_EQ(slurp(dest / rel), slurp(src / rel)) << rel;
  }
  EXPECT_NE(slurp(receiver.err).find("100%"), std::string::npos);
}

TEST_F(FastCli, WrongPinIsReportedAndCtrlCCancelsTheSend) {
  Process sender({"send", "--bind", "127.0.0.1:0", "--text", "hello over loopback"}, dir_, "send");
  const std::string ticket = sender.ticket();
  ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
  // The ticket's address with a PIN that is certainly different.
  const std::string pin = ticket.substr(ticket.size() - 4);
  const std::string wrong = pin == "0000" ? "1111" : "0000";
  auto bar = ticket.rfind('|');
  auto port_bar = ticket.rfind('|', bar - 1);
  const std::string peer = "127.0.0.1:" + ticket.substr(port_bar + 1, bar - port_bar - 1);

  Process receiver({"receive", "--peer", peer, "--pin", wrong, "-o", (dir_ / "p").string()}, dir_,
                   "receive");
  EXPECT_EQ(receiver.wait(), 1);
  EXPECT_EQ(slurp(receiver.err), "quillmere-cli: wrong PIN\n");
  EXPECT_FALSE(fs::exists(dir_ / "p"));

  ::kill(sender.pid, SIGINT);
  EXPECT_EQ(sender.wait(), 1);
  EXPECT_EQ(slurp(sender.err), "quillmere-cli: Cancelled.\n");
}

TEST_F(FastCli, RefusesPublicAddressesAndBadTickets) {
  Process pub({"send", "--bind", "8.8.8.8", "--text", "x"}, dir_, "pub");
  EXPECT_EQ(pub.wait(), 1);
  EXPECT_EQ(slurp(pub.err), "quillmere-cli: bind address not allowed: 8.8.8.8\n");
  Process bad({"receive", "--ticket", "QMTK1|Desk|8.8.8.8|80|1234"}, dir_, "bad");
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_EQ(slurp(bad.err), "quillmere-cli: fast: ticket ip is not local\n");
  Process usage({"receive", "--peer", "127.0.0.1:1"}, dir_, "usage");
  EXPECT_EQ(usage.wait(), 2);
}
