#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/PayloadCompression.h"
#include "tests/packer/ScratchFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Inflates the gzip members on their own, apart from the packer's check, so
// that a fault there can't hide one here: each member in turn, as the
// installer does, zlib checking each CRC-32 and length. Counts the members.
bool InflateGzip(const Bytes& compressed, std::size_t expectedSize, Bytes* out,
                 std::size_t* members = nullptr) {
  out->assign(expectedSize + 1, 0);
  z_stream stream{};
  if (inflateInit2(&stream, 16 + 15) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(out->size());
  int result = Z_OK;
  std::size_t count = 0;
  do {
    if (count > 0) inflateReset(&stream);
    result = inflate(&stream, Z_FINISH);
    ++count;
  } while (result == Z_STREAM_END && stream.avail_in > 0);
  out->resize(out->size() - stream.avail_out);
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (members != nullptr) *members = count;
  return whole;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (unsigned char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

Bytes Text(std::size_t size) {
  const std::string line = "Tessaline tiles the plane with three rhombi, again and again.\n";
  Bytes bytes;
  while (bytes.size() < size)
    bytes.push_back(static_cast<unsigned char>(line[bytes.size() % line.size()]));
  return bytes;
}

void ExpectRoundTrip(const Bytes& input) {
  Bytes compressed;
  std::string error;
  ASSERT_TRUE(CompressPayload(input, &compressed, &error)) << error;
  // The fixed 10-byte header: magic, deflate, no flags, no time; nothing of
  // the moment of packing goes into the installer.
  ASSERT_GT(compressed.size(), 18u);
  EXPECT_EQ(Bytes(compressed.begin(), compressed.begin() + 8),
            (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0}));
  Bytes inflated;
  std::size_t members = 0;
  ASSERT_TRUE(InflateGzip(compressed, input.size(), &inflated, &members));
  EXPECT_TRUE(inflated == input) << "inflated " << inflated.size() << " of " << input.size();
  // One member for each piece of 512 KiB.
  EXPECT_EQ(members, std::max<std::size_t>(1, (input.size() + (512 << 10) - 1) / (512 << 10)));
  EXPECT_TRUE(InflatesTo(compressed, input));
  // The pieces are compressed on several threads, done in any order: the
  // same bytes every time.
  Bytes again;
  ASSERT_TRUE(CompressPayload(input, &again, &error)) << error;
  EXPECT_TRUE(again == compressed);
}

TEST(PayloadCompressionTest, RoundTripsDataOfEveryKind) {
  ExpectRoundTrip(Bytes{0x4D});
  ExpectRoundTrip(Text(300000));
  ExpectRoundTrip(Noise(1 << 20, 7));  // stored blocks
  ExpectRoundTrip(Bytes(5 << 20, 0));  // long matches only
  ExpectRoundTrip(Text(512 << 10));    // exactly one piece
  ExpectRoundTrip(Text((512 << 10) + 1));
}

// The check that guards the output must refuse any stream that doesn't give
// back exactly the input.
TEST(PayloadCompressionTest, CheckRefusesEveryMismatch) {
  const Bytes input = Text(100000);
  Bytes compressed;
  std::string error;
  ASSERT_TRUE(CompressPayload(input, &compressed, &error)) << error;
  ASSERT_TRUE(InflatesTo(compressed, input));

  Bytes cut(compressed.begin(), compressed.end() - 1);
  EXPECT_FALSE(InflatesTo(cut, input)) << "cut short";
  Bytes trailing = compressed;
  trailing.push_back(0);
  EXPECT_FALSE(InflatesTo(trailing, input)) << "bytes after the stream";
  Bytes corrupt = compressed;
  corrupt[corrupt.size() / 2] ^= 0x10;
  EXPECT_FALSE(InflatesTo(corrupt, input)) << "corrupt stream";
  for (std::size_t fromEnd : {8, 4}) {
    Bytes trailer = compressed;
    trailer[trailer.size() - fromEnd] ^= 0x01;
    EXPECT_FALSE(InflatesTo(trailer, input)) << "wrong CRC-32 or length, " << fromEnd;
  }
  Bytes stamped = compressed;
  stamped[4] = 0x5A;
  EXPECT_FALSE(InflatesTo(stamped, input)) << "a time in the header";
  Bytes raw(compressed.begin() + 10, compressed.end() - 8);
  EXPECT_FALSE(InflatesTo(raw, input)) << "raw deflate: no check for the installer";
  Bytes changed = input;
  changed[changed.size() - 1] ^= 1;
  EXPECT_FALSE(InflatesTo(compressed, changed)) << "last byte differs";
  Bytes longer = input;
  longer.push_back('x');
  EXPECT_FALSE(InflatesTo(compressed, longer)) << "input longer than the stream's output";
  Bytes shorter(input.begin(), input.end() - 1);
  EXPECT_FALSE(InflatesTo(compressed, shorter)) << "input shorter than the stream's output";
  EXPECT_FALSE(InflatesTo(Bytes(), input)) << "no stream";

  // Of several members, the second one's header or its CRC-32.
  const Bytes large = Text(3 << 19);
  Bytes members;
  ASSERT_TRUE(CompressPayload(large, &members, &error)) << error;
  ASSERT_TRUE(InflatesTo(members, large));
  Bytes first;
  ASSERT_TRUE(CompressPayload(Bytes(large.begin(), large.begin() + (512 << 10)), &first, &error));
  ASSERT_EQ(Bytes(members.begin(), members.begin() + first.size()), first);
  Bytes secondStamped = members;
  secondStamped[first.size() + 4] = 0x5A;
  EXPECT_FALSE(InflatesTo(secondStamped, large)) << "a time in the second member's header";
  Bytes second;
  ASSERT_TRUE(CompressPayload(Bytes(large.begin() + (512 << 10), large.begin() + (1 << 20)),
                              &second, &error));
  Bytes secondCrc = members;
  secondCrc[first.size() + second.size() - 8] ^= 0x01;
  EXPECT_FALSE(InflatesTo(secondCrc, large)) << "the second member's CRC-32";
}

// Real Windows programs and libraries, as Debian's Wine ships them: 64-bit and
// 32-bit, small and large.
TEST(PayloadCompressionTest, RoundTripsRealWindowsExecutables) {
  const std::vector<std::string> candidates = {
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/comctl32.dll",
      "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe",
      "/usr/lib/i386-linux-gnu/wine/i386-windows/wininet.dll",
      "/usr/lib/wine/i386-windows/notepad.exe",
      "/usr/lib/wine/x86_64-windows/notepad.exe",
  };
  int found = 0;
  for (const std::string& path : candidates) {
    if (!FileExists(path)) continue;
    ++found;
    SCOPED_TRACE(path);
    const std::string contents = ReadWholeFile(path);
    ASSERT_FALSE(contents.empty());
    ExpectRoundTrip(Bytes(contents.begin(), contents.end()));
  }
  if (found == 0) GTEST_SKIP() << "no Wine executables installed (Debian package wine64)";
}

}  // namespace
