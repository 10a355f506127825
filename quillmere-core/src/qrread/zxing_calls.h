// Every call into ZXing-C++, behind plain C types.
//
// ZXing's API is C++ (std::vector, std::string, exceptions), so a program can only call it
// directly when it uses the same C++ standard library ZXing was built with. Nothing of the
// C++ library crosses this seam: a build against another one (libc++, as on macOS) compiles
// zxing_calls.cpp apart, with the library ZXing uses, and links only these functions.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called for each symbol read, in ZXing's order: its bytes and its four corners as x, y pairs
// in image pixels. A non-zero return stops the reading; the symbols not yet reported are dropped.
typedef int (*qm_zxing_found)(void* context, const unsigned char* bytes, size_t size,
                              const int corners[8]);

// Reads the QR codes of an 8-bit grey image (`stride` bytes from one row to the next) with
// rotations off, at its own size and, with `try_downscale`, also in reduced copies while fewer
// than `max_symbols` (1 to 255) symbols were found. Returns 0, or -1 when ZXing failed (symbols
// reported before the failure stay reported).
int qm_zxing_read_qr(const unsigned char* pixels, int width, int height, int stride,
                     int try_downscale, int max_symbols, qm_zxing_found found, void* context);

#ifdef __cplusplus
}
#endif
