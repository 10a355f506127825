// The peer list fed with made-up announcements and a made-up clock, and the pairing ticket's
// QR code picture read back with the code reader.

#include "fast/mdns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fast/pairing.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::desktop::fast {
namespace {

using namespace std::chrono_literals;

// A fixed start one hour past the clock's zero. Every test measures time as offsets from it, so no
// result depends on the real clock.
const Clock::time_point t0 = Clock::time_point{} + 1h;

// The text is assumed to parse; callers pass only literal addresses.
IpAddr ip(const char* text) {
  return *IpAddr::parse(text);
}
SocketAddr at(const char* text, std::uint16_t port) {
  return {ip(text), port};
}

// Builds an announcement the way the browser reports one: the full instance name, the port, the
// resolved addresses and the TXT pairs in their given order.
ResolvedService service(std::string full_name, std::uint16_t port, std::vector<IpAddr> addresses,
                        std::vector<std::pair<std::string, std::string>> txt = {}) {
  return {std::move(full_name), port, std::move(addresses), std::move(txt)};
}

TEST(PeerList, OneAnnouncementGivesOnePeerPerLocalAddress) {
  struct Case {
    const char* what;
    ResolvedService announced;
    std::vector<SeenPeer> expected;
  };
  const std::vector<Case> cases = {
      {"TXT name and mode",
       service("Linux-Quillmere-AB3._quillmere._tcp.local.", 50123, {ip("192.168.1.20")},
               {{"name", "Studio"}, {"mode", "offer"}}),
       {{{"Studio", at("192.168.1.20", 50123)}, "offer", t0}}},
      {"no TXT: the instance name and recv",
       service("Desk._quillmere._tcp.local.", 4242, {ip("10.0.0.7")}),
       {{{"Desk", at("10.0.0.7", 4242)}, "recv", t0}}},
      {"a name without a dot is taken whole",
       service("Desk", 1, {ip("10.0.0.7")}),
       {{{"Desk", at("10.0.0.7", 1)}, "recv", t0}}},
      {"TXT keys ignore case and the first occurrence counts",
       service("Desk._quillmere._tcp.local.", 7, {ip("10.0.0.7")},
               {{"Name", "Studio"}, {"name", "Other"}, {"MODE", "offer"}}),
       {{{"Studio", at("10.0.0.7", 7)}, "offer", t0}}},
      {"the public address is ignored",
       service("Studio._quillmere._tcp.local.", 50123,
               {ip("192.168.1.20"), ip("8.8.8.8"), ip("fe80::1")}, {{"name", "Studio"}}),
       {{{"Studio", at("192.168.1.20", 50123)}, "recv", t0},
        {{"Studio", at("fe80::1", 50123)}, "recv", t0}}},
      {"only public addresses give nothing",
       service("Far._quillmere._tcp.local.", 80, {ip("8.8.8.8"), ip("2001:db8::1")}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, so no case sees another case's peers.
    PeerList list;
    list.ingest(c.announced, t0);
    EXPECT_EQ(list.peers(t0), c.expected);
  }
}

TEST(PeerList, LaterAnnouncementUpdatesTheSameAddressInPlace) {
  PeerList list;
  list.ingest(service("A._quillmere._tcp.local.", 50123, {ip("192.168.1.20")},
                      {{"name", "Studio"}, {"mode", "offer"}}),
              t0);
  list.ingest(service("B._quillmere._tcp.local.", 9, {ip("192.168.1.21")}), t0 + 1s);
  // Same address and port, new name and no mode: updated, and it keeps its place.
  list.ingest(service("A._quillmere._tcp.local.", 50123, {ip("192.168.1.20")}, {{"name", "Attic"}}),
              t0 + 5s);
  // Another port at the same IP is another endpoint.
  list.ingest(service("A._quillmere._tcp.local.", 50124, {ip("192.168.1.20")}), t0 + 6s);

  // The order is the order in which each endpoint was first seen, not the order of last refresh.
  const std::vector<SeenPeer> expected = {
      {{"Attic", at("192.168.1.20", 50123)}, "recv", t0 + 5s},
      {{"B", at("192.168.1.21", 9)}, "recv", t0 + 1s},
      {{"A", at("192.168.1.20", 50124)}, "recv", t0 + 6s},
  };
  EXPECT_EQ(list.peers(t0 + 6s), expected);
}

TEST(PeerList, PeersExpireThirtyWholeSecondsAfterTheirLastAnnouncement) {
  struct Case {
    Clock::duration age;
    bool kept;
  };
  // The cut is at an age of 30 s or more: 29.9 s is kept and 30 s exactly is dropped.
  for (const auto& c :
       std::vector<Case>{{0s, true}, {29s, true}, {29900ms, true}, {30s, false}, {31s, false}}) {
    SCOPED_TRACE(std::chrono::duration<double>(c.age).count());
    PeerList list;
    list.ingest(service("Desk._quillmere._tcp.local.", 1, {ip("10.0.0.7")}), t0);
    EXPECT_EQ(list.peers(t0 + c.age).size(), c.kept ? 1u : 0u);
    // Expiry removes the peer for good: an earlier clock does not bring it back.
    EXPECT_EQ(list.peers(t0).size(), c.kept ? 1u : 0u);
  }

  // A refresh restarts the count.
  PeerList list;
  list.ingest(service("Desk._quillmere._tcp.local.", 1, {ip("10.0.0.7")}), t0);
  // After the refresh at 20 s, the check at 45 s is 25 s later and the peer is kept. The check at
  // 50 s is 30 s later and the peer is dropped.
  list.ingest(service("Desk._quillmere._tcp.local.", 1, {ip("10.0.0.7")}), t0 + 20s);
  EXPECT_EQ(list.peers(t0 + 45s).size(), 1u);
  EXPECT_TRUE(list.peers(t0 + 50s).empty());
}

TEST(PeerList, RemovalDropsEveryNameInsideTheRemovedFullNameAndEmptyNames) {
  PeerList list;
  std::uint16_t port = 1;
  // Each name gets its own port, so each one is a separate endpoint. The instance "x" has no dot,
  // so the names come from TXT.
  for (const char* name : {"Desk", "De", "local", "", "Studio", "Desk2"}) {
    list.ingest(service("x", port++, {ip("10.0.0.7")}, {{"name", name}}), t0);
  }
  // The cut drops each peer whose name occurs inside "Desk._quillmere._tcp.local.". That takes
  // "Desk", "De", "local" and the empty name, while "Studio" and "Desk2" survive.
  list.remove(full_service_name("Desk"));
  std::vector<std::string> left;
  for (const auto& p : list.peers(t0)) left.push_back(p.peer.name);
  EXPECT_EQ(left, (std::vector<std::string>{"Studio", "Desk2"}));
}

TEST(PeerList, FullServiceName) {
  EXPECT_EQ(full_service_name("Linux-Quillmere-AB3"), "Linux-Quillmere-AB3._quillmere._tcp.local.");
}

TEST(Ticket, PictureHasEightPixelModulesAQuietZoneAndReadsBack) {
  const Ticket too_long{std::string(500, 'n'), at("192.168.1.20", 50123), "0042"};
  // A 500-character name makes ticket_image fail instead of returning a picture.
  EXPECT_FALSE(ticket_image(too_long));

  const Ticket t{"Linux-Quillmere-AB3", at("192.168.77.1", 50123), "0007"};
  // The ticket text is "QMTK1" followed by the name, IP, port and PIN, joined by "|".
  EXPECT_EQ(t.text(), "QMTK1|Linux-Quillmere-AB3|192.168.77.1|50123|0007");
  auto m = t.qr_matrix();
  ASSERT_TRUE(m);
  auto img = ticket_image(t);
  ASSERT_TRUE(img) << img.error().display();
  // The side is the matrix width plus a four-module quiet zone on each side, times
  // kTicketModulePx. For example, a 25-module matrix gives 33 modules a side.
  const std::uint32_t side = (m->width + 8) * kTicketModulePx;
  ASSERT_EQ(img->width, side);
  ASSERT_EQ(img->height, side);
  ASSERT_EQ(img->pixels.size(), std::size_t{side} * side * 4);

  std::vector<std::uint8_t> luma(std::size_t{side} * side);
  // Only the first byte of each four-byte pixel is kept as brightness. The checks below expect
  // every pixel to be 0 or 255.
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = img->pixels[i * 4];
  auto px = [&](std::uint32_t x, std::uint32_t y) { return luma[std::size_t{y} * side + x]; };
  // Quiet zone: the outer 4 modules are white all round.
  for (std::uint32_t i = 0; i < side; ++i) {
    for (std::uint32_t q = 0; q < 4 * kTicketModulePx; ++q) {
      ASSERT_EQ(px(i, q), 255);
      ASSERT_EQ(px(q, i), 255);
      ASSERT_EQ(px(i, side - 1 - q), 255);
      ASSERT_EQ(px(side - 1 - q, i), 255);
    }
  }
  // Every module is an 8 x 8 block of its colour.
  for (std::uint32_t y = 0; y < m->width; ++y) {
    for (std::uint32_t x = 0; x < m->width; ++x) {
      const std::uint8_t want = m->dark(x, y) ? 0 : 255;
      // Module (x, y) starts four modules in, past the quiet zone. Checking its first and last
      // pixels covers both corners of the block.
      const std::uint32_t x0 = (x + 4) * kTicketModulePx, y0 = (y + 4) * kTicketModulePx;
      ASSERT_EQ(px(x0, y0), want);
      ASSERT_EQ(px(x0 + kTicketModulePx - 1, y0 + kTicketModulePx - 1), want);
    }
  }

  // Decoding the drawn picture must give exactly one code, and its payload must parse back into
  // the same name, address and PIN.
  auto read = decode_packed_luma(luma, side, side, 1, 1, false);
  ASSERT_EQ(read.size(), 1u);
  auto parsed = parse_ticket(as_chars(read[0]));
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->name, t.name);
  EXPECT_EQ(parsed->address, t.address);
  EXPECT_EQ(parsed->pin, t.pin);
}

}  // namespace
}  // namespace quillmere::desktop::fast
