// The fetcher that writes the pack to one file: a partial file named after the offer's digest,
// renamed or copied by the caller's store before the receipt goes.

#include "quillmere/fast/fetch_file.hpp"

#include <cstring>
#include <memory>

#include "fetch_loop.hpp"
#include "partial_file.hpp"
#include "quillmere/fast/stop.hpp"
#include "quillmere/fast/trust.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;

namespace {

// A sink that run_fetch drives through one PartialFile: offered opens or reuses it, take writes
// each piece, and digest checks the bytes. keep hands the bytes on, while restart and discard
// start over or remove them. Every call after offered needs the part_ that a successful offered
// sets.
class PartialSink final : public FetchSink {
 public:
  explicit PartialSink(const FileFetch& o) : o_(o) {}

  Result<std::uint64_t> offered(const Offered& offer) override {
    // When the same offer arrives again (same size and digest), the open file is kept and its held
    // bytes are returned, so the fetch resumes there. A different offer drops the old file and
    // opens a new one.
    if (part_ && offer_.size == offer.size && offer_.digest == offer.digest) return part_->held();
    part_.reset();
    auto opened = PartialFile::open(o_.partial_dir, offer, o_.room);
    if (!opened) return fail(opened.error());
    part_ = std::move(*opened);
    offer_ = offer;
    // The bytes found at open time are recorded, so FetchedFile can report where the transfer
    // resumed.
    resumed_from_ = part_->held();
    if (part_->from_disk() && o_.resuming) o_.resuming(part_->held(), offer.size);
    return part_->held();
  }
  Status take(std::uint64_t at, ByteView data) override { return part_->write(at, data); }
  Digest digest() const override { return part_->digest(); }
  bool held_from_disk() const override { return part_->from_disk(); }
  Status restart() override { return part_->restart(); }
  Status keep() override {
    if (auto ok = part_->flush(); !ok) return ok;
    got_ = FetchedFile{part_->path(), offer_.size, offer_.digest, resumed_from_};
    // No receipt before the caller has the bytes safe: without one the sender keeps offering.
    if (o_.store) {
      auto kept = o_.store(part_->path(), offer_.digest);
      // The partial file is released before the store's result is checked, so it closes on failure
      // as well as on success.
      part_.reset();
      if (!kept) return fail(kept.error());
      got_.path = std::move(*kept);
    }
    // Without a store, got_.path stays the partial file's own path.
    part_.reset();
    return {};
  }
  void discard() override {
    part_->remove();
    part_.reset();
  }
  bool has_offer() const override { return part_ != nullptr; }

  FetchedFile got_;

 private:
  const FileFetch& o_;
  std::unique_ptr<PartialFile> part_;
  Offered offer_;
  std::uint64_t resumed_from_ = 0;
};

}  // namespace

// Wait messages are passed to waiting and skipped, and a stop message becomes a peer_stopped
// error. Anything else must be an offer: a kind byte, an 8-byte little-endian size at offset 1,
// and the digest from offset 9.
Result<Offered> read_offer(Session& session, Bytes& msg, const Waiting& waiting) {
  for (;;) {
    if (auto st = session.read_into(msg); !st) return fail(st.error());
    if (const auto wait = parse_wait(msg)) {
      if (waiting) waiting(wait->read, wait->total);
      continue;
    }
    if (auto stop = parse_stop(msg)) return fail(peer_stopped(*stop, true));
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
  PartialSink sink(options);
  // A file fetch passes no stop hook.
  FetchHooks hooks{options.progress, options.waiting, nullptr, options.trust};
  if (auto ok = run_fetch(addr, pin, sink, hooks); !ok) return fail(ok.error());
  // got_ is filled only by keep; after a failed run, the error is returned instead.
  return sink.got_;
}

}  // namespace quillmere::fast
