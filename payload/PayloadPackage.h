#pragma once

#include <cstdint>

// The package compiled into the stub: the application's executable as a
// compressed stream (the packer writes a gzip member, whose CRC-32 and length
// extraction checks; raw deflate is accepted too) and the names it is
// installed under. The values are defined in a generated unit of their own,
// written by the packer; nothing writes them at run time.
extern const unsigned char PayloadBytes[];
extern const std::int32_t PayloadLength;
extern const char16_t ApplicationName[];
extern const char16_t ExecutableName[];
