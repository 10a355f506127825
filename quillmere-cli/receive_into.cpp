// receive -d: a pack's entries are written once, straight into the destination's staging folder
// as they arrive, checked, flushed, and moved into place before the receipt; a receive stopped
// part way goes on from what the staging folder holds. Password-protected content, which cannot
// be unpacked without its password, is kept whole beside them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "interrupt.hpp"
#include "quillmere/fast/fetch_arrival.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/format.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "receive.hpp"
#include "received.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  return printable(lossy_utf8(p.native()));
}

// Reads only the first kSealOverhead bytes. A file that cannot be opened, or that is shorter than
// that, counts as not sealed.
bool sealed_file(const fs::path& path) {
  std::uint8_t head[kSealOverhead] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && is_sealed(ByteView(head, sizeof head));
}

// After a failure: what this receive left in `dest` and how to go on from it.
void report_left(const fs::path& dest, const std::optional<Digest>& digest) {
  // The staging folder and the partial file are both named from the digest. If the failure came
  // before any offer, there is nothing to point to.
  if (!digest) return;
  struct stat st {};
  const fs::path stage = dest / stage_name(*digest);
  // lstat is used so that a symlink with the staging name is not taken for the staging folder.
  if (::lstat(stage.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A "verified" entry inside the staging folder separates a receive that holds every byte from
    // one that stopped part way.
    if (::lstat((stage / "verified").c_str(), &st) == 0) {
      report("every byte arrived and was checked; the files not yet in place are in " +
             shown(stage) + "; run the same receive again to finish");
    } else {
      report("what has arrived is kept in " + shown(stage) +
             "; run the same receive again to go on from there");
    }
    return;
  }
  // Without a staging folder, what may be left is the single partial file that content other than
  // a pack arrives in.
  const fs::path partial = dest / fast::partial_file_name(*digest);
  if (::lstat(partial.c_str(), &st) == 0)
    report("what has arrived is kept in " + shown(partial) +
           "; run the same receive again to go on from there");
}

void report_placed(const Placed& placed, const Manifest& manifest) {
  // Wraps the renames and case clashes with the manifest so the shared report_renamed can report
  // them.
  Unpacked unpacked{manifest, placed.renamed, placed.case_clashes};
  report_renamed(unpacked);
}

}  // namespace

void ReceiveProgress::resuming(std::uint64_t held, std::uint64_t total) {
  waiting.finish();
  std::fprintf(stderr, "Resuming: %s of %s already here\n", format_bytes(held).c_str(),
               format_bytes(total).c_str());
}

void ReceiveProgress::received(std::uint64_t done, std::uint64_t total) {
  waiting.finish();
  bar.update(done, total);
  hooks.bytes(done);
}

int receive_into(const fast::SocketAddr& addr, const std::string& pin, const fs::path& dest,
                 TrustSetup& trust) {
  // The destination is checked before stale partials are cleared or anything is fetched.
  if (auto ok = check_destination(dest); !ok) return report(ok.error());
  fast::remove_stale_partials(dest, fs::file_time_type::clock::now());
  StopOnInterrupt interrupt;
  ReceiveProgress progress;
  // Set by the offered callback. It stays empty if the fetch fails before an offer, and
  // report_left relies on that.
  std::optional<Digest> digest;
  fast::ArrivalFetch o;
  o.look_in = {dest};
  o.offered = [&](const fast::Offered& offer) { digest = offer.digest; };
  o.choose = [&](const fast::Arrival& a) -> Result<fast::Destination> {
    using Kind = fast::Destination::Kind;
    // An arrival with a manifest is unpacked as a folder into dest. Anything else is kept as one
    // file in dest.
    return fast::Destination{a.manifest ? Kind::Folder : Kind::File, dest, {}};
  };
  o.waiting = [&](std::uint64_t read, std::uint64_t total) {
    progress.sender_reading(read, total);
  };
  o.resuming = [&](std::uint64_t held, std::uint64_t total) { progress.resuming(held, total); };
  o.progress = [&](std::uint64_t done, std::uint64_t total) { progress.received(done, total); };
  o.placing = [&](std::size_t done, std::size_t) { progress.hooks.placed(done); };
  bool sealed = false;
  // Runs only for content kept whole. It records whether the content is sealed, which later picks
  // between the unseal hint and the "not a pack" report.
  o.store = [&](const fs::path& partial, const Digest& d) {
    // The fingerprint of what arrived is the digest of its bytes, which the offer carries.
    sealed = sealed_file(partial);
    // The name is the first 16 hex characters of the digest, followed by .sealed or .qmpk. If that
    // name is taken, keep_received_file moves to a numbered form.
    return keep_received_file(
        partial, "quillmere-received-" + to_hex(d).substr(0, 16) + (sealed ? ".sealed" : ".qmpk"));
  };
  o.stop = interrupt.flag();
  o.trust = trust.context ? &*trust.context : nullptr;
  auto got = fast::fetch_arrival(addr, pin, o);
  // Progress is ended and the trust output printed before any outcome line, on failure and on
  // success alike.
  progress.finish();
  print_after(trust);
  if (!got) {
    // A cancel prints "Stopped."; every other error goes through report_trust_error.
    if (got.error().is<err::Cancelled>())
      report("Stopped.");
    else
      report_trust_error(got.error());
    report_left(dest, digest);
    return 1;
  }
  const std::string fingerprint = short_fingerprint(to_hex(got->digest));
  if (got->destination.kind == fast::Destination::Kind::File) {
    const std::string where = shown(got->file);
    // Sealed content is a success, because it cannot be unpacked without its password; the hint
    // shows how to open it.
    if (sealed) {
      std::fprintf(stderr,
                   "Received password-protected content, kept in %s; open it with: quillmere-cli "
                   "unseal %s -o PACK\n",
                   where.c_str(), where.c_str());
      return 0;
    }
    return report("what arrived is not a pack; it is kept in " + where);
  }
  // A Folder destination comes only from an arrival with a manifest, so the manifest is
  // dereferenced here.
  report_placed(got->placed, *got->manifest);
  const std::size_t n = got->manifest->entries.size();
  std::fprintf(stderr, "Received %zu %s into %s\nFingerprint: %s\n", n, n == 1 ? "file" : "files",
               shown(dest).c_str(), fingerprint.c_str());
  return 0;
}

}  // namespace quillmere::cli
