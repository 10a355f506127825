#pragma once
// Internals of the BLAKE3 module shared by the tree logic and the compression back ends.
// Kept free of standard-library templates: the SIMD back ends include it while compiled
// with extra instruction sets, and must not emit inline functions other files could pick up.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define QM_BLAKE3_X86 1
#else
#define QM_BLAKE3_X86 0
#endif
#if defined(__aarch64__)
#define QM_BLAKE3_NEON 1
#else
#define QM_BLAKE3_NEON 0
#endif

namespace quillmere {
class Blake3;
}

namespace quillmere::blake3_detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kMaxSimdDegree = 16;

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the 7 rounds: round r applies the fixed permutation r times.
struct Schedule {
  std::uint8_t w[7][16];
};
inline constexpr Schedule kSchedule = [] {
  constexpr std::uint8_t perm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Schedule s{};
  for (std::uint8_t i = 0; i < 16; ++i) s.w[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s.w[r][i] = s.w[r - 1][perm[i]];
  return s;
}();

// Compresses `num_inputs` inputs of `blocks` whole blocks each, each starting from `key`;
// writes one 32-byte chaining value per input to `out`. The first block of each input gets
// `flags_start`, the last `flags_end`. The counter advances per input when `increment_counter`.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t num_inputs,
                            std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                            bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                            std::uint8_t flags_end, std::uint8_t* out);

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                           std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                           std::uint8_t out[64]);
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out);

#if QM_BLAKE3_X86
// Built with -msse4.1 / -mavx2 / -mavx512f for their files only; called only when
// the CPU has them.
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out);
void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
#endif
#if QM_BLAKE3_NEON
void hash_many_neon(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out);
#endif

// The compression routines a hasher runs on. Every path gives identical results.
enum class Path : std::uint8_t { kPortable = 0, kSse41 = 1, kAvx2 = 2, kAvx512 = 3, kNeon = 4 };

struct Backend {
  Path path;
  std::size_t degree;  // inputs hash_many compresses side by side
  HashManyFn hash_many;
};

bool path_available(Path path);  // compiled in and supported by this CPU
Path best_path();
const Backend& backend(Path path);

// The last compression of a node, kept unfinished: it gives either the node's chaining value
// or, as the root, any number of output bytes.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;
};

// A chunk of at most kChunkLen bytes (possibly empty) at position `counter`.
Output chunk_output(const std::uint32_t key[8], std::uint8_t flags, const std::uint8_t* data,
                    std::size_t len, std::uint64_t counter);
// A parent node over two chaining values (64 bytes).
Output parent_output(const std::uint8_t block[kBlockLen], const std::uint32_t key[8],
                     std::uint8_t flags);
void output_chaining_value(const Output& o, std::uint8_t out[kOutLen]);
void output_root_bytes(const Output& o, std::uint8_t* out, std::size_t len);

// Hashes a run of whole chunks starting at chunk `chunk_counter` (a subtree-aligned position)
// down to the two chaining values under its top node. `len` is more than one chunk.
void compress_subtree_to_parent_node(const Backend& be, const std::uint8_t* input, std::size_t len,
                                     const std::uint32_t key[8], std::uint64_t chunk_counter,
                                     std::uint8_t flags, std::uint8_t out[2 * kOutLen]);

// Reaches into a hasher: the tree bookkeeping of update(), and a hook that pins a hasher to
// one path so tests and benchmarks can exercise each.
struct Access {
  static void set_path(Blake3& hasher, Path path);
  // Merges completed subtrees until the stack holds one CV per set bit of `total_chunks`.
  static void merge_stack(Blake3& h, std::uint64_t total_chunks);
  // Pushes the CV of the subtree that starts at chunk `chunk_counter`.
  static void push_cv(Blake3& h, const std::uint8_t cv[kOutLen], std::uint64_t chunk_counter);
};

}  // namespace quillmere::blake3_detail
