#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a PE image's headers lie, once they are known to be in the image.
struct Layout {
  std::size_t fileHeader = 0;
  std::size_t optionalHeader = 0;
  std::size_t directories = 0;
  std::size_t sections = 0;
  std::uint32_t sectionCount = 0;
  std::uint32_t machine = 0;
  std::uint32_t magic = 0;
  std::uint32_t directoryCount = 0;
};

constexpr std::size_t SectionHeaderSize = 40;

// False when `image` is no PE image, or its optional header, data directories
// or section table don't lie whole inside it.
bool ReadImageLayout(const std::vector<unsigned char>& image, Layout* layout);

// Where section header `index` and data directory `index` start.
inline std::size_t Section(const Layout& layout, std::uint32_t index) {
  return layout.sections + SectionHeaderSize * index;
}

inline std::size_t Directory(const Layout& layout, std::uint32_t index) {
  return layout.directories + 8 * index;
}
