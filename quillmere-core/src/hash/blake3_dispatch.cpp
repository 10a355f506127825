// Chooses the compression back end at run time from what the CPU supports.

#include "hash/blake3_impl.hpp"

#if QM_BLAKE3_NEON && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace quillmere::blake3_detail {

namespace {
constexpr Backend kPortable{Path::kPortable, 1, hash_many_portable};
#if QM_BLAKE3_X86
constexpr Backend kSse41{Path::kSse41, 4, hash_many_sse41};
constexpr Backend kAvx2{Path::kAvx2, 8, hash_many_avx2};
constexpr Backend kAvx512{Path::kAvx512, 16, hash_many_avx512};
#endif
#if QM_BLAKE3_NEON
constexpr Backend kNeon{Path::kNeon, 4, hash_many_neon};
#endif
}  // namespace

bool path_available(Path path) {
#if QM_BLAKE3_X86
  // Safe to repeat; needed when called from a static constructor that runs before libgcc's.
  __builtin_cpu_init();
#endif
  switch (path) {
    case Path::kPortable:
      return true;
#if QM_BLAKE3_X86
    case Path::kSse41:
      return __builtin_cpu_supports("sse4.1");
    case Path::kAvx2:
      // Also checks that the operating system saves the AVX registers.
      return __builtin_cpu_supports("avx2");
    case Path::kAvx512:
      return __builtin_cpu_supports("avx512f");
#endif
#if QM_BLAKE3_NEON
    case Path::kNeon:
#if defined(__linux__)
      return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
      return true;  // Advanced SIMD is part of every AArch64 core of Apple and Windows
#endif
#endif
    default:
      return false;
  }
}

Path best_path() {
  // Decided once; the CPU does not change under a running process.
  static const Path best = path_available(Path::kAvx512)  ? Path::kAvx512
                           : path_available(Path::kAvx2)  ? Path::kAvx2
                           : path_available(Path::kSse41) ? Path::kSse41
                           : path_available(Path::kNeon)  ? Path::kNeon
                                                          : Path::kPortable;
  return best;
}

const Backend& backend(Path path) {
  switch (path) {
#if QM_BLAKE3_X86
    case Path::kSse41:
      return kSse41;
    case Path::kAvx2:
      return kAvx2;
    case Path::kAvx512:
      return kAvx512;
#endif
#if QM_BLAKE3_NEON
    case Path::kNeon:
      return kNeon;
#endif
    default:
      return kPortable;
  }
}

}  // namespace quillmere::blake3_detail
