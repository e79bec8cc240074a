#pragma once

#include <cstdint>

// The package as it lies in the installer's image, in a section of its own
// (PackageSectionName) that the linker places after all code and data, so
// that its start is fixed when the stub is linked and the packer can grow it
// without moving anything the code refers to. The section starts with this
// header; the application's name and the executable's name follow it, each
// in UTF-16 with a terminating zero, and then the compressed stream (gzip
// members, one after another). All values are little-endian.
struct PackageHeader {
  std::uint32_t magic;
  // CRC-32 of the header from `scope` on and of both names, terminators
  // included: a damaged name is refused like a damaged stream.
  std::uint32_t headerCrc;
  // Where the application goes: MachineScope or UserScope.
  std::uint32_t scope;
  std::uint32_t payloadLength;
  std::uint16_t applicationNameUnits;
  std::uint16_t executableNameUnits;
};

// "TSPK": a filled package and an empty template's both start with it.
constexpr std::uint32_t PackageMagic = 0x4B505354;
constexpr char PackageSectionName[] = ".package";
// The program-files folder, for every user of the machine; or the user's own
// programs folder, written with the user's own rights.
constexpr std::uint32_t MachineScope = 0;
constexpr std::uint32_t UserScope = 1;
// Where the header's CRC-32 starts.
constexpr unsigned PackageCrcStart = 8;
