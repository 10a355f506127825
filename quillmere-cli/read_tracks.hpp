#pragma once
// Pictures of codes of more than one transfer, read from a folder: each picture is given whole to
// the transfer it belongs to, and each transfer has a fountain decoder of its own, so that one
// transfer's codes never spoil another's.
//
// A picture shows one screen's frame, so its codes are all one transfer's. One that holds a header
// belongs to that header's transfer. Symbols carry no mark of their transfer, so any other picture
// is judged by its codes: one read before in a transfer (the same ID with the same check) puts it
// there, and a transfer that already has one of its IDs with other bytes is ruled out; then it goes
// to the transfer whose codes it continues (each transfer's IDs grow from frame to frame), and when
// two continue it about equally (two transfers shown in step), to the one whose last pictures held
// the same parity of position (pictures in turn), else to the one the last picture went to (one
// transfer's pictures after another's). A wrong guess can only cost the transfer it went to: its
// digest does not match and that decoder starts again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillmere/hash.hpp"
#include "quillmere/light.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::cli {

class TransferTracks {
 public:
  // Pictures after which the first transfer, none of its codes read, has gone quiet: another
  // transfer rebuilt by then takes over (as the receive screen's decoder lets it).
  static constexpr std::size_t kQuietPictures = 16;
  static constexpr std::size_t kMaxTransfers = 8;

  // `wanted`: lower-case hexadecimal digits the wanted transfer's digest begins with; empty for
  // the first transfer seen.
  explicit TransferTracks(std::string wanted = {});

  // One picture's payloads (light packets among them); `picture` numbers the pictures in reading
  // order, the same number when a picture is looked at again. The content once the transfer to
  // rebuild is complete.
  std::optional<Bytes> push(const Payloads& payloads, std::size_t picture, std::string_view name);
  // The content of another transfer rebuilt meanwhile, when the first one was not and has gone
  // quiet (its pictures stopped and another's went on); push already returns it as soon as it is.
  std::optional<Bytes> fallback() const;

  // Codes to look for in the next picture.
  std::pair<std::uint32_t, std::uint32_t> scan_grid();
  std::uint32_t packets_accepted() const;
  std::uint32_t packets_damaged() const;
  float progress() const;

  struct Seen {
    Digest hash;
    std::string first_picture;
  };
  // Every transfer whose header was read, in the order first seen.
  std::vector<Seen> transfers() const;
  // The transfer newly seen in the last picture pushed, once per transfer after the first.
  std::optional<Seen> take_newly_seen();

 private:
  struct Track {
    FountainDecoder decoder;
    std::optional<Digest> hash;  // none until its header is read (the first track only)
    std::int64_t last_esi = -1;
    std::optional<std::size_t> last_picture;
    std::unordered_map<std::uint32_t, std::uint32_t> check_of;  // symbol ID -> its packet's CRC
    std::optional<Bytes> rebuilt;
    std::string first_picture;
    std::vector<std::size_t> recent_pictures;  // the last few pictures given to it
  };
  struct Picture;  // what one picture's light packets say

  std::optional<std::size_t> choose(const Picture& p, std::size_t picture);
  void note(std::size_t track, const Picture& p, std::size_t picture);
  std::int64_t codes_per_frame(std::size_t track) const;
  std::optional<std::size_t> track_for(const Digest& hash, std::string_view name);
  bool wanted(const Track& t) const;
  const Track& preferred() const;

  std::string wanted_;
  std::vector<Track> tracks_;
  std::vector<std::optional<std::size_t>> track_of_picture_;
  std::optional<std::size_t> last_track_;
  std::size_t last_picture_ = 0;
  std::optional<Seen> newly_seen_;
};

}  // namespace quillmere::cli
