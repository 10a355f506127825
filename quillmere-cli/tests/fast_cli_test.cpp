#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "cli_runner.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillmere::clitest;

namespace {

// The value after "Ticket: " once the sender has printed it.
std::string ticket_of(const Process& sender) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = slurp(sender.out);
    auto at = text.find("Ticket: ");
    if (at != std::string::npos) {
      auto end = text.find('\n', at);
      if (end != std::string::npos) return text.substr(at + 8, end - at - 8);
    }
    std::this_thread::sleep_for(25ms);
  }
  return {};
}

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
