#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Compresses `input` with libdeflate at its strongest level to gzip members,
// one per piece of 512 KiB, compressed in parallel and written one after the
// other: each a 10-byte header with no name, no time and no optional fields
// (so the same input always gives the same bytes), the deflate stream, then
// the CRC-32 and the length that let the installer notice a damaged payload.
// Returns false with a reason in `error` when a compressor can't be made or
// gives no output. With `pieceMilliseconds`, also the processor time each
// piece took.
bool CompressPayload(const std::vector<unsigned char>& input, std::vector<unsigned char>* output,
                     std::string* error, std::vector<double>* pieceMilliseconds = nullptr);

// Tells whether `compressed` is gzip members of that form, one after the
// other, that zlib, the decoder the stub uses, inflates to exactly `original`
// with each CRC-32 and length checked: the fixed header on each, the last
// member ending at the last byte given, and neither fewer nor more bytes
// produced.
bool InflatesTo(const std::vector<unsigned char>& compressed,
                const std::vector<unsigned char>& original);
