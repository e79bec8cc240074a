#pragma once

#include <cstddef>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Deterministic content: `size` bytes that compress well but not trivially,
// or (incompressible) a pseudo-random sequence.
Bytes MakeContent(std::size_t size, bool incompressible = false);

// Compressed forms made by zlib. `gzipName` stores a file name in the gzip
// header when it is not empty.
Bytes RawDeflate(const Bytes& content);
Bytes ZlibWrapped(const Bytes& content);
Bytes Gzip(const Bytes& content, const std::string& gzipName = "");

// A raw stream that decodes `content` and then meets a block of the reserved
// type, which no decoder accepts.
Bytes RawDeflateThenCorrupt(const Bytes& content);

#if defined(TESSALINE_HOST_STREAMS)
Bytes LibdeflateRaw(const Bytes& content);
// The file made by running the gzip command on `content` (stores the name).
Bytes GzipCommand(const Bytes& content);
// What `(head -c SPLIT f | gzip; tail -c +SPLIT+1 f | gzip)` makes: two
// members that together hold `content`.
Bytes GzipCommandTwoMembers(const Bytes& content, std::size_t split);
#endif
