// The pack byte format: writer decisions, reader checks, and the helpers both rely on.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cctype>
#include <cstdlib>

#include "pack_fixtures.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/compress.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pathsafe.hpp"

using namespace quillmere;
using quillmere::testing::compressible_text;
using quillmere::testing::random_bytes;
using quillmere::testing::raw_pack;

namespace {

// Default-constructed options, passed wherever a test leaves both the size cap and the compression
// choice at their defaults.
constexpr PackOptions kAuto{};
// Compared literally with the manifest digest of the empty clipboard pack in TextPacks, so that
// check does not go through blake3_hex.
const std::string kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

std::string upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F. The result is a
  // digest that differs only in letter case, which the reader must reject as a hash mismatch.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

template <typename T>
std::string error_of(const Result<T>& r) {
  // Flattens a result into one string, so success and each expected error text can be compared in
  // a single EXPECT_EQ.
  return r ? std::string("(success)") : r.error().display();
}

// Decoding succeeds when `error_prefix` is empty, and otherwise fails with a text starting with it.
void expect_decoded(const Result<DecodedPack>& r, std::string_view what,
                    std::string_view error_prefix) {
  if (error_prefix.empty()) {
    // The streamed message is evaluated only when the expectation fails, so r.error() is touched
    // only on a failed result.
    EXPECT_TRUE(r) << what << ": " << r.error().display();
  } else {
    // ASSERT_FALSE returns from this helper only. The calling test goes on to its next case.
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(r.error().display().starts_with(error_prefix))
        << what << ": " << r.error().display();
  }
}

// A manifest for hand-made packs, with the digest of `payload`.
std::string manifest_for(ByteView payload, std::uint64_t stored_len, std::string_view codec,
                         std::string_view extra = "") {
  // Builds a "file" manifest with one entry "x" covering the whole payload. stored_len is separate
  // so that a compressed pack can state a payload_len other than the uncompressed size. `extra` is
  // spliced in just before the closing brace, so it adds top-level keys.
  return "{\"kind\":\"file\",\"uncompressed_len\":" + std::to_string(payload.size()) +
         ",\"payload_len\":" + std::to_string(stored_len) + ",\"codec\":\"" + std::string(codec) +
         "\",\"hash_blake3\":\"" + blake3_hex(payload) +
         "\",\"entries\":[{\"path\":\"x\",\"size\":" + std::to_string(payload.size()) +
         ",\"offset\":0}]" + std::string(extra) + "}";
}

}  // namespace

TEST(Sanitize, NormalisesOrRefusesCarryingTheInput) {
  // 255 bytes is the longest accepted name; the last case adds one byte and must be refused.
  const std::string name255(255, 'n');
  const std::string path4096 = [] {
    std::string p;
    // Twenty folders of 200 bytes plus a slash make 4020 bytes. The 76 bytes of "f" then bring the
    // path to exactly 4096, the longest accepted.
    for (int i = 0; i < 20; ++i) p += std::string(200, 'd') + "/";
    return p + std::string(4096 - p.size(), 'f');
  }();
  struct Case {
    std::string in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"a/./c//d.txt", "a/c/d.txt"},
      {"./a/", "a"},
      {"caf\xC3\xA9/x.txt", "caf\xC3\xA9/x.txt"},
      {"...", "..."},
      // A backslash is part of a name, never a separator.
      {"back\\slash.txt", "back\\slash.txt"},
      {"a\\b/./c//d.txt", "a\\b/c/d.txt"},
      {"a\\.\\b", "a\\.\\b"},
      {name255, name255.c_str()},
      {path4096, path4096.c_str()},
      {"", nullptr},
      {"../x", nullptr},
      {"a/../b", nullptr},
      {"a/..", nullptr},
      {"/etc/x", nullptr},
      {"C:/x", nullptr},
      {"c:", nullptr},
      {"a/b:c", nullptr},
      {"./.", nullptr},
      {"//", nullptr},
      {std::string("a\0b", 3), nullptr},
      // Names that would climb out or start at the root where "\" separates folders.
      {"..\\..\\x", nullptr},
      {"a/b\\..\\..\\..\\x", nullptr},
      {"x\\..", nullptr},
      {"\\etc\\x", nullptr},
      {"a/\\x", nullptr},
      {name255 + "n", nullptr},
  };
  for (const auto& c : cases) {
    // Accepted inputs must also report no entry_path_problem, so the two checks agree on every
    // case.
    auto r = sanitize_relative_path(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().display();
      EXPECT_EQ(*r, c.out);
      EXPECT_EQ(entry_path_problem(c.in), std::nullopt) << c.in;
    } else {
      // `*r` is streamed only on failure, which is when r unexpectedly holds a value.
      ASSERT_FALSE(r) << c.in << " gave " << *r;
      ASSERT_TRUE(r.error().is<err::HostilePath>());
      // The error carries the input exactly as given, not a normalised form.
      EXPECT_EQ(r.error().get_if<err::HostilePath>()->path, c.in);
      EXPECT_NE(entry_path_problem(c.in), std::nullopt) << c.in;
    }
  }
  // Colons are refused anywhere in a path, so a name such as "a:b.jpg" inside a folder is flagged
  // too.
  EXPECT_EQ(entry_path_problem("photos/a:b.jpg"), "a receiver refuses names holding \":\"");

  // A path too long to hold is refused, and carried shortened rather than whole.
  const std::string deep = [] {
    std::string p;
    // Ten thousand "a/" make 20000 bytes, plus "x" gives the 20001 reported. The error keeps only
    // the first 120 bytes followed by an ellipsis.
    for (int i = 0; i < 10'000; ++i) p += "a/";
    return p + "x";
  }();
  auto r = sanitize_relative_path(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "hostile path: " + deep.substr(0, 120) +
                                     "\u2026 (20001 bytes): a path longer than 4096 bytes");
  EXPECT_EQ(entry_path_problem(deep), "a path longer than 4096 bytes");
}

TEST(Compression, ExtensionsOfCompressedFormats) {
  struct Case {
    const char* path;
    bool skips;
  } cases[] = {
      {"photo.JPG", true},  {"a/b.tar.Gz", true},    {"x\\y.woff2", true},
      {".png", true},       {"dir.jpg/file", false}, {"dir.jpg\\file", false},
      {"notes.txt", false}, {"jpg", false},          {"archive.zip.txt", false},
      {"", false},
  };
  // Matching ignores case and looks only at the last component, with "/" and "\" both ending a
  // folder. A bare ".png" counts, while "jpg" without a dot and an inner ".zip" do not.
  for (const auto& c : cases) EXPECT_EQ(extension_skips_compression(c.path), c.skips) << c.path;
}

TEST(Compression, ProbeNeedsEightPercentOnTheSample) {
  // 63 vs 64 identical bytes shows a minimum size below which the probe never recommends
  // compression. Random bytes miss the eight percent saving.
  EXPECT_FALSE(probe_zstd(Bytes(63, 'a')));
  EXPECT_TRUE(probe_zstd(Bytes(64, 'a')));
  EXPECT_FALSE(probe_zstd(random_bytes(4096)));
  // Beyond 512 KiB only four 128 KiB slices are looked at: at 0 and at multiples of
  // (len - 128 Ki) / 3. Random bytes there and zeros elsewhere look incompressible.
  const std::size_t len = 3 * 400'000 + 131'072;
  Bytes mostly_zero(len, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    // Distinct seeds (i + 7) make each slice different, so no slice repeats another.
    Bytes noise = random_bytes(131'072, i + 7);
    std::copy(noise.begin(), noise.end(), mostly_zero.begin() + i * 400'000);
  }
  // Only noise is sampled, so the probe refuses even though most of the buffer is zeros.
  EXPECT_FALSE(probe_zstd(mostly_zero));
  // ...and the other way round.
  Bytes mostly_random = random_bytes(len, 3);
  for (std::size_t i = 0; i < 4; ++i) std::fill_n(mostly_random.begin() + i * 400'000, 131'072, 0);
  EXPECT_TRUE(probe_zstd(mostly_random));
}

// Each case isolates one rule. The 63/64 split mirrors the probe threshold. A photo-only pack is
// stored despite compressible bytes. One compressible-named entry is enough to try compression. No
// entries leaves the probe to decide. Store and Compress override everything, even for random or
// empty payloads.
TEST(Assemble, AutoCompressionDecisions) {
  const Bytes text = compressible_text(10'000);
  struct Case {
    const char* what;
    std::vector<PackEntry> entries;
    Bytes payload;
    Compression mode;
    Codec codec;
  } cases[] = {
      {"63 repetitive bytes", {{"a.txt", 63, 0}}, Bytes(63, 'a'), Compression::Auto, Codec::None},
      {"64 repetitive bytes", {{"a.txt", 64, 0}}, Bytes(64, 'a'), Compression::Auto, Codec::Zstd},
      {"only a photo", {{"photo.JPG", text.size(), 0}}, text, Compression::Auto, Codec::None},
      {"photo and text",
       {{"a.jpg", 5000, 0}, {"b.txt", 5000, 5000}},
       text,
       Compression::Auto,
       Codec::Zstd},
      {"no entries, text", {}, text, Compression::Auto, Codec::Zstd},
      {"random", {{"r.bin", 5000, 0}}, random_bytes(5000), Compression::Auto, Codec::None},
      {"store", {{"a.txt", text.size(), 0}}, text, Compression::Store, Codec::None},
      {"compress random",
       {{"r.bin", 5000, 0}},
       random_bytes(5000),
       Compression::Compress,
       Codec::Zstd},
      {"compress empty", {}, Bytes{}, Compression::Compress, Codec::Zstd},
  };
  for (const auto& c : cases) {
    auto pack = assemble(PayloadKind::Tree, std::nullopt, c.entries, c.payload,
                         PackOptions{std::nullopt, c.mode});
    ASSERT_TRUE(pack) << c.what << ": " << pack.error().display();
    EXPECT_EQ(pack->manifest.codec, c.codec) << c.what;
    // Bit 0 of header byte 5 must mirror the manifest codec; DamagedAndAlteredPacks shows the
    // reader refusing a mismatch.
    EXPECT_EQ(pack->bytes[5] & 1, c.codec == Codec::Zstd ? 1 : 0) << c.what;
    auto back = decode_pack(pack->bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().display();
    // The round trip must restore the original payload and an equal manifest, whichever codec was
    // chosen.
    EXPECT_EQ(back->payload, c.payload) << c.what;
    EXPECT_EQ(back->manifest, pack->manifest) << c.what;
  }
}

TEST(Assemble, LevelFollowsPayloadSize) {
  // Up to 8 MiB the strong compressor is used, above it plain level 3; both are deterministic,
  // so the stored bytes show which one ran.
  for (std::size_t len : {std::size_t{1} << 20, (std::size_t{8} << 20) + 1}) {
    // The two sizes straddle the 8 MiB threshold: 1 MiB uses the strong compressor, 8 MiB + 1 uses
    // level 3.
    const Bytes text = compressible_text(len, len);
    auto pack = assemble(PayloadKind::File, std::nullopt, {}, text, kAuto);
    ASSERT_TRUE(pack);
    // The payload is the tail of the pack, so its last payload_len bytes are exactly what was
    // stored.
    const ByteView stored = ByteView(pack->bytes).last(pack->manifest.payload_len);
    auto expected = len > (8u << 20) ? zstd_compress(text) : zstd_compress_max(text);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected->begin(), expected->end()))
        << len;
  }
}

TEST(Assemble, ExactBytesOfAStoredFilePack) {
  auto pack = pack_bytes(PayloadKind::File, "a.txt", "a.txt", as_bytes("abc"),
                         PackOptions{std::nullopt, Compression::Store});
  ASSERT_TRUE(pack);
  const std::string json =
      "{\"kind\":\"file\",\"name\":\"a.txt\",\"uncompressed_len\":3,"
      "\"payload_len\":3,\"codec\":\"none\",\"hash_blake3\":\"" +
      blake3_hex(as_bytes("abc")) +
      "\",\"entries\":[{\"path\":\"a.txt\",\"size\":3,\"offset\":0}]}";
  // Pins the whole serialisation, including key order and the optional "name" key sitting before
  // the lengths.
  EXPECT_EQ(pack->bytes, raw_pack(json, as_bytes("abc")));
}

TEST(Assemble, RefusesOversizeAndBadEntries) {
  const Bytes ten(10, 'x');
  auto run = [&](std::vector<PackEntry> entries, std::optional<std::uint64_t> cap) {
    return error_of(assemble(PayloadKind::Tree, std::nullopt, std::move(entries), ten,
                             PackOptions{cap, Compression::Auto}));
  };
  // The cap is inclusive: 10 bytes pass a cap of 10 and fail a cap of 9.
  EXPECT_EQ(run({}, 9), "payload exceeds cap (10 > 9 bytes)");
  EXPECT_EQ(run({}, 10), "(success)");
  // Offset UINT64_MAX plus size 5 would wrap if added naively; the expected result is refusal. The
  // next cases show 5 + 6 = 11 overruns a 10-byte payload, while 5 + 5 = 10 fits exactly.
  EXPECT_EQ(run({{"a", 5, UINT64_MAX}}, {}), "invalid pack: entry exceeds payload");
  EXPECT_EQ(run({{"a", 6, 5}}, {}), "invalid pack: entry exceeds payload");
  EXPECT_EQ(run({{"a", 5, 5}}, {}), "(success)");
  // Entries are checked in order. The hostile path in the second entry is reported before the
  // oversize third one.
  EXPECT_EQ(run({{"ok", 1, 0}, {"../up", 1, 0}, {"b", 99, 0}}, {}),
            "hostile path: ../up: a name \"..\", which climbs out of the folder");
}

TEST(Assemble, TextPacks) {
  // An empty text still yields a pack: stored, zero lengths, and one empty entry named after its
  // kind.
  auto empty = pack_clipboard(PayloadKind::TextPlain, "");
  ASSERT_TRUE(empty);
  const Manifest& m = empty->manifest;
  EXPECT_EQ(m.codec, Codec::None);
  EXPECT_EQ(m.uncompressed_len, 0u);
  EXPECT_EQ(m.payload_len, 0u);
  EXPECT_EQ(m.hash_blake3, kEmptyDigest);
  EXPECT_EQ(m.entries, (std::vector<PackEntry>{{"message.txt", 0, 0}}));
  EXPECT_FALSE(m.name);
  auto back = decode_pack(empty->bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->payload.empty());

  auto md = pack_clipboard(PayloadKind::TextMarkdown, "# hi");
  auto links = pack_clipboard(PayloadKind::TextUriList, "https://example.org");
  ASSERT_TRUE(md && links);
  EXPECT_EQ(md->manifest.entries[0].path, "message.md");
  EXPECT_EQ(links->manifest.entries[0].path, "links.uri");
  // Each text helper accepts only text kinds; Tree and File are refused with the same message.
  EXPECT_EQ(error_of(pack_text(PayloadKind::Tree, "x", kAuto)), "unsupported payload kind");
  EXPECT_EQ(error_of(pack_clipboard(PayloadKind::File, "x")), "unsupported payload kind");
}

TEST(Decode, DamagedAndAlteredPacks) {
  const Bytes text = compressible_text(20'000);
  auto stored =
      pack_bytes(PayloadKind::File, "t", "t.txt", text, {std::nullopt, Compression::Store});
  auto packed = pack_bytes(PayloadKind::File, "t", "t.txt", text, kAuto);
  ASSERT_TRUE(stored && packed);
  ASSERT_EQ(packed->manifest.codec, Codec::Zstd);
  const Bytes& s = stored->bytes;
  // Stored means verbatim, so the payload begins exactly text.size() bytes before the end of the
  // pack.
  const std::size_t payload_at = s.size() - text.size();

  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;  // empty: decodes
  } cases[] = {
      {"11 bytes", Bytes(s.begin(), s.begin() + 11), "invalid pack: truncated header"},
      {"bad magic",
       [&] {
         Bytes b = s;
         // Byte 3 lies in the magic and byte 4 is the version; each is altered alone to trigger
         // just its own check.
         b[3] = 'X';
         return b;
       }(),
       "invalid pack: bad magic"},
      {"version 2",
       [&] {
         Bytes b = s;
         b[4] = 2;
         return b;
       }(),
       "invalid pack: unsupported version"},
      {"manifest cut", Bytes(s.begin(), s.begin() + 40), "invalid pack: truncated manifest"},
      {"payload cut", Bytes(s.begin(), s.end() - 1), "invalid pack: payload_len mismatch"},
      {"byte added",
       [&] {
         Bytes b = s;
         b.push_back(0);
         return b;
       }(),
       "invalid pack: payload_len mismatch"},
      {"flag bit 0",
       [&] {
         Bytes b = s;
         b[5] ^= 1;
         return b;
       }(),
       "invalid pack: codec flag mismatch"},
      {"other flags and reserved",
       [&] {
         // Flag bits other than bit 0 and the reserved bytes 6 and 7 are ignored, so this pack
         // still decodes.
         Bytes b = s;
         b[5] |= 0xFE;
         b[6] = 7;
         b[7] = 9;
         return b;
       }(),
       ""},
      {"payload byte",
       [&] {
         Bytes b = s;
         // The stored payload is not otherwise checked, so a flipped bit is caught only by the
         // digest.
         b[payload_at + 100] ^= 0x20;
         return b;
       }(),
       "hash mismatch"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(decode_pack(c.bytes)), c.error.empty() ? "(success)" : c.error) << c.what;

  // Any byte of a compressed payload: the damage is caught by Zstandard, the length or the digest.
  const std::size_t zat = packed->bytes.size() - packed->manifest.payload_len;
  // Stepping by 97 samples bytes across the whole compressed payload. Every flip must fail, with
  // one of the three errors below.
  for (std::size_t i = zat; i < packed->bytes.size(); i += 97) {
    Bytes b = packed->bytes;
    b[i] ^= 0x41;
    auto r = decode_pack(b);
    ASSERT_FALSE(r) << "byte " << i;
    const std::string e = r.error().display();
    EXPECT_TRUE(e.starts_with("zstd: ") || e == "invalid pack: decompress size mismatch" ||
                e == "hash mismatch")
        << e;
  }
}

// Parsing is lenient about unknown keys (even nested), whitespace and a null name. It is strict
// about repeated keys (even the empty key, and inside entries), a missing entries list, unknown
// kind or codec, trailing values, and numbers that are negative or given as text.
TEST(Decode, ManifestRules) {
  const Bytes p = to_bytes("hello");
  const std::string digest = blake3_hex(p);
  auto decode_with = [&](const std::string& json) { return decode_pack(raw_pack(json, p)); };
  // `{"kind":"file"` is 14 characters, so substr(14) in the "unknown kind" case drops exactly that
  // prefix, and "zip" replaces it.
  auto with_key = [&](std::string_view extra) { return manifest_for(p, p.size(), "none", extra); };

  struct Case {
    const char* what;
    std::string json;
    std::string error_prefix;  // empty: decodes
  } cases[] = {
      {"unknown key", with_key(",\"colour\":[1,{\"a\":2}]"), ""},
      {"white space around", " \n" + with_key("") + "\t ", ""},
      {"name null", with_key(",\"name\":null"), ""},
      {"repeated key", with_key(",\"codec\":\"none\""), "json: "},
      {"repeated empty key", with_key(",\"\":1,\"\":2"), "json: "},
      {"repeated entry key",
       "{\"kind\":\"file\",\"uncompressed_len\":5,\"payload_len\":5,\"codec\":\"none\","
       "\"hash_blake3\":\"" +
           digest + "\",\"entries\":[{\"path\":\"x\",\"path\":\"y\",\"size\":5,\"offset\":0}]}",
       "json: "},
      {"no entries",
       "{\"kind\":\"file\",\"uncompressed_len\":5,\"payload_len\":5,\"codec\":\"none\","
       "\"hash_blake3\":\"" +
           digest + "\"}",
       "json: "},
      {"unknown kind", "{\"kind\":\"zip\"" + with_key("").substr(14), "json: "},
      {"unknown codec", manifest_for(p, p.size(), "lz4"), "json: "},
      {"two values", with_key("") + "{}", "json: "},
      {"negative size",
       "{\"kind\":\"file\",\"uncompressed_len\":5,\"payload_len\":5,\"codec\":\"none\","
       "\"hash_blake3\":\"" +
           digest + "\",\"entries\":[{\"path\":\"x\",\"size\":-5,\"offset\":0}]}",
       "json: "},
      {"size as text",
       "{\"kind\":\"file\",\"uncompressed_len\":5,\"payload_len\":5,\"codec\":\"none\","
       "\"hash_blake3\":\"" +
           digest + "\",\"entries\":[{\"path\":\"x\",\"size\":\"5\",\"offset\":0}]}",
       "json: "},
      {"digest in capitals",
       "{\"kind\":\"file\",\"uncompressed_len\":5,\"payload_len\":5,\"codec\":\"none\",\"hash_"
       "blake3\":\"" +
           upper(digest) + "\",\"entries\":[]}",
       "hash mismatch"},
      {"claimed length",
       "{\"kind\":\"file\",\"uncompressed_len\":4,\"payload_len\":5,\"codec\":\"none\",\"hash_"
       "blake3\":\"" +
           digest + "\",\"entries\":[]}",
       "invalid pack: uncompressed length mismatch"},
      {"over 50 GiB",
       "{\"kind\":\"file\",\"uncompressed_len\":53687091201,\"payload_len\":5,\"codec\":\"none\","
       "\"hash_blake3\":\"" +
           digest + "\",\"entries\":[]}",
       "payload exceeds cap (53687091201 > 53687091200 bytes)"},
  };
  for (const auto& c : cases) {
    expect_decoded(decode_with(c.json), c.what, c.error_prefix);
  }
  auto named = decode_with(with_key(",\"name\":null"));
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->manifest.name);
  // A pack whose manifest text is empty fails as JSON.
  EXPECT_EQ(error_of(decode_pack(raw_pack("", {}))).substr(0, 6), "json: ");
}

// Zstandard frames written by hand: magic, frame header, then blocks. An RLE block is three
// header bytes and one byte that is repeated `size` times.
namespace {

Bytes zstd_frame(std::optional<std::uint64_t> declared, int rle_blocks, std::uint32_t block_size) {
  // The frame magic, written little-endian as Zstandard frames begin.
  Bytes f{0x28, 0xB5, 0x2F, 0xFD};
  // Frame header: 8-byte content size or none; window 128 KiB (exponent 7).
  f.push_back(declared ? 0xC0 : 0x00);
  // 0xC0 selects an 8-byte content size without the single-segment flag, so a window byte follows.
  // 7 << 3 sets exponent 7, giving 2^17 = 128 KiB.
  f.push_back(7 << 3);
  for (int i = 0; declared && i < 8; ++i)
    f.push_back(static_cast<std::uint8_t>(*declared >> (8 * i)));
  for (int i = 0; i < rle_blocks; ++i) {
    const std::uint32_t last = i + 1 == rle_blocks ? 1 : 0;
    // Bit 0 marks the last block, type 1 in bits 1–2 is RLE, and the size sits from bit 3. For
    // 131072 as the last block this gives 0x100003, written as bytes 03 00 10.
    const std::uint32_t header = last | (1u << 1) | (block_size << 3);
    f.push_back(static_cast<std::uint8_t>(header));
    f.push_back(static_cast<std::uint8_t>(header >> 8));
    f.push_back(static_cast<std::uint8_t>(header >> 16));
    f.push_back('A');
  }
  return f;
}

Bytes zstd_pack(ByteView frame, std::uint64_t claimed, const std::string& digest) {
  // payload_len always matches the frame, so only the claimed uncompressed length and the frame's
  // own content can disagree.
  const std::string json = "{\"kind\":\"file\",\"uncompressed_len\":" + std::to_string(claimed) +
                           ",\"payload_len\":" + std::to_string(frame.size()) +
                           ",\"codec\":\"zstd\",\"hash_blake3\":\"" + digest + "\",\"entries\":[]}";
  return raw_pack(json, frame, 1);
}

}  // namespace

TEST(Decode, CompressedPayloadMustLiveUpToItsClaims) {
  // The same 50 GiB cap as in ManifestRules. `zeros` is a digest for cases that must fail before
  // any digest comparison.
  constexpr std::uint64_t k50GiB = 53'687'091'200;
  const std::string zeros(64, '0');
  const Bytes data = compressible_text(1000);
  const std::string digest = blake3_hex(data);
  auto honest = zstd_compress(data);
  ASSERT_TRUE(honest);
  Bytes two_frames = *honest;
  append(two_frames, *honest);
  Bytes doubled = data;
  append(doubled, data);
  const Bytes cut(honest->begin(), honest->end() - 3);

  struct Case {
    const char* what;
    Bytes pack;
    std::string error_prefix;  // empty: decodes
  } cases[] = {
      // A hundred-odd bytes that claim 50 GiB must fail after producing what they really hold.
      {"declares 50 GiB, holds 128 KiB", zstd_pack(zstd_frame(k50GiB, 1, 131072), k50GiB, zeros),
       "zstd: "},
      {"declares nothing, holds 2.5 MiB", zstd_pack(zstd_frame({}, 20, 131072), k50GiB, zeros),
       "invalid pack: decompress size mismatch"},
      {"declares more than claimed", zstd_pack(zstd_frame(k50GiB, 1, 131072), 10, zeros), "zstd: "},
      {"honest frame, claim too long", zstd_pack(*honest, 2000, digest),
       "invalid pack: decompress size mismatch"},
      {"honest frame, claim too short", zstd_pack(*honest, 999, digest), "zstd: "},
      {"undeclared frame, claim too short", zstd_pack(zstd_frame({}, 3, 1000), 2999, zeros),
       "zstd: "},
      {"frame cut short", zstd_pack(cut, 1000, digest), "zstd: "},
      {"honest frame", zstd_pack(*honest, 1000, digest), ""},
      {"two frames", zstd_pack(two_frames, 2000, blake3_hex(doubled)), ""},
      {"undeclared frame, exact claim",
       zstd_pack(zstd_frame({}, 3, 1000), 3000, blake3_hex(Bytes(3000, 'A'))), ""},
  };
  for (const auto& c : cases) {
    expect_decoded(decode_pack(c.pack), c.what, c.error_prefix);
  }
  // Magic, two header bytes and twenty 4-byte blocks make 86 bytes of frame. Input that small can
  // still claim 2.5 MiB of output.
  EXPECT_LT(zstd_pack(zstd_frame({}, 20, 131072), k50GiB, zeros).size(), 300u);
}

TEST(Fingerprint, CoversTheNamesNotOnlyThePayload) {
  const PackOptions store{std::nullopt, Compression::Store};
  auto honest =
      pack_bytes(PayloadKind::File, "invoice.pdf", "invoice.pdf", as_bytes("%PDF-1.4"), store);
  auto renamed =
      pack_bytes(PayloadKind::File, "invoice.pdf", "invoice.pdf.sh", as_bytes("%PDF-1.4"), store);
  ASSERT_TRUE(honest && renamed);
  // The payload digest ignores names, so both packs share it. The fingerprint covers the whole
  // pack, including the manifest, and so tells them apart.
  EXPECT_EQ(honest->manifest.hash_blake3, renamed->manifest.hash_blake3);
  EXPECT_NE(pack_fingerprint(honest->bytes), pack_fingerprint(renamed->bytes));
  // What b3sum prints for the pack file.
  EXPECT_EQ(pack_fingerprint(honest->bytes), blake3_hex(honest->bytes));

  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The short form keeps the first 8 hex digits, a space, the next 8, an ellipsis and the last 4.
  // Input as short as "short" comes back unchanged.
  EXPECT_EQ(short_fingerprint(hex), "01234567 89abcdef \u2026 cdef");
  EXPECT_EQ(short_fingerprint("short"), "short");
}
