#include "packer/CodeRange.h"

#include <algorithm>
#include <cstdint>

#include "packer/ImageBytes.h"
#include "packer/ImageLayout.h"

void CodeRange(const std::vector<unsigned char>& image, std::uint32_t* start, std::uint32_t* end) {
  *start = *end = 0;
  Layout layout;
  if (!ReadImageLayout(image, &layout)) return;
  constexpr std::uint32_t CodeOrExecutable = 0x00000020 | 0x20000000;
  std::uint64_t low = UINT32_MAX, high = 0;
  for (std::uint32_t i = 0; i < layout.sectionCount; ++i) {
    const std::size_t header = Section(layout, i);
    if (!(Get32(image, header + 36) & CodeOrExecutable)) continue;
    const std::uint64_t from = Get32(image, header + 20);
    low = std::min(low, from);
    high = std::max(high, from + Get32(image, header + 16));
  }
  high = std::min<std::uint64_t>(high, image.size());
  if (low < high) {
    *start = static_cast<std::uint32_t>(low);
    *end = static_cast<std::uint32_t>(high);
  }
}
