#pragma once

#include <cstddef>
#include <cstdint>

// Ways of computing CRC-32 that the installer could carry, each with zlib's
// conventions (continues from `crc`, 0 starts it). Their weight in the PE32
// installer is measured by bench/payload_integrity.py, which compiles each file
// here on its own; Crc32Benchmarks.cpp times them against the one the
// installer carries and zlib's own.
//
// Crc32NibbleTable: 4 bits a step from a 64-byte table in read-only data
//   (what the installer carried before).
// Crc32ByteTable: 8 bits a step from a 1 KiB table in read-only data.
// Crc32ByteTableBuiltAtRunTime: the same table, filled on first use in
//   zero-initialised memory, so it takes no bytes of the file (the
//   installer's way before slicing by 16).
// Crc32Slicing4: 32 bits a step from four 1 KiB tables in read-only data.
// Crc32SlicingNBuiltAtRunTime: N bytes a step from N 1 KiB tables, filled
//   on first use; N = 16 is the installer's way (payload/Checksums.cpp,
//   here without Adler-32).
// Crc32FoldCarryless: 64 bytes a step by carry-less multiplication
//   (PCLMULQDQ), chosen once by CPUID, with slicing by 16 as the fallback
//   and for the tail.
std::uint32_t Crc32NibbleTable(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
std::uint32_t Crc32ByteTable(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
std::uint32_t Crc32ByteTableBuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                           std::size_t count);
std::uint32_t Crc32Slicing4(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
std::uint32_t Crc32Slicing4BuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                          std::size_t count);
std::uint32_t Crc32Slicing8BuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                          std::size_t count);
std::uint32_t Crc32Slicing16BuiltAtRunTime(std::uint32_t crc, const unsigned char* bytes,
                                           std::size_t count);
std::uint32_t Crc32FoldCarryless(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
