#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (the polynomial of gzip and zip) and Adler-32, with zlib's calling
// conventions: each continues from the value it is given, 0 and 1 start them,
// and a null `bytes` gives those starting values whatever `count` is.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
std::uint32_t Adler32(std::uint32_t adler, const unsigned char* bytes, std::size_t count);
