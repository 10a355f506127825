/*
 * Checks the CRC-32C functions three ways. Fixed check values must come out of the dispatching,
 * portable and hardware forms. Both forms must agree with a bit-at-a-time reference over many
 * lengths and start offsets. Extending a checksum over the second half of a split input must equal
 * the checksum of the whole. The portable and hardware forms take a starting value, passed as 0
 * here, while crc32c takes only the data.
 */
#include "quillmere/crc32c.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace quillmere;

namespace {
// Bit-at-a-time reference, independent of both table and instruction forms.
std::uint32_t crc32c_bitwise(ByteView data) {
  // The value starts at all ones and is inverted at the end, so empty input gives ~0xFFFFFFFF = 0,
  // which is the empty-string case in the table.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}
}  // namespace

TEST(Crc32c, KnownValues) {
  struct Case {
    std::string in;
    std::uint32_t crc;
  } cases[] = {
      {"123456789", 0xE3069283u},  // RFC 3720 check value
      {"", 0x00000000u},
      {std::string(32, '\0'), 0x8A9136AAu},    // RFC 3720 B.4: 32 bytes of zeros
      {std::string(32, '\xFF'), 0x62A8AB43u},  // RFC 3720 B.4: 32 bytes of ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32c(as_bytes(c.in)), c.crc) << c.in.size();
    EXPECT_EQ(crc32c_portable(0, as_bytes(c.in)), c.crc);
    EXPECT_EQ(crc32c_hardware(0, as_bytes(c.in)), c.crc);
  }
}

TEST(Crc32c, BothImplementationsAgreeOnEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  Bytes buf(300);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  for (std::size_t off = 0; off < 9; ++off) {
    // The step is 1 + len/16, so every length from 0 to 16 is tried and longer ones more sparsely
    // (16, 18, 20, ... 32, 35, ...). Offsets 0 to 8 move the start across every 8-byte alignment.
    for (std::size_t len = 0; off + len <= buf.size(); len += 1 + len / 16) {
      ByteView v(buf.data() + off, len);
      std::uint32_t want = crc32c_bitwise(v);
      ASSERT_EQ(crc32c_portable(0, v), want) << off << "+" << len;
      ASSERT_EQ(crc32c_hardware(0, v), want) << off << "+" << len;
    }
  }
  // The skip comes after the loop, so crc32c_hardware has already had to match the reference even
  // without the instructions; the skip only marks the run.
  if (!crc32c_hardware_available())
    GTEST_SKIP() << "no CRC-32C instructions: only the portable form was checked";
}

TEST(Crc32c, ExtendEqualsWholeAndDetectsOneByteChange) {
  Bytes data = to_bytes("the quick brown fox jumps over the lazy dog, twice over");
  std::uint32_t whole = crc32c(data);
  // The cut runs through data.size() inclusive, so both an empty first half and an empty second
  // half are covered.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    ByteView a(data.data(), cut), b(data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc32c_extend(crc32c(a), b), whole);
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    Bytes changed = data;
    // Flipping one low bit at each position in turn must change the checksum every time.
    changed[i] ^= 0x01;
    EXPECT_NE(crc32c(changed), whole);
  }
}
