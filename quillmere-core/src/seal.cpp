/*
 * Seals bytes under a password. A header holds magic, version, suite, Argon2id settings, salt and
 * nonce, and a key comes from the password and that salt. The payload is encrypted with
 * XChaCha20-Poly1305, and the whole header is the associated data, so changing any header byte
 * makes decryption fail. Opening reads the settings back from the header, refuses them outside
 * fixed bounds, derives the same key and decrypts. seal and unseal turn allocation failure into an
 * error result.
 */
#include "quillmere/seal.hpp"

#include <argon2.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <new>

#include "quillmere/random.hpp"
#include "quillmere/text.hpp"
#include "seal_header.hpp"

namespace quillmere {

namespace seal_detail {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'S', 'L'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kSuite = 1;  // Argon2id + XChaCha20-Poly1305

// What sealing writes, and what opening accepts (inclusive).
struct KdfSettings {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
  std::uint32_t lanes;
};
// Sealing uses 32 MiB of memory, 3 passes and 1 lane.
constexpr KdfSettings kSealSettings{32768, 3, 1};
constexpr KdfSettings kMinSettings{8192, 1, 1};
// Headers asking for less than 8 MiB or 1 pass, or more than 256 MiB, 10 passes or 4 lanes, are
// refused before any derivation runs.
constexpr KdfSettings kMaxSettings{262144, 10, 4};

bool in_range(const KdfSettings& s) {
  return s.memory_kib >= kMinSettings.memory_kib && s.memory_kib <= kMaxSettings.memory_kib &&
         s.iterations >= kMinSettings.iterations && s.iterations <= kMaxSettings.iterations &&
         s.lanes >= kMinSettings.lanes && s.lanes <= kMaxSettings.lanes;
}

// Argon2id version 0x13 through argon2_ctx, so the version and lanes are exactly the header's
// and not whatever the library's convenience calls default to.
bool derive_key(std::string_view password, ByteView salt, const KdfSettings& s, Key& key) {
  // Checked before pwdlen narrows the size to 32 bits.
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return false;
  argon2_context ctx{};
  ctx.out = key.bytes.data();
  ctx.outlen = static_cast<std::uint32_t>(key.bytes.size());
  // argon2_ctx never writes the password unless asked to clear it (flags stay 0).
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = s.iterations;
  ctx.m_cost = s.memory_kib;
  ctx.lanes = s.lanes;
  // One thread per lane.
  ctx.threads = s.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

}  // namespace

bool sodium_ready() {
  // sodium_init runs once, on first use; a negative result is cached as not ready for every later
  // call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Status new_header(std::string_view password, Header& h, Key& key) {
  // Length is counted by count_scalars, not in bytes.
  if (count_scalars(password) < kMinPasswordChars) return fail(seal_error("password is too short"));
  std::array<std::uint8_t, kSaltSize> salt;
  std::array<std::uint8_t, kNonceSize> nonce;
  // Each seal draws a new salt and nonce.
  if (!os_random(salt) || !os_random(nonce)) return fail(seal_error("no randomness"));
  std::memcpy(h.data(), kMagic, sizeof kMagic);
  h[kVersionAt] = kVersion;
  h[kSuiteAt] = kSuite;
  store_le<std::uint32_t>(h.data() + kMemoryAt, kSealSettings.memory_kib);
  // Iterations and lanes take one header byte each, and the memory a 4-byte little-endian field.
  h[kIterationsAt] = static_cast<std::uint8_t>(kSealSettings.iterations);
  h[kLanesAt] = static_cast<std::uint8_t>(kSealSettings.lanes);
  std::memcpy(h.data() + kSaltAt, salt.data(), salt.size());
  std::memcpy(h.data() + kNonceAt, nonce.data(), nonce.size());
  // Derived from the settings just written, so open_header reproduces this key from the header
  // alone.
  if (!derive_key(password, salt, kSealSettings, key))
    return fail(seal_error("key derivation failed"));
  return {};
}

Status open_header(ByteView h, std::string_view password, Key& key) {
  // Version and suite are checked before any other header field is read.
  if (h[kVersionAt] != kVersion || h[kSuiteAt] != kSuite)
    return fail(seal_error("made by a newer Quillmere; update this app"));
  const KdfSettings settings{load_le<std::uint32_t>(h.data() + kMemoryAt), h[kIterationsAt],
                             h[kLanesAt]};
  // The range check comes before derive_key, so a header cannot request an Argon2 run outside the
  // bounds.
  if (!in_range(settings)) return fail(seal_error("unsafe key settings"));
  if (!derive_key(password, h.subspan(kSaltAt, kSaltSize), settings, key))
    return fail(seal_error("key derivation failed"));
  return {};
}

}  // namespace seal_detail

namespace {

using namespace seal_detail;

Result<Bytes> seal_bytes(ByteView plain, std::string_view password) {
  Header header;
  Key key;
  if (auto ok = new_header(password, header, key); !ok) return fail(ok.error());
  // Oversized input is refused before the output buffer is allocated.
  if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return fail(seal_error("encrypt failed"));
  // The ciphertext goes straight behind the header, in one pass, into the final buffer.
  Bytes out(kSealOverhead + plain.size());
  std::uint8_t* h = out.data();
  std::memcpy(h, header.data(), header.size());
  unsigned long long written = 0;
  // The ciphertext and tag go right after the header, whose bytes are the associated data; written
  // must equal the plaintext size plus the tag.
  if (!sodium_ready() ||
      crypto_aead_xchacha20poly1305_ietf_encrypt(h + kSealHeaderSize, &written, plain.data(),
                                                 plain.size(), h, kSealHeaderSize, nullptr,
                                                 h + kNonceAt, key.bytes.data()) != 0 ||
      written != plain.size() + kTagSize)
    return fail(seal_error("encrypt failed"));
  return out;
}

Result<Bytes> unseal_bytes(ByteView sealed, std::string_view password) {
  // is_sealed guarantees at least kSealOverhead bytes, which covers the header and tag, so the
  // body is never shorter than the tag and the plaintext size below cannot wrap.
  if (!is_sealed(sealed)) return fail(seal_error("not a password-protected payload"));
  Key key;
  if (auto ok = open_header(sealed.first(kSealHeaderSize), password, key); !ok)
    return fail(ok.error());
  // A library that failed to start cannot be trusted to check the tag.
  if (!sodium_ready()) return fail(seal_error("decrypt failed"));
  const std::uint8_t* h = sealed.data();
  const ByteView body = sealed.subspan(kSealHeaderSize);
  Bytes plain(body.size() - kTagSize);
  unsigned long long written = 0;
  // A failed tag check cannot tell a wrong password from altered bytes, so every such failure is
  // reported as WrongPassword.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, body.data(),
                                                 body.size(), h, kSealHeaderSize, h + kNonceAt,
                                                 key.bytes.data()) != 0 ||
      written != plain.size())
    return fail(err::WrongPassword{});
  return plain;
}

}  // namespace

bool is_sealed(ByteView bytes) {
  // The literal is the same four bytes as kMagic.
  return bytes.size() >= kSealOverhead && std::memcmp(bytes.data(), "QMSL", 4) == 0;
}

// The output buffers are as large as the input; running out of memory is a failure value here.
Result<Bytes> seal(ByteView plain, std::string_view password) {
  try {
    return seal_bytes(plain, password);
  } catch (const std::bad_alloc&) {
    return fail(seal_detail::seal_error("out of memory"));
  }
}

Result<Bytes> unseal(ByteView sealed, std::string_view password) {
  // Unsealing allocates a plaintext buffer sized from the input, so allocation failure is caught
  // here as well.
  try {
    return unseal_bytes(sealed, password);
  } catch (const std::bad_alloc&) {
    return fail(seal_error("out of memory"));
  }
}

}  // namespace quillmere
