// receive: fetch from a sender on the local network, into a folder (-d) or a pack file (-o).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "interrupt.hpp"
#include "quillmere/fast.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/format.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "receive.hpp"
#include "received.hpp"
#include "trust_setup.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

// The first bytes of a file, enough to tell sealed bytes (is_sealed wants a whole header).
bool file_is_sealed(const fs::path& path) {
  // The buffer is zeroed and sized to kSealOverhead, so is_sealed sees a whole header or is not
  // asked at all.
  std::uint8_t head[kSealOverhead] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not sealed, so the caller prints its fingerprint.
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // A file shorter than the header, or a failed pread, gives false without calling is_sealed.
  return n == static_cast<ssize_t>(sizeof head) && is_sealed(ByteView(head, sizeof head));
}

}  // namespace

int receive_to_file(const fast::SocketAddr& addr, const std::string& pin, std::string_view out,
                    bool force, TrustSetup& trust) {
  // The output place is checked before any connection, so a bad -o or a missing --force fails
  // without contacting the sender.
  auto place = check_output_place(out, force);
  if (!place) return report(place.error());
  fast::remove_stale_partials(*place, fs::file_time_type::clock::now());
  ReceiveProgress progress;
  fast::FileFetch o;
  o.partial_dir = *place;
  o.waiting = [&](std::uint64_t read, std::uint64_t total) {
    progress.sender_reading(read, total);
  };
  o.resuming = [&](std::uint64_t held, std::uint64_t total) { progress.resuming(held, total); };
  o.progress = [&](std::uint64_t done, std::uint64_t total) { progress.received(done, total); };
  // The digest handed in is ignored here; store_output takes the finished partial file to the
  // requested output, replacing an existing one only with --force.
  o.store = [&](const fs::path& partial, const Digest&) {
    return store_output(partial, out, force);
  };
  // With no trust context the fetch has only the PIN; a null pointer stands for that.
  o.trust = trust.context ? &*trust.context : nullptr;
  auto got = fast::fetch_pack_file(addr, pin, o);
  // The progress line is closed and trust notes are printed before the result is checked, so they
  // also appear after a failed fetch.
  progress.finish();
  print_after(trust);
  if (!got) return report_trust_error(got.error());
  std::fprintf(stderr, "Received %s bytes into %s\n", std::to_string(got->size).c_str(),
               printable(out).c_str());
  // For a sealed output the fingerprint is left out; when writing to standard output it is always
  // printed.
  if (!file_is_sealed(got->path) || out == "-")
    std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(to_hex(got->digest)).c_str());
  // With "-" the file at got->path is removed once the transfer is reported, and a failed unlink
  // is ignored.
  if (out == "-") ::unlink(got->path.c_str());
  return 0;
}

int cmd_receive(const Args& args) {
  // A --browser anywhere in the arguments hands the whole command over before any other parsing.
  if (wants_browser(args)) return cmd_receive_browser(args);
  std::optional<std::string_view> ticket, peer, pin, dir, out;
  bool force = false, remember = false, trusted = false;
  ArgScanner scan(args);
  while (scan.next()) {
    if (!scan.is_option()) return usage(kReceiveUsage);
    // Each flag is taken once; a repeated --force skips these branches, finds no slot below and
    // ends in usage.
    if (scan.is("--force") && !force) {
      force = true;
      continue;
    }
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
    // An unknown option, or a value option given twice, ends in usage.
    if (!slot || slot->has_value()) return usage(kReceiveUsage);
    *slot = scan.value();
    // A value option with nothing after it ends in usage.
    if (!*slot) return usage(kReceiveUsage);
  }
  // --peer with --trusted instead of --pin: the trusted handshake, with a computer paired before.
  if (ticket.has_value() == (peer.has_value() || pin.has_value() || trusted))
    return usage(kReceiveUsage);
  // Without a ticket, --peer needs exactly one of --pin or --trusted; giving both makes the
  // inequality false.
  if (!ticket && !(peer && (pin.has_value() != trusted))) return usage(kReceiveUsage);
  // -d and -o cannot be combined, and --force is accepted only with -o.
  if ((dir && out) || (force && !out)) return usage(kReceiveUsage);
  auto trust = load_trust(remember);
  if (!trust) return report(trust.error());
  report_trust_events(*trust, false);
  // --trusted without any loaded trust fails before any connection is made.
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
    if (!a)
      return report("not an address: " + std::string(*peer) +
                    " (IP:PORT or [IPv6]:PORT; a link-local one may name an interface of this "
                    "computer, [fe80::1%eth0]:PORT)");
    addr = *a;
    // With --trusted the PIN passed on is an empty string.
    pin_text = pin ? std::string(*pin) : std::string();
  }
  if (out) return receive_to_file(addr, pin_text, *out, force, *trust);
  // Without -d the files go into the current folder.
  return receive_into(addr, pin_text, fs::path(dir ? std::string(*dir) : std::string(".")), *trust);
}

}  // namespace quillmere::cli
