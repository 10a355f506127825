#pragma once
// CRC-32C (Castagnoli, the iSCSI checksum): initial value all ones, final inversion. Every light
// packet ends with it. The SSE4.2 crc32 instruction, or ARMv8's CRC32C instructions, are used
// when the processor has them.

#include <cstdint>

#include "quillmere/bytes.hpp"

namespace quillmere {

// The checksum of data, using the fastest implementation this processor supports.
std::uint32_t crc32c(ByteView data);

// Continues a checksum: crc32c_extend(crc32c(a), b) == crc32c(a + b).
std::uint32_t crc32c_extend(std::uint32_t crc, ByteView data);

// The two implementations, exposed so that both can be checked on any machine.
std::uint32_t crc32c_portable(std::uint32_t crc, ByteView data);
bool crc32c_hardware_available();
// Only valid when crc32c_hardware_available(); otherwise falls back to the portable form.
std::uint32_t crc32c_hardware(std::uint32_t crc, ByteView data);

}  // namespace quillmere
