#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/Checksums.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1103515245U + 12345U;
    byte = static_cast<unsigned char>(seed >> 23);
  }
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Input {
  const char* name;
  Bytes bytes;
};

// Sizes around the points where the sums are reduced (5,552 bytes) and all
// bytes 0xFF, where the sums grow fastest, besides plain and random inputs.
std::vector<Input> Inputs() {
  return {
      {"empty", {}},
      {"one byte", {0x80}},
      {"check string", Text("123456789")},
      {"random 1000", Pattern(1000, 1)},
      {"0xFF, one run", Bytes(5552, 0xFF)},
      {"0xFF, one run and a byte", Bytes(5553, 0xFF)},
      {"0xFF, many runs", Bytes(100000, 0xFF)},
      {"random 1 MiB", Pattern(1 << 20, 7)},
  };
}

TEST(Checksums, KnownValuesOfTheCheckString) {
  const Bytes check = Text("123456789");
  EXPECT_EQ(Crc32(0, check.data(), check.size()), 0xCBF43926U);
  EXPECT_EQ(Adler32(1, check.data(), check.size()), 0x091E01DEU);
}

TEST(Checksums, NullBytesGiveTheStartingValues) {
  EXPECT_EQ(Crc32(0x12345678, nullptr, 10), 0U);
  EXPECT_EQ(Adler32(0x12345678, nullptr, 10), 1U);
}

// zlib's inflater feeds its output in pieces and carries the value on, so
// every input is checked whole and split at several points, against zlib.
TEST(Checksums, MatchZlibWholeAndInPieces) {
  for (const Input& input : Inputs()) {
    const unsigned char* data = input.bytes.data();
    const std::size_t size = input.bytes.size();
    const uLong zlibCrc = crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size));
    const uLong zlibAdler = adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(size));
    EXPECT_EQ(Crc32(0, data, size), zlibCrc) << input.name;
    EXPECT_EQ(Adler32(1, data, size), zlibAdler) << input.name;
    for (const std::size_t split : {std::size_t{1}, size / 3, size - 1}) {
      if (split == 0 || split >= size) continue;
      EXPECT_EQ(Crc32(Crc32(0, data, split), data + split, size - split), zlibCrc)
          << input.name << " split at " << split;
      EXPECT_EQ(Adler32(Adler32(1, data, split), data + split, size - split), zlibAdler)
          << input.name << " split at " << split;
    }
  }
}

// CRC-32 takes sixteen bytes a step and the rest a byte at a time: every
// length on both sides of a few steps, from starts at each alignment of a
// word, against zlib.
TEST(Checksums, Crc32MatchesZlibAtEveryShortLengthAndStart) {
  const Bytes bytes = Pattern(80, 3);
  for (std::size_t start = 0; start < 4; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      const unsigned char* data = bytes.data() + start;
      EXPECT_EQ(Crc32(0, data, length), crc32(0, data, static_cast<uInt>(length)))
          << length << " bytes from " << start;
    }
  }
}

}  // namespace
