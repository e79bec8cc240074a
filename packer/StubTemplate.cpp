#include "packer/StubTemplate.h"

#include <cstddef>
#include <cstring>

#include "packer/ImageBytes.h"
#include "packer/ImageLayout.h"
#include "payload/PackageLayout.h"

namespace {

constexpr std::uint32_t ResourceDirectory = 2;
constexpr std::uint32_t SecurityDirectory = 4;
constexpr std::uint32_t RelocationDirectory = 5;
constexpr std::uint32_t InitializedDataReadOnly = 0x40000040;

// The template's headers, with the data directories this file reads and
// writes among them.
bool ReadLayout(const std::vector<unsigned char>& image, Layout* layout) {
  return ReadImageLayout(image, layout) && layout->directoryCount > RelocationDirectory;
}

std::uint32_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

bool NameIs(const std::vector<unsigned char>& image, std::size_t header, const char* name) {
  // Section names fill 8 bytes, padded with zeros.
  const std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < 8; ++i) {
    if (image[header + i] != (i < length ? static_cast<unsigned char>(name[i]) : 0)) return false;
  }
  return true;
}

}  // namespace

std::uint32_t ImageChecksum(const std::vector<unsigned char>& image) {
  Layout layout;
  const std::size_t field = ReadLayout(image, &layout) ? layout.optionalHeader + 64 : SIZE_MAX;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

void SetImageChecksum(std::vector<unsigned char>* image) {
  Layout layout;
  if (!ReadLayout(*image, &layout)) return;
  Put32(image, layout.optionalHeader + 64, ImageChecksum(*image));
}

std::string KindName(std::uint8_t compression, std::uint32_t form) {
  std::string name = compression == DeflateMembers ? "deflate"
                     : compression == Lzma2Chunks  ? "lzma"
                                                   : "unknown-coding";
  if (form != FullProgram) name += form == DeltaFromBase ? " delta" : " unknown-form";
  return name;
}

std::string TemplateProblem(const std::vector<unsigned char>& image, Width width,
                            const TemplateKind& kind, const std::string& path) {
  const std::string named = "template '" + path + "'";
  const std::string notOurs = named + " is not an installer template";
  const std::string damaged = named + " is damaged";
  Layout layout;
  if (!ReadLayout(image, &layout) || layout.sectionCount < 2) return notOurs;
  const std::size_t package = Section(layout, layout.sectionCount - 2);
  const std::size_t relocations = Section(layout, layout.sectionCount - 1);
  // An installer's package section is its last: the packer took .reloc in.
  if (NameIs(image, relocations, PackageSectionName)) {
    return named + " is an installer, not an empty template";
  }
  if (!NameIs(image, package, PackageSectionName) || !NameIs(image, relocations, ".reloc")) {
    return notOurs;
  }
  const std::uint32_t packageRaw = Get32(image, package + 16);
  const std::uint32_t packageAt = Get32(image, package + 20);
  if (packageAt > image.size() || image.size() - packageAt < sizeof(PackageHeader) ||
      packageRaw < sizeof(PackageHeader)) {
    return damaged;
  }
  if (Get32(image, packageAt) != PackageMagic) return notOurs;
  // An empty header states only what the template decodes.
  const std::size_t compressionAt = offsetof(PackageHeader, compression);
  const std::size_t formAt = offsetof(PackageHeader, form);
  for (std::size_t i = 4; i < sizeof(PackageHeader); ++i) {
    if (image[packageAt + i] != 0 && i != compressionAt && i != formAt) {
      return named + " is an installer, not an empty template";
    }
  }
  const std::uint8_t compression = image[packageAt + compressionAt];
  const std::uint32_t form = Get32(image, packageAt + formAt);
  if (compression != kind.compression || form != kind.form) {
    return named + " makes " + KindName(compression, form) + " installers, not " +
           KindName(kind.compression, kind.form) + " ones";
  }
  const bool wide = layout.machine == 0x8664 && layout.magic == 0x20B;
  const bool narrow = layout.machine == 0x14C && layout.magic == 0x10B;
  if (!wide && !narrow) return notOurs;
  if ((width == Width::X64) != wide) {
    return named + " is a " + (wide ? "PE32+ (x64)" : "PE32 (x86)") + " template, not one for " +
           (width == Width::X64 ? "x64" : "x86");
  }
  if (Get32(image, layout.optionalHeader + 64) != ImageChecksum(image)) return damaged;

  // The checksum holds, so what follows would only fail for a template that
  // the build would not make: say so rather than write a broken installer.
  const std::uint32_t fileAlignment = Get32(image, layout.optionalHeader + 36);
  const std::uint32_t sectionAlignment = Get32(image, layout.optionalHeader + 32);
  const std::uint32_t relocationsRva = Get32(image, relocations + 12);
  const std::uint32_t relocationsSize = Get32(image, relocations + 8);
  const std::uint64_t relocationsEnd =
      std::uint64_t{Get32(image, relocations + 20)} + Get32(image, relocations + 16);
  const std::uint32_t directoryRva = Get32(image, Directory(layout, RelocationDirectory));
  const std::uint32_t directorySize = Get32(image, Directory(layout, RelocationDirectory) + 4);
  const bool shapeHolds = fileAlignment >= 512 && (fileAlignment & (fileAlignment - 1)) == 0 &&
                          sectionAlignment >= fileAlignment &&
                          (sectionAlignment & (sectionAlignment - 1)) == 0 &&
                          Get32(image, Directory(layout, ResourceDirectory) + 4) == 0 &&
                          Get32(image, Directory(layout, SecurityDirectory) + 4) == 0 &&
                          relocationsEnd == image.size() &&
                          std::uint64_t{packageAt} + packageRaw == Get32(image, relocations + 20) &&
                          directoryRva >= relocationsRva &&
                          std::uint64_t{directoryRva} + directorySize <=
                              std::uint64_t{relocationsRva} + relocationsSize &&
                          // The relocations are copied from the file: all of them lie in it.
                          std::uint64_t{directoryRva} - relocationsRva + directorySize <=
                              Get32(image, relocations + 16);
  return shapeHolds ? std::string()
                    : damaged + " (its sections are not as the build lays them out)";
}

std::vector<unsigned char> FillTemplate(
    const std::vector<unsigned char>& image, const std::vector<unsigned char>& package,
    std::vector<unsigned char> (*resources)(std::uint32_t rva, const void* context),
    const void* context) {
  Layout layout;
  ReadLayout(image, &layout);
  const std::size_t packageHeader = Section(layout, layout.sectionCount - 2);
  const std::size_t relocationsHeader = Section(layout, layout.sectionCount - 1);
  const std::uint32_t fileAlignment = Get32(image, layout.optionalHeader + 36);
  const std::uint32_t sectionAlignment = Get32(image, layout.optionalHeader + 32);
  const std::uint32_t packageRva = Get32(image, packageHeader + 12);
  const std::uint32_t packageAt = Get32(image, packageHeader + 20);
  const std::uint32_t oldPackageRaw = Get32(image, packageHeader + 16);
  const std::uint32_t relocationsRaw = Get32(image, relocationsHeader + 16);
  const std::size_t relocationDirectory = Directory(layout, RelocationDirectory);
  const std::uint32_t relocationsFrom = Get32(image, relocationsHeader + 20) +
                                        Get32(image, relocationDirectory) -
                                        Get32(image, relocationsHeader + 12);
  const std::uint32_t relocationsSize = Get32(image, relocationDirectory + 4);

  // One section after the code and data: the package, then the relocations
  // and the resources, which the image finds through its directories. Each
  // section costs its padding to a whole file-alignment block; one section
  // pays it once.
  std::vector<unsigned char> section = package;
  PadTo(&section, 8);
  const std::uint32_t relocationsAt = static_cast<std::uint32_t>(section.size());
  section.insert(section.end(), image.begin() + relocationsFrom,
                 image.begin() + relocationsFrom + relocationsSize);
  PadTo(&section, 8);
  const std::uint32_t resourcesRva = packageRva + static_cast<std::uint32_t>(section.size());
  const std::vector<unsigned char> resourceBytes = resources(resourcesRva, context);
  section.insert(section.end(), resourceBytes.begin(), resourceBytes.end());
  const std::uint32_t sectionRaw = AlignUp(section.size(), fileAlignment);

  std::vector<unsigned char> filled(image.begin(), image.begin() + packageAt);
  filled.insert(filled.end(), section.begin(), section.end());
  filled.resize(packageAt + std::size_t{sectionRaw});

  Put32(&filled, packageHeader + 8, static_cast<std::uint32_t>(section.size()));
  Put32(&filled, packageHeader + 16, sectionRaw);
  Put32(&filled, packageHeader + 36, InitializedDataReadOnly);
  std::memset(filled.data() + relocationsHeader, 0, SectionHeaderSize);
  Put16(&filled, layout.fileHeader + 2, layout.sectionCount - 1);

  const std::size_t optional = layout.optionalHeader;
  Put32(&filled, optional + 8,
        Get32(image, optional + 8) - oldPackageRaw - relocationsRaw + sectionRaw);
  Put32(&filled, optional + 56,
        AlignUp(std::uint64_t{packageRva} + section.size(), sectionAlignment));
  Put32(&filled, Directory(layout, ResourceDirectory), resourcesRva);
  Put32(&filled, Directory(layout, ResourceDirectory) + 4,
        static_cast<std::uint32_t>(resourceBytes.size()));
  Put32(&filled, relocationDirectory, packageRva + relocationsAt);
  SetImageChecksum(&filled);
  return filled;
}
