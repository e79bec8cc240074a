#include "bench/speed/crc32/Crc32Variants.h"
#include "payload/Crc32Slicing.h"

namespace {

__attribute__((section(".bss"))) std::uint32_t Slices[16][256];

}  // namespace

std::uint32_t Crc32Slicing16BuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                           std::size_t count) {
  if (bytes == nullptr) return 0;
  // Entry 128 of the first table is the polynomial itself, never 0 once made.
  if (Slices[0][128] == 0) FillSlicingTables(Slices);
  return ~SlicingStep<16>(Slices, ~crc, bytes, count);
}
