// Writes the seed corpus of every fuzz target into OUT/<target>/, each seed made by the
// project's own writers: packs from assemble and its wrappers, manifests from manifest_to_json,
// headers from a fountain stream. Sealed seeds use the cheapest accepted key settings (the
// writer itself always uses costlier ones, which the unseal target skips), so they are sealed
// here with libargon2 and libsodium in the sealed layout.
//
//   fuzz-make-seeds OUT

#include <argon2.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmere/light.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/seal.hpp"
#ifdef QM_FUZZ_DESKTOP
#include "settings.hpp"
#endif

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

fs::path g_out;
int g_failures = 0;

void write_seed(const std::string& target, const std::string& name, ByteView bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
const T& need(const Result<T>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "fuzz-make-seeds: %s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return *r;
}

Bytes repeated_text(std::size_t n) {
  const std::string_view line = "the quick brown fox jumps over the lazy dog\n";
  Bytes out;
  while (out.size() < n) append(out, line);
  out.resize(n);
  return out;
}

std::vector<Pack> sample_packs() {
  const PackOptions store{std::nullopt, Compression::Store};
  const PackOptions squeeze{std::nullopt, Compression::Compress};
  std::vector<Pack> packs;
  packs.push_back(need(pack_text(PayloadKind::TextPlain, "hello", store), "text"));
  packs.push_back(
      need(pack_text(PayloadKind::TextUriList, "https://example.org/\n", store), "links"));
  packs.push_back(need(pack_text(PayloadKind::TextMarkdown, "# Title\n\n[a](b)\n", squeeze), "md"));
  packs.push_back(need(pack_bytes(PayloadKind::File, "photo.jpg", "photo.jpg",
                                  as_bytes("\xff\xd8\xff\xe0 not really a jpeg"), store),
                       "file"));
  const Bytes tree_payload = repeated_text(300);
  std::vector<PackEntry> entries{
      {"docs/a.txt", 100, 0}, {"docs/sub/b.txt", 150, 100}, {"c.bin", 50, 250}, {"empty", 0, 300}};
  packs.push_back(
      need(assemble(PayloadKind::Tree, "folder", entries, tree_payload, squeeze), "tree"));
  packs.push_back(
      need(assemble(PayloadKind::Tree, "folder", entries, tree_payload, store), "tree"));
  packs.push_back(need(assemble(PayloadKind::Tree, "nothing", {}, {}, store), "empty"));
  return packs;
}

// The sealed layout: "QMSL", version, suite, memory, iterations, lanes, salt, nonce, then
// XChaCha20-Poly1305 of the plain bytes with the header as associated data.
Bytes cheap_seal(ByteView plain, std::string_view password, std::uint8_t fill) {
  Bytes out(kSealOverhead + plain.size());
  std::uint8_t* h = out.data();
  std::memcpy(h, "QMSL", 4);
  h[4] = 1;
  h[5] = 1;
  store_le<std::uint32_t>(h + 6, 8192);
  h[10] = 1;
  h[11] = 1;
  std::memset(h + 12, fill, 40);  // salt and nonce: fixed, so the corpus is reproducible
  std::uint8_t key[32];
  if (argon2id_hash_raw(1, 8192, 1, password.data(), password.size(), h + 12, 16, key,
                        sizeof key) != ARGON2_OK ||
      sodium_init() < 0) {
    std::fprintf(stderr, "fuzz-make-seeds: key derivation failed\n");
    std::exit(1);
  }
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(h + kSealHeaderSize, &written, plain.data(),
                                             plain.size(), h, kSealHeaderSize, nullptr, h + 28,
                                             key);
  sodium_memzero(key, sizeof key);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-make-seeds OUT\n");
    return 2;
  }
  g_out = argv[1];

  const auto packs = sample_packs();
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const std::string name = "pack-" + std::to_string(i);
    write_seed("decode_pack", name, packs[i].bytes);
    write_seed("unpack_to", name, packs[i].bytes);
    const auto json = need(manifest_to_json(packs[i].manifest), "manifest");
    write_seed("parse_manifest", "manifest-" + std::to_string(i), as_bytes(json));
  }

  write_seed("unseal", "sealed-text", cheap_seal(packs[0].bytes, "fuzz-password", 7));
  write_seed("unseal", "sealed-empty", cheap_seal({}, "fuzz-password", 9));
  write_seed("unseal", "sealed-wrong-password", cheap_seal(packs[1].bytes, "another-password", 3));

  // Transfer headers as the sender writes them, for a few sizes and grids.
  int n = 0;
  for (std::uint64_t f : {1ull, 700ull, 5000ull, 33554432ull})
    for (std::uint8_t grid : {1, 2}) {
      FountainHeader h;
      h.transfer_length = f;
      h.symbol_size = 256;
      h.source_symbols = static_cast<std::uint32_t>((f + 255) / 256);
      h.source_blocks = 1;
      h.sub_blocks = 1;
      h.alignment = 4;
      h.oti = {static_cast<std::uint8_t>(f >> 32),
               static_cast<std::uint8_t>(f >> 24),
               static_cast<std::uint8_t>(f >> 16),
               static_cast<std::uint8_t>(f >> 8),
               static_cast<std::uint8_t>(f),
               0,
               1,
               0,
               1,
               0,
               1,
               4};
      h.hash = blake3_hash(as_bytes("fountain"));
      h.qr_version = 10;
      h.grid_w = grid;
      h.grid_h = grid;
      h.unique_fps = 10;
      h.ecc = QrEcc::L;
      write_seed("fountain_header", "header-" + std::to_string(n++), h.to_bytes());
    }
#ifdef QM_FUZZ_DESKTOP
  // settings.json as the application writes it: defaults, a customised file, an old revision.
  desktop::Settings s = desktop::Settings::make_default();
  s.device_name = "Linux-ABC";
  write_seed("settings", "default", as_bytes(desktop::settings_to_json(s)));
  s.qr_version = 14;
  s.grid_w = 2;
  s.grid_h = 2;
  s.unique_fps = 20;
  s.speed = "turbo";
  s.fast_enabled = false;
  s.extra_excludes = {"*.tmp", "build"};
  s.show_details = true;
  write_seed("settings", "custom", as_bytes(desktop::settings_to_json(s)));
  s.light_profile_rev = 0;
  write_seed("settings", "old-revision", as_bytes(desktop::settings_to_json(s)));
#endif
  return g_failures;
}
