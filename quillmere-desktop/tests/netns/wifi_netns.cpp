// Two application states in one process send a folder to each other by Wi-Fi, with the real
// backend: packing, the listener on the namespace's private address, the advertisement through
// avahi-daemon, discovery on the receiving side, the PIN handshake and the transfer. Runs only
// inside the private namespaces that mdns-netns.sh sets up, never on the machine's own network.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qd::Screen;

namespace {

bool in_namespace() {
  const char* v = std::getenv("QM_IN_NS");
  return v && std::string(v) == "1";
}

struct Arrival {
  quillmere::Bytes bytes;
  qd::Method method;
};

// The real backend, noting every arrival before it is recorded. No camera is opened: the
// namespace has none, and the codes are not what this test is about.
class NotingBackend : public qd::DesktopBackend {
 public:
  explicit NotingBackend(std::vector<Arrival>& arrivals) : arrivals_(arrivals) {}
  std::unique_ptr<qd::camera::CameraFeed> start_camera() override { return nullptr; }
  std::expected<qd::ReviewState, std::string> record_received(const quillmere::Bytes& bytes,
                                                              qd::Method method,
                                                              bool protected_) override {
    arrivals_.push_back({bytes, method});
    return DesktopBackend::record_received(bytes, method, protected_);
  }

 private:
  std::vector<Arrival>& arrivals_;
};

// The link-local IPv6 address of an interface, with its scope, once the kernel has one.
std::optional<quillmere::fast::IpAddr> link_local_v6(const char* interface) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<quillmere::fast::IpAddr> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET6 || !it->ifa_name ||
        std::string(it->ifa_name) != interface)
      continue;
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
    quillmere::fast::IpAddr ip;
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &s6->sin6_addr, 16);
    ip.scope_id = s6->sin6_scope_id;
    if (ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80) found = ip;
  }
  ::freeifaddrs(list);
  return found;
}

// The real backend listening on the namespace interface's link-local IPv6 address, as a
// computer does whose only address on a network is its link-local one.
class LinkLocalBackend : public NotingBackend {
 public:
  using NotingBackend::NotingBackend;
  std::expected<qd::FastListen, std::string> listen_fast() override {
    // A new address is usable once the kernel has checked it is unique (about a second).
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (auto ip = link_local_v6("qm0")) {
        if (auto listener = quillmere::fast::bind_tcp_listener({*ip, 0})) {
          auto bound = listener->local_addr();
          if (!bound) return std::unexpected(bound.error().display());
          return qd::FastListen{std::move(*listener), *bound};
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::unexpected(std::string("no link-local IPv6 address on qm0"));
  }
};

// Runs both states' frames until `done` holds or the time is up.
bool pump(std::initializer_list<qd::QuillmereApp*> apps, const std::function<bool()>& done,
          std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    for (auto* a : apps) a->begin_frame({});
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The resolved lines of `avahi-browse -rpt _quillmere._tcp` that name an instance. A resolve
// that never finishes (a service withdrawn while it was being resolved) must not hang the test.
std::vector<std::string> browsed(const std::string& instance) {
  std::vector<std::string> out;
  FILE* p = ::popen("timeout 5 avahi-browse -rpt _quillmere._tcp 2>/dev/null", "r");
  if (!p) return out;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (line.rfind("=;", 0) == 0 && line.find(";" + instance + ";") != std::string::npos)
      out.push_back(line);
  }
  ::pclose(p);
  return out;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class WifiBetweenTwoApps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_namespace()) GTEST_SKIP() << "runs only inside the namespaces of mdns-netns.sh";
    dir_ = fs::temp_directory_path() / "qm-wifi-netns";
    fs::remove_all(dir_);
    setenv("QUILLMERE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    folder_ = dir_ / "Holiday";
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(folder_ / "notes.txt", "first day\n");
    write_file(folder_ / "raw" / "track.bin", big);
    write_file(folder_ / "raw" / "deeper" / "empty.txt", "");

    qd::Settings sa;
    sa.device_name = "Sender-A";
    a_ = std::make_unique<qd::QuillmereApp>(std::make_unique<NotingBackend>(arrivals_a_), sa,
                                            std::vector<std::string>{});
    qd::Settings sb;
    sb.device_name = "Receiver-B";
    b_ = std::make_unique<qd::QuillmereApp>(std::make_unique<NotingBackend>(arrivals_b_), sb,
                                            std::vector<std::string>{});
    ASSERT_TRUE(a_->discovery_running());
    ASSERT_TRUE(b_->discovery_running());
  }

  // A packs the folder and waits on its preflight screen.
  void pack_on_a() {
    a_->start_pack_paths({folder_}, true);
    ASSERT_TRUE(pump({a_.get()}, [&] { return a_->screen == Screen::Preflight; }))
        << a_->status.text;
  }

  fs::path dir_, folder_;
  std::vector<Arrival> arrivals_a_, arrivals_b_;
  std::unique_ptr<qd::QuillmereApp> a_, b_;
};

TEST_F(WifiBetweenTwoApps, FolderArrivesAfterAWrongPinAndBackCancelsTheNextOffer) {
  pack_on_a();
  const quillmere::Bytes pack = a_->send.pending_pack->bytes;
  a_->start_fast_send();
  ASSERT_EQ(a_->screen, Screen::FastOffer) << a_->status.text;
  const std::string pin = a_->wifi.pin;
  ASSERT_EQ(pin.size(), 4u);

  // B sees A as the nearby sender, never itself.
  b_->open_receive();
  ASSERT_TRUE(pump({a_.get(), b_.get()}, [&] { return b_->wifi.peer.has_value(); }));
  EXPECT_EQ(b_->wifi.peer->name, "Sender-A");
  EXPECT_EQ(b_->wifi.peer->address.ip.to_string(), "192.168.77.1");

  // A wrong PIN is refused on B; A keeps offering.
  b_->wifi.pin_input = pin == "0000" ? "0001" : "0000";
  b_->accept_incoming();
  EXPECT_EQ(b_->screen, Screen::FastTransfer);
  ASSERT_TRUE(pump({a_.get(), b_.get()}, [&] { return b_->screen == Screen::Receive; }));
  EXPECT_EQ(b_->status.text, "wrong PIN");
  pump(
      {a_.get(), b_.get()}, [] { return false; }, 1s);
  EXPECT_EQ(a_->screen, Screen::FastOffer);
  EXPECT_TRUE(a_->status.empty()) << a_->status.text;

  // The right PIN, typed with a space, brings the folder over.
  b_->wifi.pin_input = pin.substr(0, 2) + " " + pin.substr(2);
  b_->accept_incoming();
  ASSERT_TRUE(pump({a_.get(), b_.get()},
                   [&] { return b_->screen == Screen::Review && a_->screen == Screen::Home; }))
      << "A: " << a_->status.text << " B: " << b_->status.text;
  // A folder comes through a partial file and is unpacked from it into the history.
  EXPECT_TRUE(arrivals_b_.empty());
  EXPECT_EQ(b_->review.shown->item.hash, quillmere::to_hex(quillmere::blake3_hash(pack)));
  EXPECT_EQ(b_->review.shown->item.method, qd::Method::Fast);
  EXPECT_EQ(b_->review.shown->item.title, "Holiday");
  EXPECT_FALSE(b_->review.shown->item.sent);
  EXPECT_EQ(b_->review.shown->item.file_count, 3u);
  EXPECT_EQ(a_->status.text, "Sent on this Wi-Fi.");
  // Both apps keep their history in the same folder here, so A's list holds B's arrival too,
  // in whichever order the two were written: look for the send itself.
  const auto send = std::ranges::find_if(a_->history.items, [](const qd::RecentItem& item) {
    return item.sent && item.method == qd::Method::Fast;
  });
  ASSERT_NE(send, a_->history.items.end());
  EXPECT_EQ(send->title, "Holiday");
  EXPECT_EQ(send->hash, quillmere::to_hex(quillmere::blake3_hash(pack)));
  EXPECT_TRUE(arrivals_a_.empty());

  // The next offer is advertised with its TXT records; Back cancels it within a moment and the
  // advertisement goes away.
  pack_on_a();
  a_->start_fast_send();
  ASSERT_EQ(a_->screen, Screen::FastOffer);
  std::vector<std::string> lines;
  ASSERT_TRUE(pump({a_.get()}, [&] { return !(lines = browsed("Sender-A")).empty(); }));
  EXPECT_NE(lines[0].find("\"name=Sender-A\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"mode=offer\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(";192.168.77.1;"), std::string::npos) << lines[0];
  a_->go_back();
  EXPECT_EQ(a_->screen, Screen::Preflight);
  ASSERT_TRUE(pump(
      {a_.get()}, [&] { return !a_->status.empty(); }, 5s));
  EXPECT_EQ(a_->status.text, "Cancelled.  You can still show codes on this screen.");
  EXPECT_EQ(a_->screen, Screen::Preflight);
  EXPECT_TRUE(pump({a_.get()}, [&] { return browsed("Sender-A").empty(); }));
}

// Discovery reports a link-local address with the interface it was seen on; the receiver keeps
// that interface all the way to the connection, without which the address leads nowhere.
TEST_F(WifiBetweenTwoApps, AnOfferOnALinkLocalAddressIsFetchedThroughItsInterface) {
  a_.reset();
  qd::Settings sa;
  sa.device_name = "Sender-A";
  a_ = std::make_unique<qd::QuillmereApp>(std::make_unique<LinkLocalBackend>(arrivals_a_), sa,
                                          std::vector<std::string>{});
  pack_on_a();
  const quillmere::Bytes pack = a_->send.pending_pack->bytes;
  a_->start_fast_send();
  ASSERT_EQ(a_->screen, Screen::FastOffer) << a_->status.text;

  b_->open_receive();
  ASSERT_TRUE(pump({a_.get(), b_.get()}, [&] { return b_->wifi.peer.has_value(); }));
  EXPECT_EQ(b_->wifi.peer->name, "Sender-A");
  b_->wifi.pin_input = a_->wifi.pin;
  b_->accept_incoming();
  ASSERT_TRUE(pump({a_.get(), b_.get()},
                   [&] { return b_->screen == Screen::Review && a_->screen == Screen::Home; }))
      << "A: " << a_->status.text << " B: " << b_->status.text;
  EXPECT_EQ(b_->review.shown->item.hash, quillmere::to_hex(quillmere::blake3_hash(pack)));
}

}  // namespace
