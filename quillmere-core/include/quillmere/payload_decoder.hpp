#pragma once
// A pack's stored payload turned into its uncompressed bytes as it streams by, the way a Wi-Fi
// arrival is written straight into its files: never more bytes than the manifest declares, and
// at the end the length and the payload's hash the manifest declares.

#include <cstdint>
#include <functional>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"

namespace quillmere {

class PayloadDecoder {
 public:
  // Without `check_hash`, only the lengths are checked at the end: for bytes whose digest is
  // checked as a whole anyway (a Wi-Fi arrival, whose offer's digest covers the manifest that
  // declares the payload's hash), a second pass of BLAKE3 over a stored payload proves nothing.
  explicit PayloadDecoder(const Manifest& manifest, bool check_hash = true);
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  using Output = std::function<Status(std::uint64_t at, ByteView piece)>;
  // The next stored bytes; each uncompressed piece goes to `out` with its payload offset. A
  // stored payload is handed on as it is, without a copy.
  Status feed(ByteView stored, const Output& out);
  // Uncompressed bytes already kept elsewhere (a stored payload only): counted and hashed.
  void skip(ByteView kept);
  // Every stored byte given: InvalidPack ("decompress size mismatch", "truncated compressed
  // payload") or HashMismatch when the payload is not what the manifest declares.
  Status finish() const;
  std::uint64_t produced() const { return produced_; }

 private:
  Status take(ByteView piece, const Output& out);

  const Manifest& manifest_;
  void* dctx_ = nullptr;  // ZSTD_DCtx for zstd payloads
  Bytes out_;
  std::uint64_t produced_ = 0;
  bool frame_done_ = true;
  bool check_hash_;
  Blake3 hasher_;
};

}  // namespace quillmere
