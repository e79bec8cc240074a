#include <array>

#include "bench/speed/crc32/Crc32Variants.h"

namespace {

constexpr std::array<std::uint32_t, 256> MakeByteTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    table[n] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> ByteTable = MakeByteTable();

}  // namespace

std::uint32_t Crc32ByteTable(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ ByteTable[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}
