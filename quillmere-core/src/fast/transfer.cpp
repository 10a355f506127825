#include "quillmere/fast/transfer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/stop.hpp"

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries lack the name
#endif

namespace quillmere::fast {

namespace {

Error fast_error(const char* text) {
  return err::Fast{text};
}

void report(const Progress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

// Hashes received bytes on a second thread while the connection's thread keeps reading and
// opening frames. Bytes below the published mark are final and never move: the buffer's
// capacity (`end` bytes) was reserved for the whole pack before the first chunk.
//
// The same thread also maps the buffer's pages a few chunks ahead of the received bytes, so that
// the receiving thread, the slower of the two, does not stop for a page fault every 4 KiB. The
// window is small (four chunks past the bytes received), so an offer the peer never backs with
// data still costs next to no resident memory.
class FollowingHasher {
 public:
  FollowingHasher(Blake3& hasher, std::uint8_t* base, std::uint64_t from, std::uint64_t end)
      : hasher_(hasher),
        base_(base),
        end_(end),
        hashed_(from),
        published_(from),
        mapped_(from),
        worker_([this] { run(); }) {}
  FollowingHasher(const FollowingHasher&) = delete;
  FollowingHasher& operator=(const FollowingHasher&) = delete;
  ~FollowingHasher() { finish(); }

  void publish(std::uint64_t upto) {
    {
      std::lock_guard lock(m_);
      published_ = upto;
    }
    cv_.notify_one();
  }

  // Returns once every published byte is hashed; the hasher is the caller's again.
  void finish() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }

 private:
  static constexpr std::uint64_t kMapAhead = 4 * kChunkData;

  void run() {
    map_ahead(hashed_);
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return published_ > hashed_ || done_; });
      if (published_ == hashed_) return;  // done, and nothing left
      const std::uint64_t from = hashed_, to = published_;
      lock.unlock();
      map_ahead(to);
      hasher_.update(ByteView(base_ + from, static_cast<std::size_t>(to - from)));
      lock.lock();
      hashed_ = to;
    }
  }

  // Faults in the whole pages between what is mapped and `received` + kMapAhead. Only the
  // page tables change: the kernel writes no byte, so racing the receiving thread is harmless.
  void map_ahead([[maybe_unused]] std::uint64_t received) {
#ifdef MADV_POPULATE_WRITE
    const std::uint64_t want = std::min(end_, received + kMapAhead);
    if (!map_ok_ || want <= mapped_) return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(base_ + mapped_) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(base_ + want) & ~(page - 1);
    // Kernels before 5.14 do not know the request; the receiving thread then faults as usual.
    if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
      map_ok_ = false;
    mapped_ = want;
#endif
  }

  Blake3& hasher_;
  std::uint8_t* base_;
  std::uint64_t end_;
  std::uint64_t hashed_, published_;
  std::uint64_t mapped_;  // worker thread only
  bool map_ok_ = true;    // worker thread only
  bool done_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread worker_;  // last: starts once the members above exist
};

}  // namespace

Bytes offer_message(std::uint64_t size, const Digest& digest) {
  Bytes m;
  m.reserve(kOfferSize);
  m.push_back(static_cast<std::uint8_t>(MsgKind::Offer));
  append_le(m, size);
  append(m, digest);
  return m;
}

Bytes fetch_message(std::uint64_t offset) {
  Bytes m;
  m.push_back(static_cast<std::uint8_t>(MsgKind::Fetch));
  append_le(m, offset);
  return m;
}

Result<Bytes> fetch_once(const SocketAddr& addr, std::string_view pin,
                         std::optional<ResumeState>& resume, const Progress& progress,
                         const StoreReceived& store, const Waiting& waiting) {
  auto stream = TcpStream::connect(addr, kConnectTimeout);
  if (!stream) return fail(stream.error());
  if (auto st = configure_stream(*stream); !st) return fail(st.error());
  auto session = handshake(std::move(*stream), pin, true);
  if (!session) return fail(session.error());

  Bytes msg;
  auto offer = read_offer(*session, msg, waiting);
  if (!offer) return fail(offer.error());
  const std::uint64_t size = offer->size;
  const Digest digest = offer->digest;
  if (size > kMaxFetchPack) return fail(err::PayloadTooLarge{size, kMaxFetchPack});
  if (!resume || resume->size != size || resume->digest != digest) {
    resume.reset();
    ResumeState fresh{size, digest, {}, 0, Blake3()};
    // Reserved, not filled: memory is touched only as chunks arrive, so an offer the peer never
    // backs with data costs no resident memory.
    try {
      fresh.buffer.reserve(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
      return fail(fast_error("not enough memory for the offered pack"));
    }
    resume.emplace(std::move(fresh));
  }
  if (auto st = session->write(fetch_message(resume->held)); !st) return fail(st.error());

  FollowingHasher follow(resume->hasher, resume->buffer.data(), resume->held, size);
  for (;;) {
    if (auto st = session->read_into(msg); !st) return fail(st.error());
    if (msg.empty()) return fail(fast_error("unexpected fast message"));
    if (auto stop = parse_stop(msg)) return fail(peer_stopped(*stop, true));
    if (msg[0] == static_cast<std::uint8_t>(MsgKind::Chunk)) {
      if (msg.size() < kChunkHeader) return fail(fast_error("short chunk"));
      const std::uint64_t offset = load_le<std::uint64_t>(msg.data() + 1);
      const std::uint64_t n = msg.size() - kChunkHeader;
      if (offset != resume->held) return fail(fast_error("chunk out of order"));
      if (offset + n > size) return fail(fast_error("chunk past end"));
      const ByteView data = ByteView(msg).subspan(kChunkHeader);
      resume->buffer.insert(resume->buffer.end(), data.begin(), data.end());
      resume->held = offset + n;
      follow.publish(resume->held);
      report(progress, resume->held, size);
      continue;
    }
    if (msg[0] == static_cast<std::uint8_t>(MsgKind::Done)) {
      if (resume->held != size) return fail(fast_error("incomplete fast transfer"));
      follow.finish();
      Bytes pack = std::move(resume->buffer);
      const Digest got = resume->hasher.finalize();
      resume.reset();
      if (got != digest) return fail(fast_error("fast hash mismatch"));
      // No receipt before the caller has the bytes safe: without one the sender keeps offering.
      if (store) {
        if (auto kept = store(pack); !kept) {
          Error local = local_error(kept.error());
          tell_stop(*session, local);
          return fail(std::move(local));
        }
      }
      const std::uint8_t receipt = static_cast<std::uint8_t>(MsgKind::Receipt);
      (void)session->write(ByteView(&receipt, 1));
      return pack;
    }
    return fail(fast_error("unexpected fast message"));
  }
}

Result<Bytes> fetch_pack(const SocketAddr& addr, std::string_view pin, const Progress& progress,
                         const StoreReceived& store, const Waiting& waiting) {
  if (auto st = require_pin(pin); !st) return fail(st.error());
  if (auto st = require_local_peer(addr); !st) return fail(st.error());
  std::optional<ResumeState> resume;
  for (int i = 0;; ++i) {
    // A store that fails comes after the whole pack arrived, when no resume state is left: it
    // ends the fetch rather than starting a new download.
    auto got = fetch_once(addr, pin, resume, progress, store, waiting);
    if (got) return got;
    const auto* io = got.error().get_if<err::Io>();
    if (!io || io->local || !resume || i > kFetchAttempts - 2) return got;
    std::this_thread::sleep_for(kRetryStep * (i + 1));
  }
}

}  // namespace quillmere::fast
