#pragma once

#include <cstdint>

#include "payload/BlockWriter.h"

// The installer's decoder of the package's stream. Each stub template links
// one, so that an installer carries only the decoder its package needs.

// The Compression (payload/PackageLayout.h) that this decoder reads, and the
// Filters that extraction undoes after it: a package that asks for another
// is refused before anything is touched.
extern const std::uint8_t DecodedCompression;
extern const std::uint8_t UndoneFilters;

// Decodes the `count` bytes at `bytes`, handing the program's bytes in order
// to `write`. True only when the stream is whole and of the packer's form
// from its first byte to its last, with nothing before or after it, and
// every write was taken.
bool DecodePayload(const unsigned char* bytes, std::uint32_t count, BlockWriter write,
                   void* context);
