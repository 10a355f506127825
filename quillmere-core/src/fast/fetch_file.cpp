// The fetcher that writes to disk: Offer (after any Wait), Fetch from the bytes the partial file
// holds, Chunks written and hashed as they come, Done, the digest, the caller's store, Receipt.

#include "quillmere/fast/fetch_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "quillmere/fast/trust.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  return lossy_utf8(p.native());
}

// The partial file of one offer, across the attempts of one fetch.
struct Partial {
  fs::path path;
  int fd = -1;
  std::uint64_t size = 0;
  Digest digest{};
  std::uint64_t held = 0;
  Blake3 hasher;           // over the held bytes
  bool from_disk = false;  // holds bytes an earlier run wrote, not checked yet

  Partial(std::uint64_t size_, const Digest& digest_) : size(size_), digest(digest_) {}
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;
  ~Partial() {
    if (fd >= 0) ::close(fd);
  }

  // Empties the file: the next attempt fetches the offer from the start.
  Status restart() {
    held = 0;
    hasher = Blake3();
    from_disk = false;
    if (::ftruncate(fd, 0) != 0) return fail(io_error_errno(errno, shown(path)));
    return {};
  }
};

// Opens (or creates) the partial file of the offer and hashes the bytes it already holds.
Status open_partial(Partial& p, const FileFetch& o) {
  p.path = o.partial_dir / partial_file_name(p.digest);
  p.fd = ::open(p.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (p.fd < 0) return fail(io_error_errno(errno, shown(p.path)));
  struct stat st {};
  if (::fstat(p.fd, &st) != 0) return fail(io_error_errno(errno, shown(p.path)));
  if (!S_ISREG(st.st_mode)) return fail(err::Io{shown(p.path) + ": not a regular file"});
  p.held = static_cast<std::uint64_t>(st.st_size);
  // Longer than the offer: not this offer's bytes.
  if (p.held > p.size) {
    if (auto ok = p.restart(); !ok) return ok;
  }
  // Touched, so that a partial file in use is never taken for a stale one.
  (void)::futimens(p.fd, nullptr);
  Bytes buf(kPackFileStep);
  for (std::uint64_t at = 0; at < p.held;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), p.held - at));
    const ssize_t n = ::pread(p.fd, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, shown(p.path)));
    if (n == 0) break;  // shrank meanwhile: the digest check catches whatever else happened
    p.hasher.update(ByteView(buf.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  p.from_disk = p.held > 0;
  if (p.from_disk && o.resuming) o.resuming(p.held, p.size);
  const fs::path dir = o.partial_dir.empty() ? fs::path(".") : o.partial_dir;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(io_error_errno(errno, shown(dir)));
  auto room = check_room(dfd, dir, p.size - p.held, o.room);
  ::close(dfd);
  return room;
}

Status pwrite_all(int fd, ByteView data, std::uint64_t at, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, shown(path)));
    data = data.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<FetchedFile> fetch_file_once(const SocketAddr& addr, std::string_view pin,
                                    std::unique_ptr<Partial>& part, const FileFetch& o,
                                    std::uint64_t& resumed_from) {
  auto stream = TcpStream::connect(addr, kConnectTimeout);
  if (!stream) return fail(stream.error());
  if (auto st = configure_stream(*stream); !st) return fail(st.error());
  auto session = fetcher_handshake(std::move(*stream), pin, o.trust);
  if (!session) return fail(session.error());

  Bytes msg;
  auto offer = read_offer(*session, msg, o.waiting);
  if (!offer) return fail(offer.error());
  if (offer->size > kMaxFetchPack) return fail(err::PayloadTooLarge{offer->size, kMaxFetchPack});
  if (!part || part->size != offer->size || part->digest != offer->digest) {
    part.reset();
    part = std::make_unique<Partial>(offer->size, offer->digest);
    if (auto ok = open_partial(*part, o); !ok) {
      // An empty file this attempt made is not left behind.
      if (part->fd >= 0 && part->held == 0) ::unlink(part->path.c_str());
      part.reset();
      return fail(ok.error());
    }
    resumed_from = part->held;
  }
  Partial& p = *part;
  if (auto st = session->write(fetch_message(p.held)); !st) return fail(st.error());

  for (;;) {
    if (auto st = session->read_into(msg); !st) return fail(st.error());
    if (msg.empty()) return fail(err::Fast{"unexpected fast message"});
    if (msg[0] == static_cast<std::uint8_t>(MsgKind::Chunk)) {
      if (msg.size() < kChunkHeader) return fail(err::Fast{"short chunk"});
      const std::uint64_t offset = load_le<std::uint64_t>(msg.data() + 1);
      const std::uint64_t n = msg.size() - kChunkHeader;
      if (offset != p.held) return fail(err::Fast{"chunk out of order"});
      if (offset + n > p.size) return fail(err::Fast{"chunk past end"});
      const ByteView data = ByteView(msg).subspan(kChunkHeader);
      if (auto ok = pwrite_all(p.fd, data, offset, p.path); !ok) return fail(ok.error());
      p.hasher.update(data);
      p.held = offset + n;
      if (o.progress) o.progress(p.held, p.size);
      continue;
    }
    if (msg[0] != static_cast<std::uint8_t>(MsgKind::Done))
      return fail(err::Fast{"unexpected fast message"});
    if (p.held != p.size) return fail(err::Fast{"incomplete fast transfer"});
    if (p.hasher.finalize() != p.digest) {
      // Bytes kept from an earlier run were damaged on disk: start this offer again (a broken
      // connection as far as the retries go). Fresh bytes that do not match are the sender's.
      const bool retry = p.from_disk;
      if (auto ok = p.restart(); !ok) return fail(ok.error());
      if (retry) return fail(err::Io{"the partial file was damaged; fetching the offer again"});
      const fs::path gone = p.path;
      part.reset();
      ::unlink(gone.c_str());
      return fail(err::Fast{"fast hash mismatch"});
    }
    if (::fsync(p.fd) != 0) return fail(io_error_errno(errno, shown(p.path)));
    FetchedFile got{p.path, p.size, p.digest, resumed_from};
    // No receipt before the caller has the bytes safe: without one the sender keeps offering.
    if (o.store) {
      auto kept = o.store(p.path, p.digest);
      if (!kept) {
        part.reset();
        return fail(kept.error());
      }
      got.path = std::move(*kept);
    }
    part.reset();
    const std::uint8_t receipt = static_cast<std::uint8_t>(MsgKind::Receipt);
    (void)session->write(ByteView(&receipt, 1));
    if (o.trust && !pin.empty()) pair_as_fetcher(*session, *o.trust);
    return got;
  }
}

}  // namespace

Result<Offered> read_offer(Session& session, Bytes& msg, const Waiting& waiting) {
  for (;;) {
    if (auto st = session.read_into(msg); !st) return fail(st.error());
    if (const auto wait = parse_wait(msg)) {
      if (waiting) waiting(wait->read, wait->total);
      continue;
    }
    if (msg.size() < kOfferSize || msg[0] != static_cast<std::uint8_t>(MsgKind::Offer))
      return fail(err::Fast{"expected offer"});
    Offered offer;
    offer.size = load_le<std::uint64_t>(msg.data() + 1);
    std::memcpy(offer.digest.data(), msg.data() + 9, offer.digest.size());
    return offer;
  }
}

Result<FetchedFile> fetch_pack_file(const SocketAddr& addr, std::string_view pin,
                                    const FileFetch& options) {
  if (auto st = require_pin_or_trust(pin, options.trust); !st) return fail(st.error());
  if (auto st = require_local_peer(addr); !st) return fail(st.error());
  std::unique_ptr<Partial> part;
  std::uint64_t resumed_from = 0;
  for (int i = 0;; ++i) {
    auto got = fetch_file_once(addr, pin, part, options, resumed_from);
    if (got) return got;
    if (!got.error().is<err::Io>() || !part || i > kFetchAttempts - 2) return got;
    std::this_thread::sleep_for(kRetryStep * (i + 1));
  }
}

}  // namespace quillmere::fast
