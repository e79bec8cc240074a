#pragma once

#include <cstdint>

// The package as it lies in the installer's image, in a section of its own
// (PackageSectionName) that the linker places after all code and data, so
// that its start is fixed when the stub is linked and the packer can grow it
// without moving anything the code refers to. The section starts with this
// header; the application's name, the executable's name and the arguments
// the program is started with follow it, each in UTF-16 with a terminating
// zero, and then the compressed stream, which ends exactly at the section's
// stated payload length. All values are little-endian.
struct PackageHeader {
  std::uint32_t magic;
  // CRC-32 of the header from `scope` on and of the three texts,
  // terminators included: a damaged name is refused like a damaged stream.
  std::uint32_t headerCrc;
  // Where the application goes: MachineScope or UserScope.
  std::uint32_t scope;
  // The compressed stream's length in bytes.
  std::uint32_t payloadLength;
  std::uint16_t applicationNameUnits;
  std::uint16_t executableNameUnits;
  std::uint16_t startArgumentsUnits;
  // How the stream is coded (a Compression value), and the transforms the
  // packer applied to the program before coding it (Filter values or'd).
  std::uint8_t compression;
  std::uint8_t filter;
  // The program the stream stands for, once decoded: its length and CRC-32.
  // Gzip members check each piece on their own, LZMA2 chunks nothing; only
  // these tell that every piece is there, once, in its place, and whether
  // an LZMA stream decoded to the right bytes at all.
  std::uint32_t programLength;
  std::uint32_t programCrc;
  // FullProgram, or DeltaFromBase: the stream then turns the installed
  // program of `baseLength` bytes and CRC-32 `baseCrc` into the program.
  std::uint32_t form;
  std::uint32_t baseLength;
  std::uint32_t baseCrc;
  // StartNothing, or 0: start the program with the start arguments.
  std::uint32_t startOptions;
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

// Gzip members of deflate, one per piece; or LZMA2 chunks.
enum Compression : std::uint8_t { DeflateMembers = 0, Lzma2Chunks = 1 };
// What the packer did to the program before coding it, a set of these: the
// x86 branch targets made absolute (payload/X86BranchFilter.h); runs of
// base64 text coded as the bytes they stand for (payload/Base64Expansion.h),
// which comes first.
enum Filter : std::uint8_t { NoFilter = 0, X86BranchFilter = 1, Base64Filter = 2 };
enum Form : std::uint32_t { FullProgram = 0, DeltaFromBase = 1 };
constexpr std::uint32_t StartNothing = 1;

// The largest program an installer carries: the image holds its package
// whole, and a 32-bit process must find room for that image.
constexpr std::uint32_t MaxProgramBytes = 512u << 20;
