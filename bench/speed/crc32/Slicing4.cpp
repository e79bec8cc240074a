#include <array>

#include "bench/speed/crc32/Crc32Variants.h"
#include "payload/Crc32Slicing.h"

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    tables[0][n] = value;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 4; ++k) {
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
  }
  return tables;
}

constexpr Tables Slices = MakeTables();

}  // namespace

std::uint32_t Crc32Slicing4(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  return ~SlicingStep<4>(Slices, ~crc, bytes, count);
}
