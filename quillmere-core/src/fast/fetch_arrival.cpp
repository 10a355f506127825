// Where an arrival's bytes go: held in memory until its header and manifest are whole, then,
// as the caller chooses, into a staging folder (the payload decoded and written into the
// entries as it comes), a partial file, or memory.

#include "quillmere/fast/fetch_arrival.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "fetch_loop.hpp"
#include "pack/writer.hpp"
#include "partial_file.hpp"
#include "quillmere/payload_decoder.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;
using stage_paths::Fd;

namespace {

constexpr std::uint8_t kPackMagic[4] = {'Q', 'M', 'P', 'K'};

// The offer's digest covers every byte, the manifest that declares the payload's hash included:
// a stored payload is not hashed a second time. A compressed one (small: senders compress only
// what they pack in memory) is checked as unpacking checks it.
std::unique_ptr<PayloadDecoder> make_decoder(const Manifest& manifest) {
  return std::make_unique<PayloadDecoder>(manifest, manifest.codec == Codec::Zstd);
}

class ArrivalSink final : public FetchSink {
 public:
  explicit ArrivalSink(const ArrivalFetch& o) : o_(o) {}

  Result<std::uint64_t> offered(const Offered& offer) override;
  Status take(std::uint64_t at, ByteView data) override;
  Digest digest() const override;
  bool held_from_disk() const override { return part_ ? part_->from_disk() : from_disk_; }
  Status restart() override;
  Status keep() override;
  void discard() override;
  bool has_offer() const override { return have_offer_; }

  Arrived result;

 private:
  enum class Mode { Undecided, Staging, Whole, Memory };
  void reset();
  Result<bool> resume_in(const fs::path& dir);
  Status read_head();
  Status decide(const Manifest* manifest);
  Status stage_payload(ByteView stored);

  const ArrivalFetch& o_;
  Offered offer_;
  bool have_offer_ = false;
  Mode mode_ = Mode::Undecided;
  std::uint64_t held_ = 0;
  bool from_disk_ = false;
  bool verified_ = false;  // a staging folder an earlier run verified: only the move is left
  Blake3 wire_;            // every held byte, unless a partial file hashes them
  Bytes buffer_;           // the first bytes until the destination is chosen; Memory: all
  std::optional<Stage> stage_;
  std::unique_ptr<PayloadDecoder> decoder_;
  std::unique_ptr<PartialFile> part_;
  Fd dest_fd_;
};

void ArrivalSink::reset() {
  mode_ = Mode::Undecided;
  held_ = 0;
  from_disk_ = verified_ = false;
  wire_ = Blake3();
  buffer_.clear();
  decoder_.reset();
  stage_.reset();
  part_.reset();
  dest_fd_ = Fd();
  result = Arrived{};
}

// Goes on from a staging folder or partial file of this offer in `dir`; false when none is there.
Result<bool> ArrivalSink::resume_in(const fs::path& dir) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.get() < 0) return false;
  auto found = Stage::find(dfd.get(), dir, offer_.digest);
  if (!found) return fail(found.error());
  if (*found && (*found)->head().size() + (*found)->manifest().payload_len != offer_.size) {
    (*found)->discard();  // not this offer's after all
    found->reset();
  }
  if (*found) {
    stage_ = std::move(**found);
    Destination d{Destination::Kind::Folder, dir, {}};
    if (o_.choose) {
      const Arrival a{offer_.size, offer_.digest, &stage_->manifest()};
      auto chosen = o_.choose(a);
      if (!chosen) return fail(chosen.error());
      d.place = chosen->place;
    }
    result.destination = std::move(d);
    dest_fd_ = std::move(dfd);
    mode_ = Mode::Staging;
    from_disk_ = true;
    if (stage_->verified()) {
      verified_ = true;
      held_ = offer_.size;
      return true;
    }
    decoder_ = make_decoder(stage_->manifest());
    wire_.update(stage_->head());
    auto prefix = stage_->staged_prefix([&](ByteView v) {
      wire_.update(v);
      decoder_->skip(v);
    });
    if (!prefix) return fail(prefix.error());
    held_ = stage_->head().size() + *prefix;
    if (auto ok = check_stage_destination(dest_fd_.get(), dir, stage_->layout(), *prefix, o_.room);
        !ok)
      return fail(ok.error());
    return true;
  }
  struct stat st {};
  const fs::path partial = dir / partial_file_name(offer_.digest);
  if (::lstat(partial.c_str(), &st) != 0) return false;
  auto opened = PartialFile::open(dir, offer_, o_.room);
  if (!opened) return fail(opened.error());
  part_ = std::move(*opened);
  held_ = part_->held();
  mode_ = Mode::Whole;
  result.destination = Destination{Destination::Kind::File, dir, {}};
  return true;
}

Result<std::uint64_t> ArrivalSink::offered(const Offered& offer) {
  if (have_offer_ && offer_.size == offer.size && offer_.digest == offer.digest) return held_;
  reset();
  offer_ = offer;
  have_offer_ = true;
  if (o_.offered) o_.offered(offer);
  for (const fs::path& dir : o_.look_in) {
    auto resumed = resume_in(dir);
    if (!resumed) return fail(resumed.error());
    if (!*resumed) continue;
    result.resumed_from = held_;
    if (held_ > 0 && o_.resuming) o_.resuming(held_, offer_.size);
    break;
  }
  return held_;
}

// Once the header and manifest are whole: checked, and the destination chosen.
Status ArrivalSink::read_head() {
  if (buffer_.size() >= sizeof kPackMagic &&
      std::memcmp(buffer_.data(), kPackMagic, sizeof kPackMagic) != 0)
    return decide(nullptr);  // not a pack: sealed bytes, kept whole
  if (buffer_.size() < kPackHeaderLen) return {};
  auto len = pack_head_length(buffer_);
  if (!len) return fail(len.error());
  if (buffer_.size() < *len) return {};
  auto manifest =
      check_pack_head(ByteView(buffer_).first(static_cast<std::size_t>(*len)), offer_.size);
  if (!manifest) return fail(manifest.error());
  if (auto ok = check_entries(*manifest); !ok) return ok;
  return decide(&*manifest);
}

Status ArrivalSink::decide(const Manifest* manifest) {
  const Arrival arrival{offer_.size, offer_.digest, manifest};
  Destination d;
  if (o_.choose) {
    auto chosen = o_.choose(arrival);
    if (!chosen) return fail(chosen.error());
    d = std::move(*chosen);
  } else {
    d.kind = manifest ? Destination::Kind::Folder : Destination::Kind::Memory;
  }
  if (d.kind == Destination::Kind::Folder && !manifest)
    return fail(err::Io{"the arrival is not a pack: it cannot be unpacked"});
  result.destination = d;
  if (d.kind == Destination::Kind::Memory) {
    mode_ = Mode::Memory;
    return {};
  }
  if (d.kind == Destination::Kind::File) {
    auto opened = PartialFile::open(d.dir, offer_, o_.room, false);
    if (!opened) return fail(opened.error());
    part_ = std::move(*opened);
    mode_ = Mode::Whole;
    Bytes first = std::move(buffer_);
    buffer_.clear();
    return part_->write(0, first);
  }
  auto root = pack_disk::open_destination(d.dir);
  if (!root) return fail(root.error());
  dest_fd_ = std::move(*root);
  if (auto ok = check_stage_destination(dest_fd_.get(), d.dir, plan_stage(*manifest), 0, o_.room);
      !ok)
    return ok;
  const auto len = static_cast<std::size_t>(*pack_head_length(buffer_));
  auto made =
      Stage::create(dest_fd_.get(), d.dir, offer_.digest, ByteView(buffer_).first(len), *manifest);
  if (!made) return fail(made.error());
  stage_ = std::move(*made);
  decoder_ = make_decoder(stage_->manifest());
  mode_ = Mode::Staging;
  Bytes first = std::move(buffer_);
  buffer_.clear();
  return stage_payload(ByteView(first).subspan(len));
}

Status ArrivalSink::stage_payload(ByteView stored) {
  return decoder_->feed(stored,
                        [&](std::uint64_t at, ByteView piece) { return stage_->write(at, piece); });
}

Status ArrivalSink::take(std::uint64_t at, ByteView data) {
  switch (mode_) {
    case Mode::Whole:
      if (auto ok = part_->write(at, data); !ok) return ok;
      held_ = at + data.size();
      return {};
    case Mode::Staging:
      wire_.update(data);
      held_ = at + data.size();
      return stage_payload(data);
    case Mode::Memory:
      wire_.update(data);
      buffer_.insert(buffer_.end(), data.begin(), data.end());
      held_ = at + data.size();
      return {};
    case Mode::Undecided:
      wire_.update(data);
      buffer_.insert(buffer_.end(), data.begin(), data.end());
      held_ = at + data.size();
      return read_head();
  }
  return {};
}

Digest ArrivalSink::digest() const {
  if (part_) return part_->digest();
  if (verified_) return offer_.digest;  // checked before its marker was written
  return wire_.finalize();
}

Status ArrivalSink::restart() {
  if (part_) return part_->restart();
  // Damaged leftovers: the staging folder goes and the offer starts again from nothing.
  if (stage_) stage_->discard();
  const Offered offer = offer_;
  reset();
  offer_ = offer;
  return {};
}

Status ArrivalSink::keep() {
  result.size = offer_.size;
  result.digest = offer_.digest;
  switch (mode_) {
    case Mode::Undecided:  // an empty offer: nothing showed what it is
      if (auto ok = decide(nullptr); !ok) return ok;
      return keep();
    case Mode::Memory:
      result.bytes = std::move(buffer_);
      return {};
    case Mode::Whole: {
      if (auto ok = part_->flush(); !ok) return ok;
      result.file = part_->path();
      if (o_.store) {
        auto kept = o_.store(part_->path(), offer_.digest);
        if (!kept) return fail(kept.error());
        result.file = std::move(*kept);
      }
      part_.reset();
      return {};
    }
    case Mode::Staging:
      break;
  }
  if (!verified_) {
    // The bytes are the ones offered, but the payload may still not be what its own manifest
    // says (the sender's fault): then nothing of it stays.
    if (auto ok = decoder_->finish(); !ok) {
      stage_->discard();
      return ok;
    }
    if (auto ok = stage_->seal(offer_.digest); !ok) return ok;
  }
  PlaceOptions place = result.destination.place;
  place.progress = o_.placing;
  auto placed = stage_->place(place);
  if (!placed) return fail(placed.error());
  result.manifest = stage_->manifest();
  result.placed = std::move(*placed);
  return {};
}

void ArrivalSink::discard() {
  if (part_) part_->remove();
  if (stage_) stage_->discard();
  const Offered offer = offer_;
  reset();
  offer_ = offer;
}

}  // namespace

Result<Arrived> fetch_arrival(const SocketAddr& addr, std::string_view pin,
                              const ArrivalFetch& options) {
  ArrivalSink sink(options);
  FetchHooks hooks{options.progress, options.waiting, options.stop, options.trust};
  if (auto ok = run_fetch(addr, pin, sink, hooks); !ok) return fail(ok.error());
  return std::move(sink.result);
}

}  // namespace quillmere::fast
