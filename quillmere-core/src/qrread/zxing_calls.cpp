// The C seam in front of ZXing-C++ (zxing_calls.h). Compiled into the core, or, in a build
// against another C++ library, on its own with the one ZXing was built with. It includes nothing
// of ours.

#include "zxing_calls.h"

#include <ZXing/ReadBarcode.h>

#include <cstdint>
#include <exception>

extern "C" int qm_zxing_read_qr(const unsigned char* pixels, int width, int height, int stride,
                                int try_downscale, int max_symbols, qm_zxing_found found,
                                void* context) {
  try {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The pipeline tries rotations, crops and inversion itself, in its own order.
    hints.setTryRotate(false);
    hints.setTryDownscale(try_downscale != 0);
    hints.setMaxNumberOfSymbols(static_cast<std::uint8_t>(max_symbols));
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, stride);
    for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
      if (!r.isValid()) continue;
      const auto& b = r.bytes();
      if (b.empty()) continue;
      int corners[8];
      for (int i = 0; i < 4; ++i) {
        corners[2 * i] = r.position()[i].x;
        corners[2 * i + 1] = r.position()[i].y;
      }
      if (found(context, b.data(), b.size(), corners) != 0) break;
    }
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}
