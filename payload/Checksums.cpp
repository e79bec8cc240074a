#include "payload/Checksums.h"

#include <array>

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320;

// Four bits a step: a 64-byte table, where byte-wise tables take 1 KiB and
// zlib's word-wise ones 5 KiB. Only the gzip form of a payload is checked,
// and its size matters more than the speed of its check.
constexpr std::array<std::uint32_t, 16> MakeNibbleTable() {
  std::array<std::uint32_t, 16> table{};
  for (std::uint32_t n = 0; n < 16; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 4; ++bit) {
      value = (value & 1) != 0 ? (value >> 1) ^ ReflectedPolynomial : value >> 1;
    }
    table[n] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 16> NibbleTable = MakeNibbleTable();

constexpr std::uint32_t AdlerModulus = 65521;
// The most bytes whose sums can't overflow 32 bits before they are reduced.
constexpr std::size_t AdlerRun = 5552;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ NibbleTable[crc & 15];
    crc = (crc >> 4) ^ NibbleTable[crc & 15];
  }
  return ~crc;
}

std::uint32_t Adler32(std::uint32_t adler, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 1;
  std::uint32_t low = adler & 0xFFFF;
  std::uint32_t high = adler >> 16;
  while (count > 0) {
    const std::size_t run = count < AdlerRun ? count : AdlerRun;
    count -= run;
    for (std::size_t i = 0; i < run; ++i) {
      low += *bytes++;
      high += low;
    }
    low %= AdlerModulus;
    high %= AdlerModulus;
  }
  return (high << 16) | low;
}
