/*
 * Byte strings as vectors and spans, with views between text and bytes that copy nothing, and
 * fixed-width integers read, written or appended one byte at a time in little- or big-endian
 * order, so the result never depends on the host's own byte order.
 */
#pragma once
// Byte strings and the little- and big-endian field helpers every binary format here uses.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillmere {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Only views the characters as bytes, so the result is valid only while `s`'s storage lives.
inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <typename T>
inline T load_le(const std::uint8_t* p) {
  T v = 0;
  // Byte i fills bits 8i to 8i+7: bytes 01 02 as std::uint16_t give 0x0201.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
  return v;
}
template <typename T>
inline T load_be(const std::uint8_t* p) {
  T v = 0;
  // Each step shifts earlier bytes up, so bytes 01 02 give 0x0102.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}
template <typename T>
inline void store_le(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <typename T>
inline void store_be(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <typename T>
inline void append_le(Bytes& out, T v) {
  std::size_t at = out.size();
  // The pointer is taken only after resizing, since the resize may reallocate.
  out.resize(at + sizeof(T));
  store_le(out.data() + at, v);
}
template <typename T>
inline void append_be(Bytes& out, T v) {
  std::size_t at = out.size();
  out.resize(at + sizeof(T));
  store_be(out.data() + at, v);
}
inline void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void append(Bytes& out, std::string_view s) { append(out, as_bytes(s)); }

}  // namespace quillmere
