#include <windows.h>

#include "payload/Checksums.h"
#include "payload/PackageLayout.h"
#include "payload/PayloadPackage.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;
extern const PackageHeader PackageInImage;

const unsigned char* PayloadBytes;
std::int32_t PayloadLength;
const char16_t* ApplicationName;
const char16_t* ExecutableName;
std::uint32_t InstallScope;

// The header's counts are checked against the image before anything is read
// by them: the loader maps the whole image, so nothing up to its end can
// fault, and the CRC-32 stands for the header and the names. The stream has
// its own checks, which extraction makes.
bool ReadPackage() {
  const auto* image = reinterpret_cast<const unsigned char*>(&__ImageBase);
  // The compiler takes __ImageBase for a lone DOS header; the headers after
  // it are part of the same mapped image.
  asm("" : "+r"(image));
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + __ImageBase.e_lfanew);
  const auto* start = reinterpret_cast<const unsigned char*>(&PackageInImage);
  const PackageHeader& header = PackageInImage;
  const std::uint32_t room =
      static_cast<std::uint32_t>(image + headers->OptionalHeader.SizeOfImage - start);
  const std::uint32_t headed =
      sizeof(PackageHeader) + 2u * (header.applicationNameUnits + header.executableNameUnits + 2u);
  // A scope that a later packer might know is no place to guess at.
  if (header.magic != PackageMagic || header.scope > UserScope || headed > room ||
      static_cast<std::int32_t>(header.payloadLength) <= 0 ||
      header.payloadLength > room - headed ||
      Crc32(0, start + PackageCrcStart, headed - PackageCrcStart) != header.headerCrc) {
    return false;
  }
  ApplicationName = reinterpret_cast<const char16_t*>(start + sizeof(PackageHeader));
  ExecutableName = ApplicationName + header.applicationNameUnits + 1;
  PayloadBytes = start + headed;
  PayloadLength = static_cast<std::int32_t>(header.payloadLength);
  InstallScope = header.scope;
  return true;
}
