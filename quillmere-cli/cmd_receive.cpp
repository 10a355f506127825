// receive: fetch a pack from a sender on the local network, then unpack it or keep its bytes.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/pack.hpp"

namespace quillmere::cli {

int cmd_receive(const Args& args) {
  std::optional<std::string_view> ticket, peer, pin, dir, out;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) return usage(kReceiveUsage);
    std::optional<std::string_view>* slot = scan.is("--ticket") ? &ticket
                                            : scan.is("--peer") ? &peer
                                            : scan.is("--pin")  ? &pin
                                            : scan.is("-d")     ? &dir
                                            : scan.is("-o")     ? &out
                                                                : nullptr;
    if (!slot || slot->has_value()) return usage(kReceiveUsage);
    *slot = scan.value();
    if (!*slot) return usage(kReceiveUsage);
  }
  if (ticket.has_value() == (peer.has_value() || pin.has_value())) return usage(kReceiveUsage);
  if (!ticket && !(peer && pin)) return usage(kReceiveUsage);
  if (dir && out) return usage(kReceiveUsage);

  fast::SocketAddr addr;
  std::string pin_text;
  if (ticket) {
    auto t = fast::parse_ticket(*ticket);
    if (!t) return report(t.error());
    addr = t->address;
    pin_text = t->pin;
    std::fprintf(stderr, "Receiving from %s at %s\n", t->name.c_str(), addr.to_string().c_str());
  } else {
    auto a = fast::SocketAddr::parse(*peer);
    if (!a) return report("not an address: " + std::string(*peer) + " (IP:PORT or [IPv6]:PORT)");
    addr = *a;
    pin_text = std::string(*pin);
  }

  ProgressBar bar("Receiving");
  auto got = fast::fetch_pack(
      addr, pin_text, [&](std::uint64_t done, std::uint64_t total) { bar.update(done, total); });
  bar.finish();
  if (!got) return report(got.error());

  if (out) {
    if (auto st = write_output(*out, *got); !st) return report(st.error());
    std::fprintf(stderr, "Received %zu bytes into %.*s\n", got->size(),
                 static_cast<int>(out->size()), out->data());
    return 0;
  }
  const std::filesystem::path dest(dir ? std::string(*dir) : std::string("."));
  auto manifest = unpack_to(*got, dest);
  if (!manifest) return report(manifest.error());
  const std::size_t n = manifest->entries.size();
  std::fprintf(stderr, "Received %zu %s into %s\n", n, n == 1 ? "file" : "files", dest.c_str());
  return 0;
}

}  // namespace quillmere::cli
