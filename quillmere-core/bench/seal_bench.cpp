// Sealing 8 MiB: the whole call against its two parts, the key derivation (Argon2id, 32 MiB,
// 3 iterations, 1 lane) and the XChaCha20-Poly1305 pass, so seal/unseal can be read as
// "derivation + AEAD + overhead". libsodium's own Argon2id at the same settings is a peer for
// the derivation.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "quillmere/seal.hpp"

using namespace quillmere;

namespace {

// 8 MiB, shared by the seal and AEAD cases so that their bytes per second compare directly.
constexpr std::size_t kSize = 8u << 20;
constexpr const char* kPassword = "correct horse battery";

// An xorshift32 with a fixed seed, keeping the low byte of each step, so every call yields the
// same 8 MiB.
Bytes payload() {
  Bytes b(kSize);
  std::uint32_t x = 0x12345678;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

// Each iteration times the whole call, key derivation included, which dominates at these Argon2id
// settings.
void BM_Seal(benchmark::State& state) {
  const Bytes in = payload();
  for (auto _ : state) {
    auto sealed = seal(in, kPassword);
    if (!sealed) state.SkipWithError(sealed.error().display().c_str());
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The input is sealed once before timing. If that fails there is nothing to time, so the run
// aborts.
void BM_Unseal(benchmark::State& state) {
  auto sealed = seal(payload(), kPassword);
  if (!sealed) std::abort();
  for (auto _ : state) {
    auto plain = unseal(*sealed, kPassword);
    if (!plain) state.SkipWithError(plain.error().display().c_str());
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Parameters are t = 3, m = 32768 KiB (32 MiB), p = 1 and a 32-byte output. A fixed salt makes
// every iteration identical work.
void BM_KeyDerivation_libargon2(benchmark::State& state) {
  std::uint8_t salt[16] = {1, 2, 3}, key[32];
  for (auto _ : state) {
    if (argon2id_hash_raw(3, 32768, 1, kPassword, std::strlen(kPassword), salt, sizeof salt, key,
                          sizeof key) != ARGON2_OK)
      state.SkipWithError("argon2");
    benchmark::DoNotOptimize(key);
  }
}

void BM_KeyDerivation_libsodium(benchmark::State& state) {
  std::uint8_t salt[16] = {1, 2, 3}, key[32];
  for (auto _ : state) {
    // libsodium takes memory in bytes: 32768 * 1024 is the same 32 MiB that libargon2 takes in
    // KiB.
    if (crypto_pwhash(key, sizeof key, kPassword, std::strlen(kPassword), salt, 3, 32768u * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
      state.SkipWithError("pwhash");
    benchmark::DoNotOptimize(key);
  }
}

void BM_AeadEncrypt(benchmark::State& state) {
  const Bytes in = payload();
  // The layout is a 52-byte prefix, used as additional data, then the ciphertext and 16-byte tag:
  // 52 + size + 16, which is size + 68.
  Bytes out(in.size() + 68);
  std::uint8_t key[32] = {7}, nonce[24] = {9};
  for (auto _ : state) {
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 52, &n, in.data(), in.size(),
                                               out.data(), 52, nullptr, nonce, key);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_AeadDecrypt(benchmark::State& state) {
  const Bytes in = payload();
  Bytes sealed(in.size() + 68), out(in.size());
  std::uint8_t key[32] = {7}, nonce[24] = {9};
  // The ciphertext is built once outside timing with the same layout, key and nonce. The prefix
  // must be passed again as additional data or the tag check fails.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + 52, nullptr, in.data(), in.size(),
                                             sealed.data(), 52, nullptr, nonce, key);
  for (auto _ : state) {
    // size - 52 covers the ciphertext plus its tag. A nonzero return means authentication failed.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, sealed.data() + 52,
                                                   sealed.size() - 52, sealed.data(), 52, nonce,
                                                   key) != 0)
      state.SkipWithError("tag");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unseal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDerivation_libargon2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDerivation_libsodium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AeadEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AeadDecrypt)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // libsodium must be initialised before any pwhash or AEAD call. A negative return means it
  // cannot be used, so nothing runs.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
