#pragma once
// Fetching a pack straight to disk: the incoming bytes go to a partial file named after the
// offer's digest, hashed as they are written, so that memory stays bounded whatever the size and
// a fetch that was cut off (a broken connection, a killed program, a restart) goes on from the
// bytes the file already holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/fast/wait.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_file.hpp"

namespace quillmere::fast {

struct Offered {
  std::uint64_t size = 0;
  Digest digest{};
};
// Reads messages until the Offer, accepting Wait meanwhile: each one is reported and starts the
// read time-out again (it is the socket's, per message).
Result<Offered> read_offer(Session& session, Bytes& msg, const Waiting& waiting);

// ".quillmere-" and the first 16 hexadecimal digits of the digest, ".partial": hidden, and one
// per offer, so that another offer never touches it.
std::string partial_file_name(const Digest& digest);
// Partial files of offers that never came back are removed when a fetch starts in their folder.
inline constexpr std::chrono::hours kPartialLifetime{24 * 7};
// Removes the partial files in `dir` last written more than kPartialLifetime before `now`, and
// the staging folders there untouched as long (remove_stale_stages); returns how many went.
// Nothing else is looked at or removed.
std::size_t remove_stale_partials(const std::filesystem::path& dir,
                                  std::filesystem::file_time_type now);

struct FileFetch {
  std::filesystem::path partial_dir;  // where the partial file goes
  Progress progress;                  // (bytes held, pack size) per chunk
  Waiting waiting;
  // (bytes already held, pack size) when a fetch goes on from an earlier partial file.
  std::function<void(std::uint64_t, std::uint64_t)> resuming;
  // Called once the partial file holds the whole pack, its digest checked and flushed to disk;
  // returns where the file is now (it may rename it). The receipt goes only after it succeeds;
  // without it the receipt goes at once and the file stays where it is.
  std::function<Result<std::filesystem::path>(const std::filesystem::path&, const Digest&)> store;
  RoomProbe room;  // tests stand in for statvfs
  // Trusted computers (trust.hpp): with an empty PIN the trusted handshake is used; after a PIN
  // transfer the two sides may pair.
  const TrustContext* trust = nullptr;
};

struct FetchedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  Digest digest{};
  std::uint64_t resumed_from = 0;  // bytes the first partial file already held
};

// Downloads the offer at `addr` into a partial file in `partial_dir` (resumed when one for the
// same digest and size is there), retrying broken connections as fetch_pack does. A partial file
// whose bytes do not hash to the digest (damaged on disk) is caught at the end, emptied, and the
// offer fetched again from the start. A file under the partial file's name that is a link, has a
// second name (a hard link to a file elsewhere) or belongs to another user is removed and made
// afresh, never written through. A failure to write (a full disk) is final, not a broken
// connection, and keeps what was written.
Result<FetchedFile> fetch_pack_file(const SocketAddr& addr, std::string_view pin,
                                    const FileFetch& options);

}  // namespace quillmere::fast
