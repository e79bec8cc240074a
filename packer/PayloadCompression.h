#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Compresses `input` to one gzip member with libdeflate at its strongest
// level: a 10-byte header with no name, no time and no optional fields (so
// the same input always gives the same bytes), the deflate stream, then the
// CRC-32 and the length that let the installer notice a damaged payload.
// Returns false with a reason in `error` when the compressor can't be made or
// gives no output.
bool CompressPayload(const std::vector<unsigned char>& input, std::vector<unsigned char>* output,
                     std::string* error);

// Tells whether `compressed` is exactly one gzip member of that form that
// zlib, the decoder the stub uses, inflates to exactly `original` with its
// CRC-32 and length checked: the fixed header, a member that ends at the last
// byte given, and neither fewer nor more bytes produced.
bool InflatesTo(const std::vector<unsigned char>& compressed,
                const std::vector<unsigned char>& original);
