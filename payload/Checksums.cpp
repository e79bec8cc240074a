#include "payload/Checksums.h"

#include <cstring>

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320;

// Sixteen bytes a step ("slicing by 16"): table k gives the CRC of a byte
// followed by k zero bytes, so the sixteen lookups of a step, one per byte,
// are independent of each other and their results are simply xored. The
// tables (16 KiB) are filled on first use in zero-initialised memory, which
// takes no bytes of the installer's file; constant tables would take 16 KiB.
// Against a byte a step, the check's cost falls from about half an
// extraction to under a tenth, natively and in the i686 code, for some 320
// bytes more code; slicing by 8 leaves it above a tenth, and a
// carry-less-multiply fold chosen by CPUID would take it to about 2% but
// weigh some 650 bytes more (bench/payload_integrity.py weighs the ways,
// bench/speed/crc32/ holds them). The installer computes CRC-32s on one
// thread only, so the first use needs no lock. The section is named because
// MinGW's GCC, given -fdata-sections, would put the tables in a data section
// with 16 KiB of zeros in the file.
constexpr int Slices = 16;
__attribute__((section(".bss"))) std::uint32_t SliceTables[Slices][256];

void FillSliceTables() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) != 0 ? (value >> 1) ^ ReflectedPolynomial : value >> 1;
    }
    SliceTables[0][n] = value;
  }
  for (int k = 1; k < Slices; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t shorter = SliceTables[k - 1][n];
      SliceTables[k][n] = (shorter >> 8) ^ SliceTables[0][shorter & 0xFF];
    }
  }
}

constexpr std::uint32_t AdlerModulus = 65521;
// The most bytes whose sums can't overflow 32 bits before they are reduced.
constexpr std::size_t AdlerRun = 5552;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  // Entry 128 of the first table is the polynomial itself, never 0 once the
  // tables are filled.
  if (SliceTables[0][128] == 0) FillSliceTables();
  crc = ~crc;
  for (; count >= Slices; count -= Slices, bytes += Slices) {
    // The words are read as little-endian, as every target of the installer
    // and every build machine is: the first byte lands in the low bits.
    std::uint32_t next = 0;
    // Unrolled even at -Os: as a loop, the step runs at half the speed.
#pragma GCC unroll 4
    for (int word = 0; word < Slices / 4; ++word) {
      std::uint32_t value;
      std::memcpy(&value, bytes + 4 * word, 4);
      if (word == 0) value ^= crc;
#pragma GCC unroll 4
      for (int byte = 0; byte < 4; ++byte) {
        next ^= SliceTables[Slices - 1 - 4 * word - byte][(value >> (8 * byte)) & 0xFF];
      }
    }
    crc = next;
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ SliceTables[0][(crc ^ *bytes) & 0xFF];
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
