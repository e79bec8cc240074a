#include "payload/Checksums.h"

#include "payload/Crc32Slicing.h"

namespace {

// Sixteen bytes a step ("slicing by 16", payload/Crc32Slicing.h). The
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

constexpr std::uint32_t AdlerModulus = 65521;
// The most bytes whose sums can't overflow 32 bits before they are reduced.
constexpr std::size_t AdlerRun = 5552;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  // Entry 128 of the first table is the polynomial itself, never 0 once the
  // tables are filled.
  if (SliceTables[0][128] == 0) FillSlicingTables(SliceTables);
  return ~SlicingStep<Slices>(SliceTables, ~crc, bytes, count);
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
