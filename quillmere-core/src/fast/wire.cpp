#include "quillmere/fast/wire.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "keys.hpp"
#include "quillmere/fast/spake2.hpp"

namespace quillmere::fast {

namespace {
Error fast_error(const char* text) {
  return err::Fast{text};
}
}  // namespace

bool valid_pin(std::string_view pin) {
  if (pin.size() != 4) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

Status require_pin(std::string_view pin) {
  if (!valid_pin(pin)) return fail(fast_error("pin must be 4 digits"));
  return {};
}

Status write_plain(TcpStream& stream, ByteView body, std::uint8_t version) {
  Bytes frame;
  frame.reserve(kPlainHeader + body.size());
  append(frame, kFrameMagic);
  frame.push_back(version);
  append_le(frame, static_cast<std::uint32_t>(body.size()));
  append(frame, body);
  return stream.write_all(frame);
}

Result<std::optional<std::uint8_t>> plain_version(ByteView head) {
  if (head.empty()) return std::optional<std::uint8_t>();  // nothing to judge yet
  const std::size_t magic = std::min(head.size(), kFrameMagic.size());
  if (std::memcmp(head.data(), kFrameMagic.data(), magic) != 0)
    return fail(err::Fast{std::string(kNotOurProtocol)});
  if (head.size() <= 4) return std::optional<std::uint8_t>();
  if (head[4] < kProtocolVersion) return fail(err::Fast{std::string(kPeerOlder)});
  if (head[4] > kTrustedVersion) return fail(err::Fast{std::string(kPeerNewer)});
  return std::optional<std::uint8_t>(head[4]);
}

Result<std::uint32_t> check_plain_header(ByteView head, std::uint8_t version) {
  if (head.empty()) return 0;  // nothing to judge yet
  const std::size_t magic = std::min(head.size(), kFrameMagic.size());
  if (std::memcmp(head.data(), kFrameMagic.data(), magic) != 0)
    return fail(err::Fast{std::string(kNotOurProtocol)});
  if (head.size() <= 4) return 0;
  if (head[4] < version) return fail(err::Fast{std::string(kPeerOlder)});
  if (head[4] > version) return fail(err::Fast{std::string(kPeerNewer)});
  if (head.size() < kPlainHeader) return 0;
  const std::uint32_t n = load_le<std::uint32_t>(head.data() + 5);
  if (n > kMaxPlainBody) return fail(fast_error("fast handshake too large"));
  return n;
}

Result<Bytes> read_plain(TcpStream& stream, std::uint8_t version) {
  std::uint8_t head[kPlainHeader];
  if (auto st = stream.read_exact(head); !st) return fail(st.error());
  auto n = check_plain_header(head, version);
  if (!n) return fail(n.error());
  Bytes body(*n);
  if (auto st = stream.read_exact(body); !st) return fail(st.error());
  return body;
}

bool constant_eq(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
  return sodium_memcmp(a.data(), b.data(), 32) == 0;
}

Sealer::Sealer(Sealer&& o) noexcept : key(o.key), counter(o.counter) {
  o.wipe();
}

Sealer& Sealer::operator=(Sealer&& o) noexcept {
  if (this != &o) {
    key = o.key;
    counter = o.counter;
    o.wipe();
  }
  return *this;
}

void Sealer::wipe() {
  sodium_memzero(key.data(), key.size());
}

Result<std::array<std::uint8_t, 12>> Sealer::nonce() {
  if (counter == UINT64_MAX) return fail(fast_error("nonce exhausted"));
  std::array<std::uint8_t, 12> n{};
  store_le(n.data() + 4, counter);
  ++counter;
  return n;
}

Session::Session(Sealer write, Sealer read, TcpStream stream)
    : write_(std::move(write)), read_(std::move(read)), stream_(std::move(stream)) {}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    close();
    write_ = std::move(o.write_);
    read_ = std::move(o.read_);
    stream_ = std::move(o.stream_);
    out_ = std::move(o.out_);
  }
  return *this;
}

void Session::close() {
  stream_.close();
  write_.wipe();
  read_.wipe();
}

namespace {

// ChaCha20-Poly1305 as RFC 8439 defines it (empty associated data), composed from libsodium's
// primitives so that a message can be sealed from two places in memory without first joining
// them; libsodium's own AEAD opens it. Block 0 of the key stream keys Poly1305; the message is
// XORed from block 1 on.
class Aead {
 public:
  Aead(const std::array<std::uint8_t, 12>& nonce, const std::array<std::uint8_t, 32>& key)
      : nonce_(nonce.data()), key_(key.data()) {
    std::uint8_t block0[64];
    ok_ = crypto_stream_chacha20_ietf(block0, sizeof block0, nonce_, key_) == 0 &&
          crypto_onetimeauth_poly1305_init(&mac_, block0) == 0;
    sodium_memzero(block0, sizeof block0);
  }
  ~Aead() { sodium_memzero(&mac_, sizeof mac_); }
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // Encrypts `n` bytes from `in` to `out` (which may be the same) starting at key-stream block
  // `block`, and authenticates the ciphertext.
  void seal(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint64_t block) {
    ok_ = ok_ && block <= UINT32_MAX &&
          crypto_stream_chacha20_ietf_xor_ic(out, in, n, nonce_, static_cast<std::uint32_t>(block),
                                             key_) == 0 &&
          crypto_onetimeauth_poly1305_update(&mac_, out, n) == 0;
  }
  // Writes the tag over the `m` message bytes sealed so far; false if any step failed.
  bool tag(std::size_t m, std::uint8_t out[kTagSize]) {
    static constexpr std::uint8_t kZeros[16] = {};
    std::uint8_t lengths[16] = {};  // associated-data length 0, then the message length
    store_le(lengths + 8, static_cast<std::uint64_t>(m));
    return ok_ && crypto_onetimeauth_poly1305_update(&mac_, kZeros, (16 - m % 16) % 16) == 0 &&
           crypto_onetimeauth_poly1305_update(&mac_, lengths, sizeof lengths) == 0 &&
           crypto_onetimeauth_poly1305_final(&mac_, out) == 0;
  }

 private:
  crypto_onetimeauth_poly1305_state mac_;
  const std::uint8_t* nonce_;
  const std::uint8_t* key_;
  bool ok_ = false;
};

}  // namespace

Status Session::write(ByteView message) {
  return write({}, message);
}

Status Session::write(ByteView head, ByteView body) {
  const std::size_t m = head.size() + body.size();
  if (m > kMaxMessage) return fail(fast_error("fast message too large"));
  auto nonce = write_.nonce();
  if (!nonce) return fail(nonce.error());
  const std::size_t c = m + kTagSize;
  out_.resize(4 + c);  // grows once; later frames reuse it
  store_le(out_.data(), static_cast<std::uint32_t>(c));
  std::uint8_t* ct = out_.data() + 4;
  Aead aead(*nonce, write_.key);
  // The head, and as much of the body as completes the head's last key-stream block, are
  // gathered and sealed in place; the rest of the body is sealed straight from where it lies.
  const std::size_t lead = std::min(m, (head.size() + 63) / 64 * 64);
  if (!head.empty()) std::memcpy(ct, head.data(), head.size());
  if (lead > head.size()) std::memcpy(ct + head.size(), body.data(), lead - head.size());
  if (lead > 0) aead.seal(ct, ct, lead, 1);
  if (m > lead) aead.seal(ct + lead, body.data() + (lead - head.size()), m - lead, 1 + lead / 64);
  if (!aead.tag(m, ct + m)) return fail(fast_error("encrypt"));
  return stream_.write_all(out_);
}

Status Session::read_into(Bytes& message) {
  std::uint8_t head[4];
  if (auto st = stream_.read_exact(head); !st) return fail(st.error());
  const std::uint32_t c = load_le<std::uint32_t>(head);
  if (c > kMaxCiphertext) return fail(fast_error("fast length cap"));
  // Every byte is overwritten by the read; a reused buffer only zero-fills what it grows by.
  message.resize(c);
  if (auto st = stream_.read_exact(message); !st) return fail(st.error());
  auto nonce = read_.nonce();
  if (!nonce) return fail(nonce.error());
  if (c < kTagSize) return fail(fast_error("fast auth failed"));
  const std::size_t m = c - kTagSize;
  // Opened in place: the plaintext is the ciphertext's prefix.
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(message.data(), nullptr, message.data(), m,
                                                         message.data() + m, nullptr, 0,
                                                         nonce->data(), read_.key.data()) != 0)
    return fail(fast_error("fast auth failed"));
  message.resize(m);
  return {};
}

Result<Bytes> Session::read() {
  Bytes message;
  if (auto st = read_into(message); !st) return fail(st.error());
  return message;
}

Result<Session> handshake(TcpStream stream, std::string_view pin, bool fetcher) {
  if (sodium_init() < 0) return fail(fast_error("crypto init"));
  const ByteView password = as_bytes(pin);
  auto spake = Spake2::start(fetcher ? Spake2::Side::A : Spake2::Side::B, password,
                             as_bytes(kFetcherIdentity), as_bytes(kOffererIdentity));
  if (!spake) return fail(spake.error());

  Bytes peer_msg;
  if (fetcher) {
    if (auto st = write_plain(stream, spake->message()); !st) return fail(st.error());
    auto got = read_plain(stream);
    if (!got) return fail(got.error());
    peer_msg = std::move(*got);
  } else {
    auto got = read_plain(stream);
    if (!got) return fail(got.error());
    peer_msg = std::move(*got);
    if (auto st = write_plain(stream, spake->message()); !st) return fail(st.error());
  }
  auto shared = spake->finish(peer_msg);
  if (!shared) return fail(shared.error());
  HandshakeKeys keys;
  derive_handshake_keys(*shared, keys);

  if (fetcher) {
    if (auto st = write_plain(stream, keys.fetch_tag); !st) return fail(st.error());
    auto reply = read_plain(stream);
    if (!reply) return fail(reply.error());
    if (!tag_matches(*reply, keys.offer_tag)) return fail(err::WrongPin{});
    return Session(Sealer(keys.fetch_to_offer), Sealer(keys.offer_to_fetch), std::move(stream));
  }
  auto tag = read_plain(stream);
  if (!tag) return fail(tag.error());
  if (!tag_matches(*tag, keys.fetch_tag)) {
    // Zeros make a fetcher with the wrong PIN fail its own check instead of waiting.
    const std::array<std::uint8_t, 32> zeros{};
    (void)write_plain(stream, zeros);
    return fail(err::WrongPin{});
  }
  if (auto st = write_plain(stream, keys.offer_tag); !st) return fail(st.error());
  return Session(Sealer(keys.offer_to_fetch), Sealer(keys.fetch_to_offer), std::move(stream));
}

}  // namespace quillmere::fast
