// receive: fetch a pack from a sender on the local network straight to disk (a partial file that
// a later receive of the same offer goes on from), keep it safely, then unpack it from there or
// leave its bytes where -o says.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/format.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "received.hpp"
#include "trust_setup.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

// Test hook: QUILLMERE_TEST_KILL_AFTER=N kills this process (SIGKILL) once N bytes are held, so
// that tests can cut a receive off at a known point as a crash or a power cut would.
std::uint64_t kill_after() {
  const char* v = std::getenv("QUILLMERE_TEST_KILL_AFTER");
  return v ? std::strtoull(v, nullptr, 10) : 0;
}

// Fetches into a partial file in `partial_dir`, with the progress of the transfer and of the
// sender's reading; `store` runs before the receipt goes.
Result<fast::FetchedFile> fetch(
    const fast::SocketAddr& addr, const std::string& pin, const fs::path& partial_dir,
    std::function<Result<fs::path>(const fs::path&, const Digest&)> store, TrustSetup& trust) {
  fast::remove_stale_partials(partial_dir, fs::file_time_type::clock::now());
  ProgressBar waiting("Waiting for the sender to read its files");
  ProgressBar bar("Receiving");
  const std::uint64_t stop = kill_after();
  fast::FileFetch o;
  o.partial_dir = partial_dir;
  o.waiting = [&](std::uint64_t read, std::uint64_t total) { waiting.update(read, total); };
  o.resuming = [&](std::uint64_t held, std::uint64_t total) {
    waiting.finish();
    std::fprintf(stderr, "Resuming: %s of %s already here\n", format_bytes(held).c_str(),
                 format_bytes(total).c_str());
  };
  o.progress = [&](std::uint64_t done, std::uint64_t total) {
    waiting.finish();
    bar.update(done, total);
    if (stop != 0 && done >= stop) ::raise(SIGKILL);
  };
  o.store = store;
  o.trust = trust.context ? &*trust.context : nullptr;
  auto got = fast::fetch_pack_file(addr, pin, o);
  waiting.finish();
  bar.finish();
  print_after(trust);
  return got;
}

// The first bytes of a file, enough to tell sealed bytes (is_sealed wants a whole header).
bool file_is_sealed(const fs::path& path) {
  std::uint8_t head[kSealOverhead] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && is_sealed(ByteView(head, sizeof head));
}

// -o PACKFILE: the bytes go there (the partial file beside it is renamed into place), and
// nowhere else. "-" copies them to standard output.
int receive_to_file(const fast::SocketAddr& addr, const std::string& pin, std::string_view out,
                    TrustSetup& trust) {
  auto place = check_output_place(out);
  if (!place) return report(place.error());
  auto got = fetch(
      addr, pin, *place,
      [&](const fs::path& partial, const Digest&) { return store_output(partial, out); }, trust);
  if (!got) return report_trust_error(got.error());
  std::fprintf(stderr, "Received %s bytes into %s\n", std::to_string(got->size).c_str(),
               printable(out).c_str());
  if (!file_is_sealed(got->path) || out == "-")
    std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(to_hex(got->digest)).c_str());
  if (out == "-") ::unlink(got->path.c_str());
  return 0;
}

// -d DIR: the pack arrives in a partial file in DIR, is renamed to a visible name before the
// receipt, unpacked from there in bounded memory, and removed once unpacked. What cannot be
// unpacked stays there, and the message says how to unpack it.
int receive_into(const fast::SocketAddr& addr, const std::string& pin, const fs::path& dest,
                 TrustSetup& trust) {
  if (auto ok = check_destination(dest); !ok) return report(ok.error());
  std::string fingerprint;
  bool sealed = false;
  auto got = fetch(
      addr, pin, dest,
      [&](const fs::path& partial, const Digest& digest) {
        // The fingerprint of a pack is the digest of its bytes, which the offer carries.
        sealed = file_is_sealed(partial);
        return keep_received_file(partial, "quillmere-received-" + to_hex(digest).substr(0, 16) +
                                               (sealed ? ".sealed" : ".qmpk"));
      },
      trust);
  if (!got) return report_trust_error(got.error());
  fingerprint = to_hex(got->digest);
  const fs::path& kept = got->path;
  const std::string where = printable(lossy_utf8(kept.native()));
  if (sealed) {
    std::fprintf(stderr,
                 "Received password-protected content, kept in %s; open it with: quillmere-cli "
                 "unseal %s -o PACK\n",
                 where.c_str(), where.c_str());
    return 0;
  }
  // Checked, then written: two passes over the pack, one bar.
  ProgressBar unpacking("Unpacking");
  auto unpacked = unpack_file(kept, dest, {}, [&](std::uint64_t done, std::uint64_t total) {
    if (total >= kUnpackBarFrom) unpacking.update(done, total);
  });
  unpacking.finish();
  if (!unpacked) {
    report(unpacked.error());
    return report("the received pack is kept in " + where +
                  "; unpack it with: quillmere-cli unpack " + where + " -d FOLDER");
  }
  std::error_code ec;
  fs::remove(kept, ec);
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
  bool remember = false, trusted = false;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) return usage(kReceiveUsage);
    if (scan.is("--remember") && !remember) {
      remember = true;
      continue;
    }
    if (scan.is("--trusted") && !trusted) {
      trusted = true;
      continue;
    }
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
  // --peer with --trusted instead of --pin: the trusted handshake, with a computer paired before.
  if (ticket.has_value() == (peer.has_value() || pin.has_value() || trusted))
    return usage(kReceiveUsage);
  if (!ticket && !(peer && (pin.has_value() != trusted))) return usage(kReceiveUsage);
  if (dir && out) return usage(kReceiveUsage);
  auto trust = load_trust(remember);
  if (!trust) return report(trust.error());
  report_trust_events(*trust, false);
  if (trusted && !trust->context)
    return report(
        "no computer is trusted here yet: receive with the sender's PIN (--pin or --ticket), and "
        "pair with --remember on both sides");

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
    pin_text = pin ? std::string(*pin) : std::string();
  }
  if (out) return receive_to_file(addr, pin_text, *out, *trust);
  return receive_into(addr, pin_text, fs::path(dir ? std::string(*dir) : std::string(".")), *trust);
}

}  // namespace quillmere::cli
