#include "packer/CodeRange.h"

#include <algorithm>
#include <cstdint>

#include "packer/ImageBytes.h"

void CodeRange(const std::vector<unsigned char>& base, std::uint32_t* start, std::uint32_t* end) {
  *start = *end = 0;
  const std::size_t size = base.size();
  if (size < 0x40 || Get16(base, 0) != 0x5A4D) return;
  const std::size_t header = Get32(base, 0x3C);
  if (header > size - 24 || Get32(base, header) != 0x4550) return;
  const std::size_t count = Get16(base, header + 6);
  const std::size_t table = header + 24 + Get16(base, header + 20);
  if (table > size || count * 40 > size - table) return;
  std::uint64_t low = UINT32_MAX, high = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = table + i * 40;
    constexpr std::uint32_t CodeOrExecutable = 0x00000020 | 0x20000000;
    if (!(Get32(base, entry + 36) & CodeOrExecutable)) continue;
    const std::uint64_t from = Get32(base, entry + 20);
    low = std::min(low, from);
    high = std::max(high, from + Get32(base, entry + 16));
  }
  high = std::min<std::uint64_t>(high, size);
  if (low < high) {
    *start = static_cast<std::uint32_t>(low);
    *end = static_cast<std::uint32_t>(high);
  }
}
