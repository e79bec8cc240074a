#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// CRC-32 by slicing: Slices (4, 8 or 16) bytes a step, from Slices tables of
// 256 entries, where table k gives the CRC of a byte followed by k zero
// bytes, so that the lookups of a step are independent of each other and
// their results are simply xored. The installer's CRC-32 takes 16 a step
// (payload/Checksums.cpp); the benchmarks weigh the other widths with the
// same loop. The words are read as little-endian, as every target of the
// installer and every build machine is: the first byte lands in the low
// bits. Takes and gives the CRC's inner (inverted) value.
template <int Slices, typename Tables>
std::uint32_t SlicingStep(const Tables& slices, std::uint32_t crc, const unsigned char* bytes,
                          std::size_t count) {
  for (; count >= Slices; count -= Slices, bytes += Slices) {
    std::uint32_t next = 0;
    // Unrolled even at -Os: as a loop, the step runs at half the speed.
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

// Fills Slices tables of 256 entries at run time, for the reflected
// polynomial of gzip and zip.
template <int Slices>
void FillSlicingTables(std::uint32_t (&slices)[Slices][256]) {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    }
    slices[0][n] = value;
  }
  for (int k = 1; k < Slices; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t shorter = slices[k - 1][n];
      slices[k][n] = (shorter >> 8) ^ slices[0][shorter & 0xFF];
    }
  }
}
