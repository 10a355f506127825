/*
 * Checks the Wi-Fi transfer ticket. Ticket::text writes a pipe-separated QMTK1 line holding the
 * name, IP, port and four-digit PIN, and parse_ticket reads it back or reports the first check
 * that fails. qr_matrix picks the smallest QR version that can hold the text. The file also checks
 * SocketAddr parsing with and without a port, zone handling on link-local addresses,
 * generate_pin's output and pick_bind_addr_from's ranking of interface addresses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "quillmere/fast/ticket.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {
// Dereferences the parse result without checking it, so callers pass only literals that
// IpAddr::parse accepts; the zoned "fe80::1%lo" below is one of them.
SocketAddr at(const char* ip, std::uint16_t port) {
  return SocketAddr{*IpAddr::parse(ip), port};
}
}  // namespace

TEST(FastTicket, PayloadRoundTripsThroughTheParser) {
  const Ticket ticket{"Linux-Desk", at("192.168.1.20", 50123), "0042"};
  const std::string text = ticket.text();
  // The text is five fields joined by '|' (tag, name, IP, decimal port, PIN) with no padding or
  // escaping.
  EXPECT_EQ(text, "QMTK1|Linux-Desk|192.168.1.20|50123|0042");
  // The second text differs only by one '+' before the port, which the ticket parser accepts (a
  // doubled "++80" is refused in the next test), so both texts must give the same ticket.
  for (std::string_view t :
       {std::string_view(text), std::string_view("QMTK1|Linux-Desk|192.168.1.20|+50123|0042")}) {
    auto p = parse_ticket(t);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->name, "Linux-Desk");
    EXPECT_EQ(p->address.ip.to_string(), "192.168.1.20");
    EXPECT_EQ(p->address.port, 50123);
    EXPECT_EQ(p->pin, "0042");
    // Equality covers all three fields, while peer() keeps only the name and the address and drops
    // the PIN.
    EXPECT_EQ(*p, ticket);
    EXPECT_EQ(p->peer(), (Peer{"Linux-Desk", at("192.168.1.20", 50123)}));
  }
  // An empty name and port 0 are still written as fields, and the IPv6 address goes in without
  // brackets, because '|' rather than ':' separates the fields.
  const Ticket v6_ticket{"", at("fe80::1", 0), "9999"};
  EXPECT_EQ(v6_ticket.text(), "QMTK1||fe80::1|0|9999");
  auto v6 = parse_ticket(v6_ticket.text());
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->name, "");
  EXPECT_EQ(v6->address.ip.to_string(), "fe80::1");
  EXPECT_EQ(v6->address.port, 0);

  // A sender listening on a link-local address knows its interface; the ticket does not carry
  // it (it means nothing to the receiver, and older receivers refuse a zone). One that does
  // anyway is read past it.
  const Ticket scoped{"Desk", at("fe80::1%lo", 5000), "1234"};
  EXPECT_EQ(scoped.text(), "QMTK1|Desk|fe80::1|5000|1234");
  // The zone is never looked up: an interface name, a name this host may not have and a bare index
  // are all accepted and then dropped, so writing the ticket again gives the zoneless text.
  for (const char* zone : {"en0", "lo", "7"}) {
    auto zoned = parse_ticket(std::string("QMTK1|Mac|fe80::1%") + zone + "|5000|0042");
    ASSERT_TRUE(zoned) << zone << ": " << zoned.error().display();
    EXPECT_EQ(zoned->address, at("fe80::1", 5000)) << zone;
    EXPECT_EQ(zoned->text(), "QMTK1|Mac|fe80::1|5000|0042");
  }
}

// The cases show the order of the checks: tag and field count, then port, then IP syntax, then
// locality, then PIN. A public IP with a bad PIN reports locality, and a bad IP with a bad port
// reports the port.
TEST(FastTicket, ParserChecksInOrder) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"QMTK2|Desk|192.168.1.2|5000|1234", "invalid ticket"},
      {"QMTK1|Desk|192.168.1.2|5000", "invalid ticket"},
      {"QMTK1|Desk|192.168.1.2|5000|1234|x", "invalid ticket"},
      {"QMTK1|De|sk|192.168.1.2|5000|1234", "invalid ticket"},
      {"qmtk1|Desk|192.168.1.2|5000|1234", "invalid ticket"},
      {"", "invalid ticket"},
      {"QMTK1|Desk|192.168.1.2|65536|1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2|-1|1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2|+|1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2||1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2| 80|1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2|++80|1234", "invalid ticket port"},
      {"QMTK1|Desk|192.168.1.2|99999999999999999999|1234", "invalid ticket port"},
      {"QMTK1|Desk|999.1.1.1|80x|1234", "invalid ticket port"},  // the port is judged first
      {"QMTK1|Desk|999.1.1.1|80|1234", "invalid ticket ip"},
      {"QMTK1|Desk|[::1]|80|1234", "invalid ticket ip"},
      {"QMTK1|Desk|192.168.1.2%lo|80|1234", "invalid ticket ip"},
      {"QMTK1|Desk|fd00::1%eth0|80|1234", "invalid ticket ip"},  // only link-local has a zone
      {"QMTK1|Desk|fe80::1%|80|1234", "invalid ticket ip"},
      {"QMTK1|Desk|8.8.8.8|80|1234", "ticket ip is not local"},
      {"QMTK1|Desk|8.8.8.8|80|42", "ticket ip is not local"},
      {"QMTK1|Desk|192.168.1.2|80|42", "invalid ticket pin"},
      {"QMTK1|Desk|192.168.1.2|80|12a4", "invalid ticket pin"},
  };
  auto with_nul = parse_ticket(std::string_view("QMTK1|Desk|10.0.0.1\0junk|80|1234", 32));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().display(), "fast: invalid ticket ip");
  for (const auto& c : cases) {
    auto p = parse_ticket(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().display(), std::string("fast: ") + c.error) << c.text;
  }
  // 65535 is the largest port accepted, one below the refused 65536 case.
  auto max_port = parse_ticket("QMTK1|Desk|10.0.0.1|65535|0000");
  ASSERT_TRUE(max_port);
  EXPECT_EQ(max_port->address.port, 65535);
}

TEST(FastTicket, CodeVersionIsTheSmallestFromThreeThatHoldsTheText) {
  struct Case {
    std::size_t length;
    std::uint8_t version;
  };
  // Byte capacities at level M: v3 42, v4 62, v12 287, v15 412.
  for (const auto& c :
       std::vector<Case>{{30, 3}, {42, 3}, {43, 4}, {62, 4}, {287, 12}, {288, 15}, {412, 15}}) {
    SCOPED_TRACE(c.length);
    Ticket t{"", at("192.168.1.20", 50123), "0042"};
    t.name.assign(c.length - t.text().size(), 'n');
    ASSERT_EQ(t.text().size(), c.length);
    auto m = t.qr_matrix();
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->version, c.version);
    // The error-correction level stays at M for every length; only the version grows.
    EXPECT_EQ(m->ecc, QrEcc::M);
  }
  // A 500-byte name makes a 530-byte text, beyond the largest capacity listed above, so no matrix
  // is built.
  const Ticket too_long{std::string(500, 'n'), at("192.168.1.20", 50123), "0042"};
  EXPECT_FALSE(too_long.qr_matrix());
}

// parse requires a port, while parse_port_optional fills in 0 when there is none; an IPv6 address
// needs brackets to carry a port, and the IPv6 results here come back bracketed.
TEST(SocketAddr, ParsesAddressesWithAndWithoutAPort) {
  struct Case {
    const char* text;
    const char* full;      // parse: nullptr when refused
    const char* optional;  // parse_port_optional: nullptr when refused
  } cases[] = {
      {"192.168.1.20:50123", "192.168.1.20:50123", "192.168.1.20:50123"},
      {"[fe80::1]:80", "[fe80::1]:80", "[fe80::1]:80"},
      {"[::1]:0", "[::1]:0", "[::1]:0"},
      {"127.0.0.1:65535", "127.0.0.1:65535", "127.0.0.1:65535"},
      {"127.0.0.1", nullptr, "127.0.0.1:0"},
      {"[::1]", nullptr, "[::1]:0"},
      {"::1", nullptr, "[::1]:0"},
      {"fe80::1:80", nullptr, "[fe80::1:80]:0"},  // bare IPv6 is all address
      {"127.0.0.1:65536", nullptr, nullptr},
      {"127.0.0.1:", nullptr, nullptr},
      {"127.0.0.1:+80", nullptr, nullptr},
      {"127.0.0.1:80x", nullptr, nullptr},
      {"[::1]80", nullptr, nullptr},
      {"[::1", nullptr, nullptr},
      {"[]", nullptr, nullptr},
      {"localhost:80", nullptr, nullptr},
      {"999.1.1.1:80", nullptr, nullptr},
      // A link-local address may name its interface here, by name or index.
      {"[fe80::1%lo]:80", "[fe80::1%lo]:80", "[fe80::1%lo]:80"},
      {"[fe80::1%1]:80", "[fe80::1%lo]:80", "[fe80::1%lo]:80"},
      {"fe80::1%lo", nullptr, "[fe80::1%lo]:0"},
      {"[fe80::1%no-such-if]:80", nullptr, nullptr},
      {"[fe80::1%]:80", nullptr, nullptr},
      {"[fd00::1%lo]:80", nullptr, nullptr},
      {"127.0.0.1%lo", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  // Turns a refusal into the word "refused", so both outcomes compare as strings against the
  // table.
  auto shown = [](const std::optional<SocketAddr>& a) {
    return a ? a->to_string() : std::string("refused");
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(SocketAddr::parse(c.text)), c.full ? c.full : "refused") << c.text;
    EXPECT_EQ(shown(SocketAddr::parse_port_optional(c.text)), c.optional ? c.optional : "refused")
        << c.text;
  }
  // The length of 13 keeps the NUL between the address and ":80", and that NUL must cause a
  // refusal.
  EXPECT_FALSE(SocketAddr::parse(std::string_view("127.0.0.1\0:80", 13)));
}

TEST(FastTicket, GeneratedPinsAreFourDigitsAndSpread) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto pin = generate_pin();
    ASSERT_TRUE(pin);
    ASSERT_EQ(pin->size(), 4u);
    // Every character must be a decimal digit.
    for (char c : *pin) ASSERT_TRUE(c >= '0' && c <= '9') << *pin;
    seen.insert(*pin);
  }
  // 2000 draws from 10,000 values: about 1,813 distinct expected; a stuck or narrow generator
  // falls far below.
  EXPECT_GT(seen.size(), 1600u);
  // With 2000 uniform draws, the chance that no PIN starts with '0' is 0.9^2000, which is
  // effectively nil, so this check does not fail by luck.
  EXPECT_LT(*seen.begin(), std::string("1000"));  // leading zeros are kept
}

TEST(FastTicket, BindAddressRanking) {
  auto ips = [](std::initializer_list<const char*> list) {
    std::vector<IpAddr> out;
    for (auto s : list) out.push_back(*IpAddr::parse(s));
    return out;
  };
  struct Case {
    std::vector<IpAddr> interfaces;
    const char* expected;
  } cases[] = {
      {ips({"127.0.0.1", "169.254.3.4", "fd12::1", "192.168.0.5"}), "192.168.0.5"},
      {ips({"127.0.0.1", "::1", "fe80::2", "169.254.3.4"}), "169.254.3.4"},
      {ips({"fe80::2", "fd12::1", "169.254.3.4"}), "fd12::1"},
      {ips({"8.8.8.8", "fe80::2", "::1"}), "fe80::2"},
      {ips({"10.0.0.9", "192.168.0.5"}), "10.0.0.9"},  // equal ranks keep the system's order
      {ips({"::1", "127.0.0.1"}), "::1"},
      {ips({"8.8.8.8", "2001:db8::1"}), "127.0.0.1"},
      {{}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto a = pick_bind_addr_from(c.interfaces, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ip.to_string(), c.expected);
    // The requested port, here 0, is carried into the chosen address unchanged.
    EXPECT_EQ(a->port, 0);
  }
  // This reads the host's real interfaces, so the test can only check that the pick is allowed and
  // keeps the port, not which address wins.
  auto live = pick_bind_addr(4321);
  ASSERT_TRUE(live);
  EXPECT_TRUE(is_allowed_bind_ip(live->ip));
  EXPECT_EQ(live->port, 4321);
}
