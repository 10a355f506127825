#pragma once
// The offerer's word that it is still reading its files: sent after the handshake, before the
// Offer, first after a delay and then at a steady pace, so that a fetcher knows the sender is
// alive and how far its reading has come. A fetcher that does not know the message gives up
// after its read time-out; the first one goes out after kWaitAfter, within that time-out, so
// packs read before then reach such a fetcher as they always did.

#include <chrono>
#include <cstdint>
#include <optional>

#include "quillmere/bytes.hpp"

namespace quillmere::fast {

// Kind, bytes read so far (u64), bytes to read in all (u64), little-endian as in the Offer.
inline constexpr std::size_t kWaitSize = 17;
inline constexpr std::chrono::milliseconds kWaitAfter{10'000};
inline constexpr std::chrono::milliseconds kWaitEvery{2'000};

struct WaitProgress {
  std::uint64_t read = 0;
  std::uint64_t total = 0;
};

Bytes wait_message(std::uint64_t read, std::uint64_t total);
// The progress a Wait message carries; none when `message` is not one (wrong kind or length).
std::optional<WaitProgress> parse_wait(ByteView message);

}  // namespace quillmere::fast
