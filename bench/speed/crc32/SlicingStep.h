#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The loop every slicing way shares, for Slices of 4, 8 or 16 bytes a step;
// they differ in the step and in where their tables live. Table k gives the
// CRC of a byte followed by k zero bytes. Little-endian only, as the
// installer's targets and the build machine are. Takes and gives the CRC's
// inner (inverted) value. The same loop as payload/Checksums.cpp.
template <int Slices, typename Tables>
std::uint32_t SlicingStep(const Tables& slices, std::uint32_t crc, const unsigned char* bytes,
                          std::size_t count) {
  for (; count >= Slices; count -= Slices, bytes += Slices) {
    std::uint32_t next = 0;
#pragma GCC unroll 4
    for (int word = 0; word < Slices / 4; ++word) {
      std::uint32_t value;
      std::memcpy(&value, bytes + 4 * word, 4);
      if (word == 0) value ^= crc;
#pragma GCC unroll 4
      for (int byte = 0; byte < 4; ++byte) {
        next ^= slices[Slices - 1 - 4 * word - byte][(value >> (8 * byte)) & 0xFF];
      }
    }
    crc = next;
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ slices[0][(crc ^ *bytes) & 0xFF];
  return crc;
}

// Fills SLICES tables of 256 entries at run time.
template <int Slices>
void FillSlicingTables(std::uint32_t (&slices)[Slices][256]) {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    slices[0][n] = value;
  }
  for (int k = 1; k < Slices; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n)
      slices[k][n] = (slices[k - 1][n] >> 8) ^ slices[0][slices[k - 1][n] & 0xFF];
  }
}
