// Sealing and opening as streams, in bounded memory, byte for byte the format of seal and unseal.
//
// Version 1 is a single XChaCha20-Poly1305 message (libsodium's IETF construction), which can be
// produced and checked a piece at a time from its parts: HChaCha20 turns the key and the first 16
// bytes of the nonce into a subkey; ChaCha20 with that subkey and the nonce's last 8 bytes gives,
// at block 0, the Poly1305 key, and from block 1 on the key stream; Poly1305 covers the header
// (the associated data), the ciphertext, each padded to 16 bytes, and both lengths.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "quillmere/seal.hpp"
#include "seal_header.hpp"

namespace quillmere {

namespace {

using namespace seal_detail;

// Whole ChaCha20 blocks per piece, so that every piece but the last starts on a block.
constexpr std::size_t kPiece = std::size_t{1} << 20;
static_assert(kPiece % 64 == 0);
constexpr std::uint8_t kZeros[16] = {};

// The cipher and the authenticator of one message, fed a piece at a time.
class Message {
 public:
  Message(const Key& key, ByteView header) {
    const std::uint8_t* nonce = header.data() + kNonceAt;
    crypto_core_hchacha20(subkey_.data(), nonce, key.bytes.data(), nullptr);
    std::memcpy(nonce_.data() + 4, nonce + crypto_core_hchacha20_INPUTBYTES, 8);
    std::array<std::uint8_t, 64> block0{};
    crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce_.data(), subkey_.data());
    crypto_onetimeauth_poly1305_init(&mac_, block0.data());
    sodium_memzero(block0.data(), block0.size());
    // The header is the associated data, padded to 16 bytes.
    crypto_onetimeauth_poly1305_update(&mac_, header.data(), header.size());
    crypto_onetimeauth_poly1305_update(&mac_, kZeros, (0x10 - header.size()) & 0xf);
  }
  ~Message() {
    sodium_memzero(subkey_.data(), subkey_.size());
    sodium_memzero(&mac_, sizeof mac_);
  }

  // XORs the key stream into `bytes` in place (a piece starting on a block, or the last one).
  void apply(std::span<std::uint8_t> bytes) {
    crypto_stream_chacha20_ietf_xor_ic(bytes.data(), bytes.data(), bytes.size(), nonce_.data(),
                                       static_cast<std::uint32_t>(1 + done_ / 64), subkey_.data());
    done_ += bytes.size();
  }
  void authenticate(ByteView ciphertext) {
    crypto_onetimeauth_poly1305_update(&mac_, ciphertext.data(), ciphertext.size());
    authenticated_ += ciphertext.size();
  }
  // The tag, once every byte of ciphertext went through authenticate().
  std::array<std::uint8_t, kTagSize> tag() {
    const std::uint64_t text_len = authenticated_;
    crypto_onetimeauth_poly1305_update(&mac_, kZeros, (0x10 - text_len) & 0xf);
    std::uint8_t lengths[16];
    store_le<std::uint64_t>(lengths, kSealHeaderSize);
    store_le<std::uint64_t>(lengths + 8, text_len);
    crypto_onetimeauth_poly1305_update(&mac_, lengths, sizeof lengths);
    std::array<std::uint8_t, kTagSize> out{};
    crypto_onetimeauth_poly1305_final(&mac_, out.data());
    return out;
  }
  std::uint64_t done() const { return done_; }

 private:
  std::array<std::uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey_{};
  std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce_{};
  crypto_onetimeauth_poly1305_state mac_{};
  std::uint64_t done_ = 0, authenticated_ = 0;  // bytes through the cipher, the authenticator
};

// Fills `to` as far as the input goes; how many bytes that was.
Result<std::size_t> fill(const SealRead& read, std::span<std::uint8_t> to) {
  std::size_t got = 0;
  while (got < to.size()) {
    auto n = read(to.subspan(got));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// The most a stream may hold: the block counter of one message is 32 bits.
constexpr std::uint64_t kMaxText = crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX;

}  // namespace

Status seal_stream(const SealRead& read, const SealWrite& write, std::string_view password) try {
  Header header;
  Key key;
  if (auto ok = new_header(password, header, key); !ok) return ok;
  if (!sodium_ready()) return fail(seal_error("encrypt failed"));
  if (auto ok = write(header); !ok) return ok;
  Message message(key, header);
  Bytes piece(kPiece);
  for (;;) {
    auto n = fill(read, piece);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (message.done() + *n > kMaxText) return fail(seal_error("encrypt failed"));
    const std::span<std::uint8_t> bytes(piece.data(), *n);
    message.apply(bytes);
    message.authenticate(bytes);
    if (auto ok = write(bytes); !ok) return ok;
    if (*n < piece.size()) break;
  }
  const auto tag = message.tag();
  return write(tag);
} catch (const std::bad_alloc&) {
  return fail(seal_error("out of memory"));
}

Status unseal_stream(const SealRead& read, const SealWrite& write, std::string_view password) try {
  // The header and the smallest body (the tag alone) first: anything shorter is not sealed.
  Bytes buf(kSealOverhead + kPiece);
  auto first = fill(read, std::span(buf).first(kSealOverhead));
  if (!first) return fail(first.error());
  if (!is_sealed(ByteView(buf).first(*first)))
    return fail(seal_error("not a password-protected payload"));
  Key key;
  const ByteView header = ByteView(buf).first(kSealHeaderSize);
  if (auto ok = open_header(header, password, key); !ok) return ok;
  if (!sodium_ready()) return fail(seal_error("decrypt failed"));
  Message message(key, header);
  // `buf` holds, past the header, bytes not yet opened; the last kTagSize of the input are the
  // tag, so that many are always held back until the input ends.
  Bytes text(buf.begin() + kSealHeaderSize, buf.begin() + kSealOverhead);
  text.resize(kTagSize + kPiece);
  std::size_t held = kTagSize;
  for (bool end = false; !end;) {
    auto n = fill(read, std::span(text).subspan(held));
    if (!n) return fail(n.error());
    held += *n;
    end = held < text.size();
    // Whole blocks while more may come; everything but the tag at the end.
    std::size_t open = held - kTagSize;
    if (!end) open -= open % 64;
    if (message.done() + open > kMaxText) return fail(seal_error("decrypt failed"));
    const std::span<std::uint8_t> bytes(text.data(), open);
    message.authenticate(bytes);
    message.apply(bytes);
    if (auto ok = write(bytes); !ok) return ok;
    std::memmove(text.data(), text.data() + open, held - open);
    held -= open;
  }
  const auto tag = message.tag();
  if (crypto_verify_16(tag.data(), text.data()) != 0) return fail(err::WrongPassword{});
  return {};
} catch (const std::bad_alloc&) {
  return fail(seal_error("out of memory"));
}

}  // namespace quillmere
