#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The loop both slicing-by-4 ways share; they differ only in where their
// tables live. Little-endian only, as the installer's targets and the build
// machine are. Takes and gives the CRC's inner (inverted) value.
template <typename Tables>
std::uint32_t Slicing4Step(const Tables& slices, std::uint32_t crc, const unsigned char* bytes,
                           std::size_t count) {
  for (; count >= 4; count -= 4, bytes += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    crc ^= word;
    crc = slices[3][crc & 0xFF] ^ slices[2][(crc >> 8) & 0xFF] ^ slices[1][(crc >> 16) & 0xFF] ^
          slices[0][crc >> 24];
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ slices[0][(crc ^ *bytes) & 0xFF];
  return crc;
}
