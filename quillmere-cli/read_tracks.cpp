// Which transfer each picture belongs to, and a fountain decoder per transfer (read_tracks.hpp
// says how pictures are judged).

#include "read_tracks.hpp"

#include <algorithm>
#include <cstring>

#include "quillmere/crc32c.hpp"

namespace quillmere::cli {

// The light packets of one picture: headers with their digests, symbols with their IDs and checks.
struct TransferTracks::Picture {
  struct Packet {
    ByteView bytes;
    std::optional<Digest> header;  // the digest of an intact header packet
  };
  std::vector<Packet> packets;  // every light packet, in the reader's order (headers first)
  std::vector<Digest> headers;  // distinct digests of its headers
  std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols;  // (ID, CRC)

  explicit Picture(const Payloads& payloads) {
    for (const Bytes& b : payloads) {
      if (b.size() < 10 || std::memcmp(b.data(), "QMF1", 4) != 0) continue;
      Packet& packet = packets.emplace_back(Packet{ByteView(b), std::nullopt});
      const std::uint32_t check = load_le<std::uint32_t>(b.data() + b.size() - 4);
      // Only packets intact and of this format tell anything; the decoder counts the rest.
      if (b[4] != 1 || check != crc32c(ByteView(b).first(b.size() - 4))) continue;
      const ByteView body = ByteView(b).subspan(6, b.size() - 10);
      if (b[5] == 0) {
        auto h = FountainHeader::from_bytes(body);
        if (!h) continue;
        packet.header = h->hash;
        if (std::ranges::find(headers, h->hash) == headers.end()) headers.push_back(h->hash);
      } else if (b[5] == 1 && body.size() >= 4) {
        symbols.emplace_back(load_be<std::uint32_t>(body.data()), check);
      }
    }
  }
  std::int64_t lowest_esi() const {
    std::int64_t lo = -1;
    for (const auto& [id, check] : symbols)
      if (lo < 0 || (id & 0xFFFFFF) < lo) lo = id & 0xFFFFFF;
    return lo;
  }
};

TransferTracks::TransferTracks(std::string wanted) : wanted_(std::move(wanted)) {
  tracks_.emplace_back();  // the first transfer, before its header is read
}

bool TransferTracks::wanted(const Track& t) const {
  return t.hash && !wanted_.empty() && to_hex(*t.hash).starts_with(wanted_);
}

const TransferTracks::Track& TransferTracks::preferred() const {
  for (const Track& t : tracks_)
    if (wanted(t)) return t;
  return tracks_.front();
}

std::optional<std::size_t> TransferTracks::track_for(const Digest& hash, std::string_view name) {
  for (std::size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i].hash == hash) return i;
  if (!tracks_.front().hash) {
    tracks_.front().hash = hash;
    tracks_.front().first_picture = std::string(name);
    return 0;
  }
  if (tracks_.size() >= kMaxTransfers) return std::nullopt;
  Track& t = tracks_.emplace_back();
  t.hash = hash;
  t.first_picture = std::string(name);
  newly_seen_ = Seen{hash, t.first_picture};
  return tracks_.size() - 1;
}

std::optional<std::size_t> TransferTracks::choose(const Picture& p, std::size_t picture) {
  if (picture < track_of_picture_.size() && track_of_picture_[picture])
    return track_of_picture_[picture];  // looked at again: where it went the first time
  if (tracks_.size() == 1) return 0;
  // Codes read before in a transfer put the picture there; one of its IDs there with other bytes
  // rules that transfer out.
  std::vector<std::size_t> open;
  std::optional<std::size_t> agreed;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    bool conflict = false, agree = false;
    for (const auto& [id, check] : p.symbols) {
      const auto it = tracks_[i].check_of.find(id);
      if (it == tracks_[i].check_of.end()) continue;
      (it->second == check ? agree : conflict) = true;
    }
    if (conflict) continue;
    if (agree && !agreed) agreed = i;
    open.push_back(i);
  }
  if (agreed) return agreed;
  // The transfers whose IDs it continues, and among them those that continue it about as closely
  // as the closest (within two frames' codes: a code missed here or there moves a transfer's last
  // ID, and one that has gone past a gap in its IDs runs a little ahead).
  const std::int64_t lo = p.lowest_esi();
  std::vector<std::pair<std::int64_t, std::size_t>> next;  // (gap, track)
  for (std::size_t i : open)
    if (lo >= 0 && lo > tracks_[i].last_esi) next.emplace_back(lo - tracks_[i].last_esi, i);
  if (next.empty()) return std::nullopt;
  std::ranges::sort(next);
  std::vector<std::size_t> close;
  for (const auto& [gap, i] : next)
    if (gap <= next.front().first + 2 * codes_per_frame(i)) close.push_back(i);
  if (close.size() == 1) return close.front();
  // Shown in step. Pictures in turn keep each transfer at one parity of position; while the last
  // pictures of each did, the position says whose this one is, even past a picture where nothing
  // was read.
  std::optional<std::size_t> by_parity;
  bool informative = true;
  for (std::size_t i : close) {
    const auto& at = tracks_[i].recent_pictures;
    const bool one_parity =
        !at.empty() && std::ranges::all_of(at, [&](std::size_t x) { return x % 2 == at[0] % 2; });
    informative = informative && one_parity;
    if (one_parity && at[0] % 2 == picture % 2)
      by_parity = by_parity ? std::nullopt : std::optional(i);
  }
  if (informative && by_parity) return by_parity;
  // Otherwise one transfer's pictures after another's: the one the last picture went to.
  if (last_track_ && std::ranges::find(close, *last_track_) != close.end()) return last_track_;
  return close.front();
}

std::int64_t TransferTracks::codes_per_frame(std::size_t track) const {
  const auto& h = tracks_[track].decoder.header();
  return h ? std::max(std::int64_t{h->grid_w} * h->grid_h, std::int64_t{1}) : 1;
}

std::optional<Bytes> TransferTracks::push(const Payloads& payloads, std::size_t picture,
                                          std::string_view name) {
  const Picture p(payloads);
  if (p.packets.empty()) return std::nullopt;
  last_picture_ = std::max(last_picture_, picture);
  std::optional<std::size_t> chosen;
  if (p.headers.size() == 1)
    chosen = track_for(p.headers.front(), name);
  else if (p.headers.empty())
    chosen = choose(p, picture);
  // Headers of two transfers in one picture (two screens in one shot): each header goes to its
  // transfer, and the symbols, which could be either's, to neither.
  for (const auto& packet : p.packets) {
    const std::optional<std::size_t> to = packet.header ? track_for(*packet.header, name) : chosen;
    if (!to || tracks_[*to].rebuilt) continue;
    auto outcome = tracks_[*to].decoder.push(packet.bytes);
    if (outcome && std::holds_alternative<FountainDecoder::Done>(*outcome))
      tracks_[*to].rebuilt = std::get<FountainDecoder::Done>(*outcome).payload;
  }
  if (chosen) note(*chosen, p, picture);
  for (const Track& t : tracks_)
    if (t.rebuilt && wanted(t)) return t.rebuilt;
  if (!wanted_.empty()) return std::nullopt;
  if (tracks_.front().rebuilt) return tracks_.front().rebuilt;
  return fallback();
}

void TransferTracks::note(std::size_t track, const Picture& p, std::size_t picture) {
  Track& t = tracks_[track];
  for (const auto& [id, check] : p.symbols) {
    t.check_of.emplace(id, check);
    t.last_esi = std::max<std::int64_t>(t.last_esi, id & 0xFFFFFF);
  }
  t.last_picture = picture;
  t.recent_pictures.push_back(picture);
  if (t.recent_pictures.size() > 4) t.recent_pictures.erase(t.recent_pictures.begin());
  if (track_of_picture_.size() <= picture) track_of_picture_.resize(picture + 1);
  track_of_picture_[picture] = track;
  last_track_ = track;
}

std::optional<Bytes> TransferTracks::fallback() const {
  // Another transfer rebuilt takes over only once the first has gone quiet: none of its pictures
  // among the last ones read.
  const auto& first = tracks_.front().last_picture;
  if (!wanted_.empty() || (first && last_picture_ < *first + kQuietPictures)) return std::nullopt;
  for (const Track& t : tracks_)
    if (t.rebuilt) return t.rebuilt;
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> TransferTracks::scan_grid() {
  if (last_track_ && tracks_[*last_track_].decoder.has_header())
    return tracks_[*last_track_].decoder.scan_grid();
  return tracks_.front().decoder.scan_grid();
}

std::uint32_t TransferTracks::packets_accepted() const {
  std::uint32_t n = 0;
  for (const Track& t : tracks_) n += t.decoder.ok_count();
  return n;
}

std::uint32_t TransferTracks::packets_damaged() const {
  std::uint32_t n = 0;
  for (const Track& t : tracks_) n += t.decoder.damaged_count();
  return n;
}

float TransferTracks::progress() const {
  return preferred().decoder.progress();
}

std::vector<TransferTracks::Seen> TransferTracks::transfers() const {
  std::vector<Seen> seen;
  for (const Track& t : tracks_)
    if (t.hash) seen.push_back({*t.hash, t.first_picture});
  return seen;
}

std::optional<TransferTracks::Seen> TransferTracks::take_newly_seen() {
  return std::exchange(newly_seen_, std::nullopt);
}

}  // namespace quillmere::cli
