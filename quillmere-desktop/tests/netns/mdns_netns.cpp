// Discovery against a real avahi-daemon. Runs only inside the private namespaces that
// mdns-netns.sh sets up (its own network with one veth pair, its own D-Bus and daemon), never on
// the machine's own network.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fast/mdns.hpp"

extern char** environ;

namespace quillmere::desktop::fast {
namespace {

using namespace std::chrono_literals;

const SocketAddr kOurAddr{IpAddr::v4(192, 168, 77, 1), 50123};

bool in_namespace() {
  const char* v = std::getenv("QM_IN_NS");
  return v && std::string(v) == "1";
}

// Polls until `pred` holds or the time is up.
bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

// One resolved line of `avahi-browse -rpt`, split at ";".
using BrowseLine = std::vector<std::string>;

std::vector<BrowseLine> browse() {
  std::vector<BrowseLine> out;
  FILE* p = ::popen("avahi-browse -rpt _quillmere._tcp 2>/dev/null", "r");
  if (!p) return out;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("=;", 0) != 0) continue;
    BrowseLine fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ';');) fields.push_back(f);
    if (fields.size() >= 10) out.push_back(std::move(fields));
  }
  ::pclose(p);
  return out;
}

std::optional<BrowseLine> browsed(const std::string& instance) {
  for (auto& l : browse()) {
    if (l[3] == instance) return l;
  }
  return std::nullopt;
}

std::optional<SeenPeer> peer_named(FastDiscovery& d, const std::string& name) {
  for (auto& p : d.peers()) {
    if (p.peer.name == name) return p;
  }
  return std::nullopt;
}

bool mdns_thread_running() {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "quillmere-mdns") found = true;
  }
  ::closedir(dir);
  return found;
}

// An `avahi-publish -s` child, stopped when this goes away.
class Publisher {
 public:
  explicit Publisher(std::vector<std::string> args) {
    args.insert(args.begin(), {"avahi-publish", "-s"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "avahi-publish", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~Publisher() { stop(); }
  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class Mdns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_namespace()) GTEST_SKIP() << "runs only inside the namespaces of mdns-netns.sh";
    // The discovery clock runs ahead of the real one by `skew`, so that a test can age peers.
    auto d = FastDiscovery::start([this] { return Clock::now() + Clock::duration(skew.load()); });
    ASSERT_TRUE(d) << d.error().display();
    discovery = std::move(*d);
  }
  std::atomic<Clock::rep> skew{0};
  std::unique_ptr<FastDiscovery> discovery;
};

TEST(MdnsWithoutDaemon, StartFailsWithAnMdnsError) {
  if (!in_namespace()) GTEST_SKIP() << "runs only inside the namespaces of mdns-netns.sh";
  auto d = FastDiscovery::start();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "mdns: Daemon not running");
}

TEST_F(Mdns, OwnOfferIsAnnouncedSeenAsAPeerAndWithdrawn) {
  EXPECT_TRUE(eventually(mdns_thread_running));
  const std::string name = "Linux-Quillmere-T3S";
  auto st = discovery->advertise(name, kOurAddr, "offer");
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(discovery->advertised(), name + "._quillmere._tcp.local.");

  // Another client of the daemon sees the service with its host, address, port and TXT.
  std::optional<BrowseLine> line;
  ASSERT_TRUE(eventually([&] { return (line = browsed(name)).has_value(); }));
  EXPECT_EQ((*line)[4], "_quillmere._tcp");
  EXPECT_EQ((*line)[5], "local");
  EXPECT_EQ((*line)[6], name + ".local");
  EXPECT_EQ((*line)[7], "192.168.77.1");
  EXPECT_EQ((*line)[8], "50123");
  EXPECT_NE((*line)[9].find("\"name=" + name + "\""), std::string::npos) << (*line)[9];
  EXPECT_NE((*line)[9].find("\"mode=offer\""), std::string::npos) << (*line)[9];

  // Our own browser finds it too.
  std::optional<SeenPeer> own;
  ASSERT_TRUE(eventually([&] { return (own = peer_named(*discovery, name)).has_value(); }));
  EXPECT_EQ(own->mode, "offer");
  EXPECT_EQ(own->peer.address, kOurAddr);

  discovery->stop_advertise();
  EXPECT_EQ(discovery->advertised(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !peer_named(*discovery, name); }));
  EXPECT_TRUE(eventually([&] { return !browsed(name); }));
  discovery->stop_advertise();  // nothing left to withdraw
}

TEST_F(Mdns, PublishedServicesBecomePeersAndLeaveWithTheirPublisher) {
  Publisher studio({"Studio", "_quillmere._tcp", "4242", "name=Studio", "mode=offer"});
  Publisher desk({"Desk", "_quillmere._tcp", "4243"});
  ASSERT_TRUE(studio.running() && desk.running());

  // The daemon's host answers with its IPv4 address and its link-local IPv6 address (kept
  // with its interface): one peer per address, all with the service's name, mode and port.
  auto with_name = [&](const std::string& name) {
    std::vector<SeenPeer> out;
    for (auto& p : discovery->peers()) {
      if (p.peer.name == name) out.push_back(p);
    }
    return out;
  };
  const SocketAddr studio_v4{IpAddr::v4(192, 168, 77, 1), 4242};
  const SocketAddr desk_v4{IpAddr::v4(192, 168, 77, 1), 4243};
  auto has = [](const std::vector<SeenPeer>& list, const SocketAddr& a) {
    return std::any_of(list.begin(), list.end(),
                       [&](const SeenPeer& p) { return p.peer.address == a; });
  };
  ASSERT_TRUE(eventually(
      [&] { return has(with_name("Studio"), studio_v4) && has(with_name("Desk"), desk_v4); }));
  for (const auto& p : with_name("Studio")) {
    EXPECT_EQ(p.mode, "offer");
    EXPECT_EQ(p.peer.address.port, 4242);
    if (p.peer.address.ip.v6) {
      EXPECT_NE(p.peer.address.ip.scope_id, 0u);
    }
  }
  for (const auto& p : with_name("Desk")) {
    EXPECT_EQ(p.mode, "recv");
    EXPECT_EQ(p.peer.address.port, 4243);
  }

  // Aged past 30 seconds the peers are dropped, and the next refresh of the services still in
  // the daemon's cache brings them back.
  skew = Clock::duration(31s).count();
  EXPECT_FALSE(has(with_name("Studio"), studio_v4));
  EXPECT_TRUE(eventually(
      [&] { return has(with_name("Studio"), studio_v4) && has(with_name("Desk"), desk_v4); }, 15s));

  desk.stop();
  EXPECT_TRUE(eventually([&] { return !peer_named(*discovery, "Desk"); }));
  EXPECT_TRUE(peer_named(*discovery, "Studio"));
  studio.stop();
  EXPECT_TRUE(eventually([&] { return !peer_named(*discovery, "Studio"); }));
}

TEST_F(Mdns, NewAdvertisementReplacesTheOldAndEndingWithdrawsIt) {
  ASSERT_TRUE(discovery->advertise("Linux-Quillmere-AAA", kOurAddr, "offer"));
  ASSERT_TRUE(eventually([&] { return browsed("Linux-Quillmere-AAA").has_value(); }));
  ASSERT_TRUE(discovery->advertise("Linux-Quillmere-BBB", {kOurAddr.ip, 50124}, "offer"));
  ASSERT_TRUE(eventually([&] {
    auto b = browsed("Linux-Quillmere-BBB");
    return b && (*b)[8] == "50124" && !browsed("Linux-Quillmere-AAA");
  }));

  discovery.reset();
  EXPECT_TRUE(eventually([] { return !browsed("Linux-Quillmere-BBB"); }));
  EXPECT_TRUE(eventually([] { return !mdns_thread_running(); }));
}

TEST_F(Mdns, PublicAddressIsRefused) {
  auto st = discovery->advertise("Linux-Quillmere-PUB", {IpAddr::v4(8, 8, 8, 8), 50123}, "offer");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "mdns: refusing to advertise public IP");
  EXPECT_EQ(discovery->advertised(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::desktop::fast
