#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A real Windows executable from Debian's wine package, read once. Empty when
// none is installed; `path` then says where it was looked for.
const std::vector<unsigned char>& WineExecutable(std::string* path);

// Deterministic, log-like bytes that compress far better than code does, so
// the inflater spends its time on long matches rather than on literals.
const std::vector<unsigned char>& SyntheticData();

// The bytes as raw deflate (libdeflate, strongest level) and as the packer
// ships them, the same compressor's gzip member, so that the two forms differ
// only in framing and the check.
std::vector<unsigned char> RawDeflateOf(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> GzipOf(const std::vector<unsigned char>& bytes);
