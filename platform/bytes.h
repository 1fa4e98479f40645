// Byte-level helpers for the BBS's binary files: little-endian numbers and
// length-prefixed short strings (one length byte, then the characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Little-endian reads and writes at a byte offset.
inline uint16_t GetWord(const uint8_t* p, size_t off) {
  return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline int16_t GetSignedWord(const uint8_t* p, size_t off) {
  return static_cast<int16_t>(GetWord(p, off));
}
inline int32_t GetLong(const uint8_t* p, size_t off) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
      (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24));
}
inline void SetByte(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }
inline void SetWord(uint8_t* p, size_t off, uint16_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void SetLong(uint8_t* p, size_t off, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

// A short string of `capacity` characters at `off`; a length byte above the
// capacity is clamped, so a damaged file never makes us read past the field.
inline std::string GetShortString(const uint8_t* p, size_t off, size_t capacity) {
  size_t len = p[off];
  if (len > capacity) len = capacity;
  return std::string(reinterpret_cast<const char*>(p + off + 1), len);
}
// Stores `text` cut to `capacity`; the bytes past the length are zeroed.
inline void SetShortString(uint8_t* p, size_t off, size_t capacity, std::string_view text) {
  const size_t len = text.size() < capacity ? text.size() : capacity;
  p[off] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < capacity; ++i)
    p[off + 1 + i] = i < len ? static_cast<uint8_t>(text[i]) : 0;
}

// Assigning a longer text to a short string of N characters cuts it to N.
inline std::string CutTo(std::string_view text, size_t n) { return std::string(text.substr(0, n)); }
