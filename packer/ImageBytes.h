#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian fields of a byte buffer, as PE images and resources store
// them. The caller has checked that the field lies inside the buffer.
inline std::uint32_t Get16(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

inline std::uint32_t Get32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return Get16(bytes, at) | (Get16(bytes, at + 2) << 16);
}

inline void Put16(std::vector<unsigned char>* bytes, std::size_t at, std::uint32_t value) {
  (*bytes)[at] = static_cast<unsigned char>(value);
  (*bytes)[at + 1] = static_cast<unsigned char>(value >> 8);
}

inline void Put32(std::vector<unsigned char>* bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Appends, growing the buffer.
inline void Append16(std::vector<unsigned char>* bytes, std::uint32_t value) {
  bytes->resize(bytes->size() + 2);
  Put16(bytes, bytes->size() - 2, value);
}

inline void Append32(std::vector<unsigned char>* bytes, std::uint32_t value) {
  bytes->resize(bytes->size() + 4);
  Put32(bytes, bytes->size() - 4, value);
}

inline void PadTo(std::vector<unsigned char>* bytes, std::size_t alignment) {
  bytes->resize((bytes->size() + alignment - 1) / alignment * alignment);
}
