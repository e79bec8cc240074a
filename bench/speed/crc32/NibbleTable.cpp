#include <array>

#include "bench/speed/crc32/Crc32Variants.h"

namespace {

// The installer's earlier way: four bits a step from a 64-byte table.
constexpr std::array<std::uint32_t, 16> MakeNibbleTable() {
  std::array<std::uint32_t, 16> table{};
  for (std::uint32_t n = 0; n < 16; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 4; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    table[n] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 16> NibbleTable = MakeNibbleTable();

}  // namespace

std::uint32_t Crc32NibbleTable(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ NibbleTable[crc & 15];
    crc = (crc >> 4) ^ NibbleTable[crc & 15];
  }
  return ~crc;
}
