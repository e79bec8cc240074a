#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Compresses `input` to a raw deflate stream (no header, no checksum) with
// libdeflate at its strongest level. Returns false with a reason in `error`
// when the compressor can't be made or gives no output.
bool CompressPayload(const std::vector<unsigned char>& input, std::vector<unsigned char>* output,
                     std::string* error);

// Inflates `compressed` as raw deflate with zlib, the decoder the stub uses,
// and tells whether it gives exactly `original`: the stream must end, end at
// the last byte given, and produce neither fewer nor more bytes.
bool InflatesTo(const std::vector<unsigned char>& compressed,
                const std::vector<unsigned char>& original);
