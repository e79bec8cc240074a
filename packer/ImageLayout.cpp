#include "packer/ImageLayout.h"

#include <cstring>

#include "packer/ImageBytes.h"

bool ReadImageLayout(const std::vector<unsigned char>& image, Layout* layout) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  const std::size_t pe = Get32(image, 0x3C);
  if (pe > image.size() || image.size() - pe < 24 + 2 ||
      std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) {
    return false;
  }
  layout->fileHeader = pe + 4;
  layout->machine = Get16(image, pe + 4);
  layout->sectionCount = Get16(image, pe + 6);
  layout->optionalHeader = pe + 24;
  const std::size_t optionalSize = Get16(image, pe + 20);
  layout->magic = Get16(image, layout->optionalHeader);
  const std::size_t directoriesAt = layout->magic == 0x20B ? 112 : 96;
  layout->sections = layout->optionalHeader + optionalSize;
  if (optionalSize < directoriesAt ||
      layout->sections + SectionHeaderSize * layout->sectionCount > image.size()) {
    return false;
  }
  layout->directories = layout->optionalHeader + directoriesAt;
  layout->directoryCount = Get32(image, layout->directories - 4);
  return layout->directories + 8 * static_cast<std::size_t>(layout->directoryCount) <=
         layout->sections;
}
