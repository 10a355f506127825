// receive: fetch a pack from a sender on the local network, keep it safely on disk, then unpack
// it or leave its bytes where -o says.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "received.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

Result<Bytes> fetch(const fast::SocketAddr& addr, const std::string& pin,
                    const fast::StoreReceived& store) {
  ProgressBar bar("Receiving");
  auto got = fast::fetch_pack(
      addr, pin, [&](std::uint64_t done, std::uint64_t total) { bar.update(done, total); }, store);
  bar.finish();
  return got;
}

// -o PACKFILE: the bytes go there, and nowhere else.
int receive_to_file(const fast::SocketAddr& addr, const std::string& pin, std::string_view out) {
  auto file = PackOutput::open(out);
  if (!file) return report(file.error());
  auto got = fetch(addr, pin, [&](ByteView pack) { return file->store(pack); });
  if (!got) return report(got.error());
  std::fprintf(stderr, "Received %zu bytes into %s\n", got->size(), printable(out).c_str());
  report_fingerprint(*got);
  return 0;
}

// -d DIR: the pack is kept in DIR before the receipt, unpacked, and removed once unpacked. What
// cannot be unpacked stays there, and the message says how to unpack it.
int receive_into(const fast::SocketAddr& addr, const std::string& pin, const fs::path& dest) {
  if (auto ok = check_destination(dest); !ok) return report(ok.error());
  std::optional<fs::path> kept;
  std::string fingerprint;
  auto got = fetch(addr, pin, [&](ByteView pack) -> Status {
    fingerprint = pack_fingerprint(pack);
    const std::string name =
        "quillmere-received-" + fingerprint.substr(0, 16) + (is_sealed(pack) ? ".sealed" : ".qmpk");
    auto path = keep_pack_file(dest, name, pack);
    if (!path) return fail(path.error());
    kept = std::move(*path);
    return {};
  });
  if (!got) return report(got.error());
  const std::string where = printable(lossy_utf8(kept->native()));
  if (is_sealed(*got)) {
    std::fprintf(stderr,
                 "Received password-protected content, kept in %s; open it with: quillmere-cli "
                 "unseal %s -o PACK\n",
                 where.c_str(), where.c_str());
    return 0;
  }
  auto unpacked = unpack_into(*got, dest);
  if (!unpacked) {
    report(unpacked.error());
    return report("the received pack is kept in " + where +
                  "; unpack it with: quillmere-cli unpack " + where + " -d FOLDER");
  }
  std::error_code ec;
  fs::remove(*kept, ec);
  report_renamed(*unpacked);
  const std::size_t n = unpacked->manifest.entries.size();
  std::fprintf(stderr, "Received %zu %s into %s\nFingerprint: %s\n", n, n == 1 ? "file" : "files",
               printable(lossy_utf8(dest.native())).c_str(),
               short_fingerprint(fingerprint).c_str());
  return 0;
}

}  // namespace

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
    std::fprintf(stderr, "Receiving from %s at %s\n", printable(t->name).c_str(),
                 addr.to_string().c_str());
  } else {
    auto a = fast::SocketAddr::parse(*peer);
    if (!a) return report("not an address: " + std::string(*peer) + " (IP:PORT or [IPv6]:PORT)");
    addr = *a;
    pin_text = std::string(*pin);
  }
  if (out) return receive_to_file(addr, pin_text, *out);
  return receive_into(addr, pin_text, fs::path(dir ? std::string(*dir) : std::string(".")));
}

}  // namespace quillmere::cli
