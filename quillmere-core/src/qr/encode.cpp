#include <fmt/format.h>

#include <exception>
#include <qrcodegen.hpp>

#include "qr/mask.hpp"
#include "quillmere/qr.hpp"

namespace quillmere {

namespace {
qrcodegen::QrCode::Ecc to_qrcodegen(QrEcc ecc) {
  switch (ecc) {
    case QrEcc::L:
      return qrcodegen::QrCode::Ecc::LOW;
    case QrEcc::M:
      return qrcodegen::QrCode::Ecc::MEDIUM;
    case QrEcc::Q:
      return qrcodegen::QrCode::Ecc::QUARTILE;
    case QrEcc::H:
      return qrcodegen::QrCode::Ecc::HIGH;
  }
  return qrcodegen::QrCode::Ecc::LOW;
}
}  // namespace

Result<QrMatrix> encode_qr_matrix(ByteView data, std::uint8_t version, QrEcc ecc) {
  auto capacity = qr_byte_capacity(version, ecc);
  if (!capacity) return fail(capacity.error());
  if (data.size() > *capacity)
    return fail(err::Qr{fmt::format("payload {} exceeds v{}-{} capacity {}", data.size(), version,
                                    qr_ecc_text(ecc), *capacity)});
  try {
    std::vector<qrcodegen::QrSegment> segs{
        qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end()))};
    // Exactly the requested version and level: the receiver and the capacity planning rely on it.
    // The library is asked for mask 0 and the mask is then chosen here by the same penalty
    // rules: its own evaluation of the eight masks costs most of a frame's time budget.
    auto code = qrcodegen::QrCode::encodeSegments(segs, to_qrcodegen(ecc), version, version, 0,
                                                  /*boostEcl=*/false);
    QrMatrix m;
    m.version = version;
    m.ecc = ecc;
    m.width = static_cast<std::uint32_t>(code.getSize());
    m.modules.resize(std::size_t{m.width} * m.width);
    for (std::uint32_t y = 0; y < m.width; ++y)
      for (std::uint32_t x = 0; x < m.width; ++x)
        m.modules[y * m.width + x] =
            code.getModule(static_cast<int>(x), static_cast<int>(y)) ? 1 : 0;
    qr_detail::apply_best_mask(m.modules, version, ecc);
    return m;
  } catch (const std::bad_alloc&) {
    return fail(err::Qr{"out of memory"});
  } catch (const std::exception& e) {
    return fail(err::Qr{e.what()});
  }
}

}  // namespace quillmere
