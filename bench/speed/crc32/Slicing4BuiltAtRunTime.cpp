
#include "bench/speed/crc32/Crc32Variants.h"
#include "bench/speed/crc32/Slicing4Step.h"

namespace {

__attribute__((section(".bss"))) std::uint32_t Slices[4][256];

void FillSlices() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    Slices[0][n] = value;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 4; ++k)
      Slices[k][n] = (Slices[k - 1][n] >> 8) ^ Slices[0][Slices[k - 1][n] & 0xFF];
  }
}

}  // namespace

std::uint32_t Crc32Slicing4BuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                          std::size_t count) {
  if (bytes == nullptr) return 0;
  if (Slices[0][128] == 0) FillSlices();
  return ~Slicing4Step(Slices, ~crc, bytes, count);
}
