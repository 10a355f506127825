/*
 * Writes and reads the connection ticket, five bar-separated fields (tag, name, address, port,
 * PIN), and draws it as a QR matrix. parse_ticket checks every field before filling the Ticket,
 * and accepts only addresses that is_allowed_bind_ip allows. generate_pin draws a four-digit PIN
 * from the OS random source. pick_bind_addr collects the machine's interface addresses and picks
 * one to listen on by rank, falling back to IPv4 loopback.
 */
#include "quillmere/fast/ticket.hpp"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "quillmere/fast/wire.hpp"
#include "quillmere/random.hpp"

namespace quillmere::fast {

namespace {

Error fast_error(const char* text) {
  return err::Fast{text};
}

// Empty fields are kept: "a||b" gives "a", "", "b". For the last field bar is npos, and substr
// clamps the huge length to the end of the text.
std::vector<std::string_view> split_bars(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto bar = text.find('|', start);
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

// Digits with one optional leading "+", in 0..65535.
bool parse_port(std::string_view s, std::uint16_t& out) {
  // "+8080" gives 8080 and leading zeros are accepted; "" and "+" fail. The check after each digit
  // stops at 65536, long before v could overflow.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Lower ranks are preferred: 0 for IPv4 10/8, 172.16/12 and 192.168/16; 1 for IPv6 fc00::/7; 2 for
// IPv4 169.254/16; 3 for IPv6 fe80::/10; 4 for anything else. For 172.31.x.x, b[1] & 0xF0 is 16,
// so it ranks 0; 172.32.x.x does not.
int bind_rank(const IpAddr& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) {
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168))
      return 0;
    if (b[0] == 169 && b[1] == 254) return 2;
    return 4;
  }
  if ((b[0] & 0xFE) == 0xFC) return 1;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return 3;
  return 4;
}

}  // namespace

// The address alone, without the interface it is reached through on the sender's side.
std::string Ticket::text() const {
  // A bar inside name gives parse_ticket six fields, and the ticket is refused.
  return fmt::format("{}|{}|{}|{}|{}", kTicketTag, name, address.ip.to_string(), address.port, pin);
}

Result<QrMatrix> Ticket::qr_matrix() const {
  const std::string t = text();
  std::uint8_t version = 15;
  // The smallest version from 3 to 12 whose byte capacity at level M holds the text wins; a longer
  // text gets version 15, with no capacity check here.
  for (std::uint8_t v = 3; v <= 12; ++v) {
    auto cap = qr_byte_capacity(v, QrEcc::M);
    if (cap && *cap >= t.size()) {
      version = v;
      break;
    }
  }
  return encode_qr_matrix(as_bytes(t), version, QrEcc::M);
}

Result<Ticket> parse_ticket(std::string_view text) {
  auto parts = split_bars(text);
  if (parts.size() != 5 || parts[0] != kTicketTag) return fail(fast_error("invalid ticket"));
  Ticket t;
  if (!parse_port(parts[3], t.address.port)) return fail(fast_error("invalid ticket port"));
  // A zone after a link-local address names an interface of the sender, which means nothing
  // here: it is read past, and the receiving side finds its own way (TcpStream::connect).
  const auto [bare, zone] = split_zone(parts[2]);
  auto ip = IpAddr::parse(bare);
  if (!ip || (bare.size() != parts[2].size() && (zone.empty() || !ip->is_link_local_v6())))
    return fail(fast_error("invalid ticket ip"));
  if (!is_allowed_bind_ip(*ip)) return fail(fast_error("ticket ip is not local"));
  if (!valid_pin(parts[4])) return fail(fast_error("invalid ticket pin"));
  // The fields are stored only after every check has passed.
  t.name = std::string(parts[1]);
  t.address.ip = *ip;
  t.pin = std::string(parts[4]);
  return t;
}

Result<std::string> generate_pin() {
  std::uint32_t v = 0;
  // The value is in 0..9999, and {:04d} pads it: 7 becomes "0007".
  if (!os_random_below(10000, v)) return fail(fast_error("random source"));
  return fmt::format("{:04d}", v);
}

Result<SocketAddr> pick_bind_addr_from(std::span<const IpAddr> candidates, std::uint16_t port) {
  std::vector<IpAddr> allowed;
  for (const auto& ip : candidates)
    if (is_allowed_bind_ip(ip)) allowed.push_back(ip);
  // stable_sort keeps the interfaces' own order within a rank.
  std::stable_sort(allowed.begin(), allowed.end(),
                   [](const IpAddr& a, const IpAddr& b) { return bind_rank(a) < bind_rank(b); });
  // With no allowed address the listener falls back to IPv4 loopback, which is still checked.
  SocketAddr addr{allowed.empty() ? IpAddr::loopback_v4() : allowed.front(), port};
  if (auto st = check_bind_addr(addr); !st) return fail(st.error());
  return addr;
}

Result<SocketAddr> pick_bind_addr(std::uint16_t port) {
  std::vector<IpAddr> found;
  ifaddrs* list = nullptr;
  // If getifaddrs fails, found stays empty and the loopback fallback is taken.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr) continue;
      IpAddr ip;
      if (it->ifa_addr->sa_family == AF_INET) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
      } else if (it->ifa_addr->sa_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &s6->sin6_addr, 16);
        ip.scope_id = s6->sin6_scope_id;  // link-local addresses need their interface to bind
      } else {
        // Entries of any other address family are skipped.
        continue;
      }
      found.push_back(ip);
    }
    ::freeifaddrs(list);
  }
  return pick_bind_addr_from(found, port);
}

}  // namespace quillmere::fast
