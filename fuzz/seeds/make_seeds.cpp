// Writes the seed corpus of every fuzz target into OUT/<target>/, each seed made by the
// project's own writers: packs from assemble and its wrappers, manifests from manifest_to_json,
// headers from a fountain stream. Sealed seeds use the cheapest accepted key settings (the
// writer itself always uses costlier ones, which the unseal target skips), so they are sealed
// here with libargon2 and libsodium in the sealed layout.
//
//   fuzz-make-seeds OUT

#include <argon2.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmere/fast/ticket.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_reply.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qr.hpp"
#include "quillmere/seal.hpp"
#ifdef QM_FUZZ_DESKTOP
#include "recent/recent.hpp"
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
  // File modes and empty folders, the keys readers that do not know them pass over.
  std::vector<PackEntry> with_modes{{"run.sh", 100, 0, 0755}, {"key", 150, 100, 0600}};
  packs.push_back(
      need(assemble(PayloadKind::Tree, "kept", with_modes, tree_payload, store, {"empty", "a/b"}),
           "modes"));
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

// The fountain decoder target's framing: a 16-bit length word per packet (CRC repaired).
void append_framed(Bytes& out, ByteView packet) {
  append_le<std::uint16_t>(out, static_cast<std::uint16_t>(packet.size()));
  append(out, packet);
}

void fountain_seeds() {
  const Bytes payload = repeated_text(700);
  const LightProfile profile{};
  const auto made = FountainStream::create(payload, profile, 1);
  const FountainStream& stream = need(made, "fountain stream");
  const auto& source = stream.source_packets();
  const std::uint64_t k = source.size();
  Bytes in_order, shuffled, with_repair, header_only;
  append_framed(in_order, stream.header_packet());
  for (const Bytes& p : source) append_framed(in_order, p);
  for (auto it = source.rbegin(); it != source.rend(); ++it) append_framed(shuffled, *it);
  append_framed(shuffled, stream.header_packet());
  append_framed(with_repair, stream.header_packet());
  append_framed(with_repair, source.front());
  for (std::uint64_t i = k; i < k + 3; ++i) append_framed(with_repair, stream.packet(i));
  append_framed(header_only, stream.header_packet());
  write_seed("fountain_decoder", "in-order", in_order);
  write_seed("fountain_decoder", "reversed", shuffled);
  write_seed("fountain_decoder", "with-repair", with_repair);
  write_seed("fountain_decoder", "header-only", header_only);
}

// Replies as a receiver writes them: one alone, and one followed by a few more, each after its
// byte of time step and codes shown (the reply target's framing).
void reply_seeds() {
  const Digest d = blake3_hash(as_bytes("reply"));
  const Bytes reading =
      LightReply::from_figures(ReplyState::Reading, d, 1, 0.4f, 40, 1, 30, 24).to_bytes();
  write_seed("light_reply", "reading", reading);
  Bytes sequence = reading;
  std::uint16_t number = 2;
  for (ReplyState st : {ReplyState::Reading, ReplyState::Reading, ReplyState::Restarted,
                        ReplyState::Reading, ReplyState::Done}) {
    sequence.push_back(0x32);  // half a second later, three codes per frame shown
    append(sequence, LightReply::from_figures(st, d, number++, 0.5f, 33, 0, 30, 30).to_bytes());
  }
  write_seed("light_reply", "sequence", sequence);
}

// What write_plain puts on the wire, caught from a local socket pair.
Bytes plain_frames(const std::vector<std::string>& bodies) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
  {
    fast::TcpStream out(fds[0]);
    for (const auto& b : bodies)
      if (!fast::write_plain(out, as_bytes(b))) std::exit(1);
  }
  Bytes frames;
  std::uint8_t buf[4096];
  for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;)
    frames.insert(frames.end(), buf, buf + n);
  ::close(fds[1]);
  return frames;
}

void fast_seeds() {
  write_seed("fast_plain", "one", plain_frames({std::string(32, 'a')}));
  write_seed("fast_plain", "three", plain_frames({"x", std::string(256, 'b'), ""}));
  // The session target's chunks: mode 1 (seal), 16-bit length, message.
  Bytes chunks;
  for (std::string_view m : {"hello", "", "a longer message that spans a few more bytes"}) {
    chunks.push_back(1);
    append_le<std::uint16_t>(chunks, static_cast<std::uint16_t>(m.size()));
    append(chunks, m);
  }
  write_seed("fast_session", "sealed", chunks);
  // A Stop: kind 10, a reason byte, its text.
  Bytes stop{1, 0, 0, 10, 3};
  append(stop, std::string_view("album/a.bin changed while it was read"));
  store_le<std::uint16_t>(stop.data() + 1, static_cast<std::uint16_t>(stop.size() - 3));
  write_seed("fast_session", "stop", stop);
  // The trusted handshake: a mode byte, then frames of a length byte and their bytes.
  write_seed("fast_trusted", "offerer-garbage", Bytes{0, 32, 1, 2, 3});
  write_seed("fast_trusted", "fetcher-refusal", Bytes{1, 1, 3});
  write_seed("fast_trusted", "named-offerer", Bytes{2, 4, 'D', 'e', 's', 'k', 1, 0});
  write_seed("fast_trusted", "impostor-fetcher", Bytes{3, 4, 'D', 'e', 's', 'k'});
  write_seed("keystore", "paired",
             as_bytes("{\n  \"secret_key\": \"" + std::string(64, '1') +
                      "\",\n  \"name\": \"Desk\",\n  \"trusted\": [\n    {\"name\": \"Studio\", "
                      "\"public_key\": \"" + std::string(64, '2') + "\", \"since\": \"2025-01-02\"}\n  ]\n}\n"));
  write_seed("ticket", "ipv4", as_bytes("QMTK1|Linux-ABC|192.168.1.20|40123|1234"));
  // browser_request: the first byte says what the rest is (see the target).
  write_seed("browser_request", "route-file", as_bytes("\x00GET\n/CQgHBgUEAwIBAAECAwQFBg/file/3"));
  write_seed("browser_request", "route-up",
             as_bytes("\x00POST\n/CQgHBgUEAwIBAAECAwQFBg/up/2/131106"));
  write_seed("browser_request", "range", as_bytes("\x01\x00\x00\x10\x00\x00\x00\x00\x00bytes=100-"));
  write_seed("browser_request", "base64url", as_bytes("\x02Zm9vYmFy"));
  write_seed("browser_request", "name", as_bytes("\x03../photos/IMG 12:30.jpg"));
  write_seed("browser_request", "upload", as_bytes("\x04\xff\xff\xff\xff\x07hello, computer"));
  write_seed("ticket", "ipv6", as_bytes("QMTK1|Mac-K7Q|fe80::1%en0|5000|0042"));
}

// Luma frames of one and two codes, as the reader target takes them.
void qr_seeds() {
  const Bytes payload = repeated_text(20);
  for (std::uint8_t codes : {1, 2}) {
    UniqueFrame frame;
    frame.grid_w = codes;
    for (std::uint8_t i = 0; i < codes; ++i) {
      Bytes p = payload;
      p[0] = static_cast<std::uint8_t>('0' + i);
      frame.codes.push_back(need(encode_qr_matrix(p, 2, QrEcc::L), "qr"));
    }
    const RgbaImage img = raster_unique_frame(frame, 2);
    Bytes in{static_cast<std::uint8_t>(img.width - 1), static_cast<std::uint8_t>(img.height - 1),
             codes, 1};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) in.push_back(img.pixels[i]);
    write_seed("qr_read", "codes-" + std::to_string(codes), in);
  }
}

// A small PNG and a small JPEG as their layouts go (chunks and markers; nothing is decoded), with
// a little metadata each.
void picture_seeds() {
  auto be32 = [](Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  using namespace std::string_view_literals;
  for (const auto& [type, data] :
       {std::pair<std::string_view, std::string_view>{"IHDR", "0123456789abc"},
        {"tEXt", "Comment\0hello"sv},
        {"IDAT", "\x78\x01image"},
        {"IEND", ""}}) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    append(png, type);
    append(png, data);
    be32(png, 0);
  }
  write_seed("picture_check", "png", png);
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 'J', 'F',  'I',  'F', 0xFF, 0xFE, 0,   4,    'h', 'i',
                0xFF, 0xDA, 0,    4,    1, 2, 'a', 0xFF, 0x00, 'b', 0xFF, 0xD1, 'c', 0xFF, 0xD9};
  write_seed("picture_check", "jpeg", jpeg);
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
    // The stage target's first byte chooses the size of the pieces the payload arrives in.
    Bytes arriving{static_cast<std::uint8_t>(i * 37)};
    arriving.insert(arriving.end(), packs[i].bytes.begin(), packs[i].bytes.end());
    write_seed("stage_arrival", name, arriving);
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
  fountain_seeds();
  reply_seeds();
  fast_seeds();
  qr_seeds();
  picture_seeds();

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

  // recent.json as the history writes it.
  using desktop::recent::ItemKind;
  using desktop::recent::Method;
  desktop::recent::RecentItem sent{
      "1765000000-0042",    true,       Method::Light,  "notes.txt",  1234,
      std::string(64, 'a'), 1765000000, ItemKind::Text, "first line", 1,
      std::nullopt,         false};
  desktop::recent::RecentItem got{"1765000100-1234",
                                  false,
                                  Method::Fast,
                                  "photos",
                                  9876543,
                                  std::string(64, 'b'),
                                  1765000100,
                                  ItemKind::Tree,
                                  std::nullopt,
                                  12,
                                  "/home/user/Downloads/photos",
                                  true};
  write_seed("recent", "two", as_bytes(desktop::recent::items_to_json({sent, got})));
  write_seed("recent", "empty", as_bytes(desktop::recent::items_to_json({})));
#endif
  return g_failures;
}
