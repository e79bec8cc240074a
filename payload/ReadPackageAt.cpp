#include "payload/Checksums.h"
#include "payload/PackageLayout.h"
#include "payload/PayloadDecoder.h"
#include "payload/PayloadPackage.h"
#include "payload/ProgramForm.h"

const unsigned char* PayloadBytes;
std::int32_t PayloadLength;
const char16_t* ApplicationName;
const char16_t* ExecutableName;
const char16_t* StartArguments;
std::uint32_t InstallScope;
const PackageHeader* Package;

namespace {

// The text of `units` units at `text` is whole: no zero inside, one right
// after it. A name must also be a single name: not empty, no separator or
// colon that would take the path elsewhere (a drive, a stream, a parent),
// and not ending in a dot, which rules out "." and "..".
bool IsWholeText(const char16_t* text, unsigned units, bool isName) {
  if (text[units] != 0) return false;
  if (isName && (units == 0 || text[units - 1] == u'.')) return false;
  for (unsigned i = 0; i < units; ++i) {
    const char16_t unit = text[i];
    if (unit == 0 || (isName && (unit == u'\\' || unit == u'/' || unit == u':'))) return false;
  }
  return true;
}

}  // namespace

// The header's counts are checked against the room before anything is read
// by them, and the CRC-32 stands for the header and the texts. The stream
// has its own checks, which extraction makes, and the header's CRC-32 covers
// the program's length and CRC-32 that extraction compares at the end.
bool ReadPackageAt(const unsigned char* start, std::uint32_t room) {
  if (room < sizeof(PackageHeader)) return false;
  const auto& header = *reinterpret_cast<const PackageHeader*>(start);
  const std::uint32_t headed =
      sizeof(PackageHeader) + 2u * (header.applicationNameUnits + header.executableNameUnits +
                                    header.startArgumentsUnits + 3u);
  // A scope, coding or form that a later packer might know is no place to
  // guess at.
  if (header.magic != PackageMagic || header.scope > UserScope || headed > room ||
      static_cast<std::int32_t>(header.payloadLength) <= 0 ||
      header.payloadLength > room - headed || header.compression != DecodedCompression ||
      (header.filter & ~UndoneFilters) != 0 || header.form != DecodedForm ||
      header.startOptions > StartNothing || header.programLength - 1 >= MaxProgramBytes ||
      Crc32(0, start + PackageCrcStart, headed - PackageCrcStart) != header.headerCrc) {
    return false;
  }
  const auto* texts = reinterpret_cast<const char16_t*>(start + sizeof(PackageHeader));
  const char16_t* executable = texts + header.applicationNameUnits + 1;
  const char16_t* arguments = executable + header.executableNameUnits + 1;
  if (!IsWholeText(texts, header.applicationNameUnits, true) ||
      !IsWholeText(executable, header.executableNameUnits, true) ||
      !IsWholeText(arguments, header.startArgumentsUnits, false)) {
    return false;
  }
  ApplicationName = texts;
  ExecutableName = executable;
  StartArguments = arguments;
  PayloadBytes = start + headed;
  PayloadLength = static_cast<std::int32_t>(header.payloadLength);
  InstallScope = header.scope;
  Package = &header;
  return true;
}
