/*
 * Computes CRC-32C checksums, using the CPU's CRC instructions when they are present and a
 * slicing-by-8 table routine otherwise. Each update routine works on the raw register, and the
 * public functions invert it on entry and exit. Because of that inversion, a previous result
 * passed back in as crc extends the checksum over more data. crc32c itself starts from 0. Hardware
 * support is tested once, when kHardware is initialised, and crc32c_hardware still falls back to
 * the portable routine when that support is absent.
 */
#include "quillmere/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define QM_CRC32C_X86 1
#elif defined(__aarch64__)
#include <arm_acle.h>
#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#define QM_CRC32C_ARM 1
// The CRC32 instructions are optional in ARMv8.0 (mandatory from 8.1, and on every Apple core):
// only the functions that use them are built for them.
#if defined(__clang__)
#define QM_TARGET_CRC __attribute__((target("crc")))
#else
// GCC spells this target "+crc", clang spells it "crc".
#define QM_TARGET_CRC __attribute__((target("+crc")))
#endif
#endif

namespace quillmere {

namespace {

constexpr std::uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    // This steps the byte through eight shifts, XORing in the polynomial whenever a 1 bit falls
    // out. For example, b = 0 never sets a bit, so t[0][0] is 0.
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

// The tables are built at compile time: 8 × 256 entries of 4 bytes, or 8192 bytes.
constexpr Tables kTables = make_tables();

// Raw update on the running register (no pre- or post-inversion).
std::uint32_t update_portable(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n >= 8) {
    // The register is folded into the first four bytes only, read little-endian, because the
    // reflected CRC consumes the lowest byte first.
    std::uint32_t lo = c ^ load_le<std::uint32_t>(p);
    std::uint32_t hi = load_le<std::uint32_t>(p + 4);
    // Byte 0 of the block is followed by seven more bytes, so it uses table 7. Byte 7 is followed
    // by none, so it uses table 0.
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

#ifdef QM_CRC32C_X86
__attribute__((target("sse4.2"))) std::uint32_t update_sse42(std::uint32_t c, const std::uint8_t* p,
                                                             std::size_t n) {
#if defined(__x86_64__)
  // On x86_64 the loop takes 8 bytes per instruction in a 64-bit register. 32-bit x86 skips it and
  // goes byte by byte.
  std::uint64_t c64 = c;
  while (n >= 8) {
    std::uint64_t v;
    // memcpy reads the 8 bytes whatever the alignment of p.
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
    p += 8;
    n -= 8;
  }
  c = static_cast<std::uint32_t>(c64);
#endif
  while (n--) c = _mm_crc32_u8(c, *p++);
  return c;
}

bool detect_hardware() {
  // The CPU feature data must be set up before it is queried, because this runs during static
  // initialisation.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}
#elif defined(QM_CRC32C_ARM)
QM_TARGET_CRC std::uint32_t update_arm(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    c = __crc32cd(c, v);
    p += 8;
    n -= 8;
  }
  while (n--) c = __crc32cb(c, *p++);
  return c;
}

bool detect_hardware() {
#if defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#elif defined(__APPLE__)
  return true;
#else
  return false;
#endif
}
#else
bool detect_hardware() {
  return false;
}
#endif

// The check runs once; every later call only reads this value.
const bool kHardware = detect_hardware();

}  // namespace

bool crc32c_hardware_available() {
  return kHardware;
}

std::uint32_t crc32c_portable(std::uint32_t crc, ByteView data) {
  // For empty data the two inversions cancel, so crc comes back unchanged and crc32c of nothing is
  // 0.
  return ~update_portable(~crc, data.data(), data.size());
}

std::uint32_t crc32c_hardware(std::uint32_t crc, ByteView data) {
#if defined(QM_CRC32C_X86)
  if (crc32c_hardware_available()) return ~update_sse42(~crc, data.data(), data.size());
#elif defined(QM_CRC32C_ARM)
  if (crc32c_hardware_available()) return ~update_arm(~crc, data.data(), data.size());
#endif
  return crc32c_portable(crc, data);
}

std::uint32_t crc32c_extend(std::uint32_t crc, ByteView data) {
  // crc32c_extend(crc32c(a), b) gives the checksum of a followed by b, whichever route computes
  // each part.
  return crc32c_hardware_available() ? crc32c_hardware(crc, data) : crc32c_portable(crc, data);
}

std::uint32_t crc32c(ByteView data) {
  return crc32c_extend(0, data);
}

}  // namespace quillmere
