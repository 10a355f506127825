// Two computers joined by a cable with IPv6 link-local addresses only (fe80::), each naming its
// interface its own way. Runs only inside the namespaces link-local-netns.sh makes: this
// program is the sender's side, and the receiver runs in the namespace "recv".

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

bool in_namespace() {
  const char* v = std::getenv("QM_IN_NS");
  return v && std::string(v) == "1";
}

// The sender's link-local address on its end of the cable.
std::string sender_address() {
  std::string found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET6 || std::strcmp(it->ifa_name, "qs0"))
      continue;
    const auto& a6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    if (!IN6_IS_ADDR_LINKLOCAL(&a6)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    found = ::inet_ntop(AF_INET6, &a6, text, sizeof text);
  }
  ::freeifaddrs(list);
  return found;
}

// The value after `key` on a line of the sender's output.
std::string line_value(const Process& p, const std::string& key) {
  const std::string out = slurp(p.out);
  const auto at = out.find(key);
  if (at == std::string::npos) return {};
  return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

using LinkLocal = CliTest;

}  // namespace

TEST_F(LinkLocal, ASendReachesTheOtherComputerHoweverTheAddressIsGiven) {
  if (!in_namespace()) GTEST_SKIP() << "runs inside link-local-netns.sh only";
  const std::string fe80 = sender_address();
  ASSERT_FALSE(fe80.empty());
  spit(dir_ / "photo.raw", std::string(300'000, 'p') + "end");
  struct Case {
    const char* what;
    std::vector<std::string> bind;  // the send's --bind, if any
    std::string peer;               // receive --peer ...; empty: receive --ticket
  } cases[] = {
      // The sender picks its link-local address; the ticket carries no interface.
      {"default address, ticket", {}, ""},
      // Each side names its own interface.
      {"zones on both sides", {"--bind", fe80 + "%qs0"}, "[" + fe80 + "%qr0]:"},
      // Neither does: the sender finds the interface holding the address, the receiver tries
      // each of its own (qr1 leads nowhere).
      {"no zones", {"--bind", fe80}, "[" + fe80 + "]:"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> send = {"send"};
    send.insert(send.end(), c.bind.begin(), c.bind.end());
    send.push_back((dir_ / "photo.raw").string());
    Process sender = start_cli(send, dir_, "send" + std::to_string(n));
    const std::string ticket = ticket_of(sender);
    ASSERT_FALSE(ticket.empty()) << slurp(sender.err);
    // QMTK1|name|ip|port|pin
    const std::string port_pin = ticket.substr(ticket.rfind('|', ticket.size() - 6) + 1);
    const std::string port = port_pin.substr(0, port_pin.find('|'));
    EXPECT_EQ(line_value(sender, "Listening on "), "[" + fe80 + "%qs0]:" + port);
    EXPECT_NE(ticket.find("|" + fe80 + "|"), std::string::npos) << ticket;  // no zone in it

    const fs::path inbox = dir_ / ("inbox" + std::to_string(n++));
    std::vector<std::string> receive = {"ip", "netns", "exec", "recv", QM_CLI_PATH, "receive"};
    if (c.peer.empty()) {
      receive.insert(receive.end(), {"--ticket", ticket});
    } else {
      receive.insert(receive.end(), {"--peer", c.peer + port, "--pin", pin_of(ticket)});
    }
    receive.insert(receive.end(), {"-d", inbox.string()});
    const Outcome got = run_program(receive, dir_);
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(sender.wait(), 0) << slurp(sender.err);
    EXPECT_EQ(slurp(inbox / "photo.raw"), slurp(dir_ / "photo.raw"));
  }
}
