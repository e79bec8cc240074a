#include "packer/ResourceSection.h"

#include <algorithm>
#include <cstddef>

#include "packer/ImageBytes.h"

namespace {

constexpr std::uint32_t SubdirectoryFlag = 0x80000000;
constexpr std::size_t DirectorySize = 16;
constexpr std::size_t EntrySize = 8;
constexpr std::size_t DataEntrySize = 16;

// A directory of `count` id entries, none named; no time stamp, so the same
// resources give the same bytes.
void AppendDirectory(std::vector<unsigned char>* section, std::size_t count) {
  section->resize(section->size() + DirectorySize);
  Put16(section, section->size() - 2, static_cast<std::uint32_t>(count));
}

void AppendEntry(std::vector<unsigned char>* section, std::uint32_t id, std::uint32_t offset) {
  Append32(section, id);
  Append32(section, offset);
}

}  // namespace

std::vector<unsigned char> ResourceSection(std::vector<Resource> resources, std::uint32_t rva) {
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return a.type != b.type ? a.type < b.type
           : a.id != b.id   ? a.id < b.id
                            : a.language < b.language;
  });
  std::vector<std::uint16_t> types;
  for (const Resource& resource : resources) {
    if (types.empty() || types.back() != resource.type) types.push_back(resource.type);
  }
  // Every (type, id) pair here has one language, so each id directory has one
  // entry: the sizes are known before anything is written.
  const std::size_t count = resources.size();
  const std::size_t typesEnd = DirectorySize + EntrySize * types.size();
  const std::size_t idsEnd = typesEnd + DirectorySize * types.size() + EntrySize * count;
  const std::size_t languagesEnd = idsEnd + (DirectorySize + EntrySize) * count;

  std::vector<unsigned char> section;
  AppendDirectory(&section, types.size());
  std::size_t idDirectory = typesEnd;
  for (std::uint16_t type : types) {
    AppendEntry(&section, type, SubdirectoryFlag | static_cast<std::uint32_t>(idDirectory));
    idDirectory +=
        DirectorySize + EntrySize * static_cast<std::size_t>(std::count_if(
                                        resources.begin(), resources.end(),
                                        [type](const Resource& r) { return r.type == type; }));
  }
  std::size_t languageDirectory = idsEnd;
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i;
    while (end < count && resources[end].type == resources[i].type) ++end;
    AppendDirectory(&section, end - i);
    for (; i < end; ++i) {
      AppendEntry(&section, resources[i].id,
                  SubdirectoryFlag | static_cast<std::uint32_t>(languageDirectory));
      languageDirectory += DirectorySize + EntrySize;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    AppendDirectory(&section, 1);
    AppendEntry(&section, resources[i].language,
                static_cast<std::uint32_t>(languagesEnd + DataEntrySize * i));
  }
  std::size_t data = languagesEnd + DataEntrySize * count;
  for (const Resource& resource : resources) {
    data = (data + 7) / 8 * 8;
    Append32(&section, rva + static_cast<std::uint32_t>(data));
    Append32(&section, static_cast<std::uint32_t>(resource.bytes.size()));
    Append32(&section, 0);
    Append32(&section, 0);
    data += resource.bytes.size();
  }
  for (const Resource& resource : resources) {
    PadTo(&section, 8);
    section.insert(section.end(), resource.bytes.begin(), resource.bytes.end());
  }
  return section;
}
