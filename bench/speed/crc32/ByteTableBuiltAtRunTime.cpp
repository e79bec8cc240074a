#include "bench/speed/crc32/Crc32Variants.h"

namespace {

__attribute__((section(".bss"))) std::uint32_t ByteTable[256];

void FillByteTable() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    ByteTable[n] = value;
  }
}

}  // namespace

std::uint32_t Crc32ByteTableBuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                           std::size_t count) {
  if (bytes == nullptr) return 0;
  // Entry 128 is the polynomial itself, never 0 once the table is made.
  if (ByteTable[128] == 0) FillByteTable();
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ ByteTable[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}
