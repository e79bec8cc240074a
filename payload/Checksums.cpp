#include "payload/Checksums.h"

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320;

// A byte a step from a 1 KiB table that is filled on first use: it lies in
// zero-initialised memory, which takes no bytes of the installer's file,
// where a constant table would take 1 KiB and the 64-byte table of four bits
// a step takes more code and twice the time (bench/speed/Crc32Benchmarks.cpp
// and bench/payload_integrity.py weigh the ways). The installer computes CRC-32s
// on one thread only, so the first use needs no lock. The section is named
// because MinGW's GCC, given -fdata-sections, would put the table in a data
// section with 1 KiB of zeros in the file.
__attribute__((section(".bss"))) std::uint32_t ByteTable[256];

void FillByteTable() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) != 0 ? (value >> 1) ^ ReflectedPolynomial : value >> 1;
    }
    ByteTable[n] = value;
  }
}

constexpr std::uint32_t AdlerModulus = 65521;
// The most bytes whose sums can't overflow 32 bits before they are reduced.
constexpr std::size_t AdlerRun = 5552;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  // Entry 128 is the polynomial itself, never 0 once the table is filled.
  if (ByteTable[128] == 0) FillByteTable();
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ ByteTable[(crc ^ bytes[i]) & 0xFF];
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
