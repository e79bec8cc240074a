#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "StreamMaking.h"
#include "payload/InflatePayloadToFile.h"

namespace {

// Extracts into a real file in the working folder and reads back what the
// file holds once it is closed, as the installer does.
struct Extraction {
  bool result;
  Bytes written;
};

Extraction Extract(const Bytes& stream, std::int32_t count, const std::string& fileName) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  EXPECT_NE(file, nullptr) << fileName;
  if (file == nullptr) return {false, {}};
  const bool result = InflatePayloadToFile(file, stream.data(), count);
  std::fclose(file);
  Extraction extraction{result, {}};
  file = std::fopen(fileName.c_str(), "rb");
  unsigned char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    extraction.written.insert(extraction.written.end(), buffer, buffer + got);
  std::fclose(file);
  std::remove(fileName.c_str());
  return extraction;
}

Extraction Extract(const Bytes& stream, const std::string& fileName) {
  return Extract(stream, static_cast<std::int32_t>(stream.size()), fileName);
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

Bytes WithTrailer(Bytes stream, std::size_t fromEnd, unsigned char flip) {
  stream[stream.size() - fromEnd] ^= flip;
  return stream;
}

Bytes Cut(Bytes stream, std::size_t size) {
  stream.resize(size);
  return stream;
}

Bytes Append(Bytes stream, const Bytes& tail) {
  stream.insert(stream.end(), tail.begin(), tail.end());
  return stream;
}

Bytes FlipBit(Bytes stream, std::size_t at, unsigned char bit) {
  stream[at] ^= bit;
  return stream;
}

// Two gzip members made by zlib, the first holding the first third of the
// content; `firstSize` > 0 pads the first member's stored name so that it is
// exactly that long, which puts the next member's magic where wanted.
Bytes TwoGzipMembers(const Bytes& content, std::size_t firstSize = 0) {
  const Bytes head(content.begin(), content.begin() + content.size() / 3);
  const Bytes tail(content.begin() + content.size() / 3, content.end());
  Bytes first = Gzip(head);
  if (firstSize > 0) {
    // A stored name adds its length and a terminating zero.
    first = Gzip(head, std::string(firstSize - first.size() - 1, 'n'));
    if (first.size() != firstSize) throw std::runtime_error("first member's size");
  }
  return Append(first, Gzip(tail));
}

// Expect::Fails: the result is false, and no promise is made about what was
// written: a damaged member may decode to wrong bytes that are written
// before its CRC-32 is found wrong at its end.
enum class Expect { Whole, FailsWithPrefix, Fails };

struct StreamCase {
  const char* name;
  std::function<Bytes(const Bytes&)> make;
  Bytes content;
  Expect expect;
};

const Bytes Small = MakeContent(5000);
const Bytes BlockMultiple = MakeContent(4 * 16384);
const Bytes Large = MakeContent(300000, true);  // compresses to far more than one input chunk

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases = {
      {"RawComplete", RawDeflate, Small, Expect::Whole},
      {"RawWithBytesAfterTheEnd",
       [](const Bytes& c) { return Append(RawDeflate(c), Bytes(100, 0x5A)); }, Small,
       Expect::Whole},
      {"RawOutputExactMultipleOfTheBlock", RawDeflate, BlockMultiple, Expect::Whole},
      {"RawInputLongerThanOneChunk", RawDeflate, Large, Expect::Whole},
      {"RawCutShort",
       [](const Bytes& c) {
         const Bytes s = RawDeflate(c);
         return Cut(s, s.size() / 2);
       },
       Large, Expect::FailsWithPrefix},
      {"RawCorrupt", RawDeflateThenCorrupt, Large, Expect::FailsWithPrefix},
      {"ZlibWrapped", ZlibWrapped, Small, Expect::FailsWithPrefix},
      {"GzipWithoutName", [](const Bytes& c) { return Gzip(c); }, Small, Expect::Whole},
      {"GzipWithStoredName", [](const Bytes& c) { return Gzip(c, "Tessaline.exe"); }, Large,
       Expect::Whole},
      {"GzipWrongCrc", [](const Bytes& c) { return WithTrailer(Gzip(c), 8, 0x01); }, Small,
       Expect::FailsWithPrefix},
      {"GzipWrongLength", [](const Bytes& c) { return WithTrailer(Gzip(c), 4, 0x01); }, Small,
       Expect::FailsWithPrefix},
      {"GzipHeaderOnly", [](const Bytes& c) { return Cut(Gzip(c), 10); }, Small,
       Expect::FailsWithPrefix},
      {"GzipCutShort",
       [](const Bytes& c) {
         const Bytes s = Gzip(c);
         return Cut(s, s.size() - 4);
       },
       Small, Expect::FailsWithPrefix},
      {"GzipOneBitFlippedInTheDeflateData",
       [](const Bytes& c) {
         const Bytes s = Gzip(c);
         return FlipBit(s, s.size() / 2, 0x08);
       },
       Large, Expect::Fails},
      {"GzipTwoMembers", [](const Bytes& c) { return TwoGzipMembers(c); }, Large, Expect::Whole},
      {"GzipThreeMembersTheLastEmpty",
       [](const Bytes& c) { return Append(TwoGzipMembers(c), Gzip(Bytes())); }, Small,
       Expect::Whole},
      // The second member's magic straddles the first input chunk's end.
      {"GzipNextMemberAcrossTheChunkEnd", [](const Bytes& c) { return TwoGzipMembers(c, 16383); },
       Small, Expect::Whole},
      {"GzipNextMemberAtTheChunkStart", [](const Bytes& c) { return TwoGzipMembers(c, 16384); },
       Small, Expect::Whole},
      {"GzipMembersThenOtherBytes",
       [](const Bytes& c) {
         return Append(TwoGzipMembers(c), Bytes{0x1F, 0x00, 0x8B, 0x8B});
       },
       Small, Expect::Whole},
      {"GzipSecondMemberDamaged",
       [](const Bytes& c) {
         const Bytes s = TwoGzipMembers(c);
         return FlipBit(s, s.size() - 40, 0x20);
       },
       Small, Expect::Fails},
      {"GzipSecondMemberWrongCrc",
       [](const Bytes& c) { return WithTrailer(TwoGzipMembers(c), 8, 0x80); }, Small,
       Expect::FailsWithPrefix},
      {"GzipSecondMemberCutShort",
       [](const Bytes& c) { return Cut(TwoGzipMembers(c), TwoGzipMembers(c).size() - 1); }, Small,
       Expect::FailsWithPrefix},
      {"GzipSecondMemberOnlyItsMagic",
       [](const Bytes& c) {
         return Append(Gzip(c), Bytes{0x1F, 0x8B});
       },
       Small, Expect::FailsWithPrefix},
      {"GzipSecondMemberNotGzip",
       [](const Bytes& c) {
         return Append(Gzip(c), Bytes{0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 3});
       },
       Small, Expect::FailsWithPrefix},
      // Only a gzip stream has further members: after a raw stream's end,
      // even gzip's magic is padding.
      {"RawThenAGzipMember", [](const Bytes& c) { return Append(RawDeflate(c), Gzip(c)); }, Small,
       Expect::Whole},
  };
#if defined(TESSALINE_HOST_STREAMS)
  cases.push_back({"LibdeflateRaw", LibdeflateRaw, Large, Expect::Whole});
  cases.push_back({"LibdeflateRawSmall", LibdeflateRaw, Small, Expect::Whole});
  cases.push_back({"GzipCommand", GzipCommand, Large, Expect::Whole});
  cases.push_back({"GzipCommandTwoMembers",
                   [](const Bytes& c) { return GzipCommandTwoMembers(c, 1000); }, Large,
                   Expect::Whole});
  cases.push_back({"GzipCommandDamagedMember",
                   [](const Bytes& c) {
                     const Bytes s = GzipCommand(c);
                     return FlipBit(s, s.size() / 3, 0x01);
                   },
                   Large, Expect::Fails});
#endif
  return cases;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InflateStream : public testing::TestWithParam<StreamCase> {};

TEST_P(InflateStream, WritesTheContentOrFailsKeepingWhatWasDecoded) {
  const StreamCase& c = GetParam();
  const Bytes stream = c.make(c.content);
  const Extraction extraction = Extract(stream, std::string("extraction-") + c.name + ".out");
  if (c.expect == Expect::Whole) {
    EXPECT_TRUE(extraction.result);
    EXPECT_EQ(extraction.written.size(), c.content.size());
    EXPECT_TRUE(extraction.written == c.content);
  } else {
    EXPECT_FALSE(extraction.result);
    // Only correctly decoded output of earlier calls is kept: never garbage.
    if (c.expect == Expect::FailsWithPrefix) {
      EXPECT_TRUE(IsPrefix(extraction.written, c.content));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateStream, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(InflatePayloadToFile, CutShortKeepsThePartAlreadyWritten) {
  const Bytes stream = RawDeflate(Large);
  const Extraction extraction = Extract(Cut(stream, stream.size() / 2), "extraction-cut.out");
  EXPECT_FALSE(extraction.result);
  EXPECT_GT(extraction.written.size(), 0u);
}

TEST(InflatePayloadToFile, AnEmptyOrNegativeCountIsNoExecutable) {
  const Bytes stream = RawDeflate(Small);
  for (std::int32_t count : {0, -1, -100000}) {
    const Extraction extraction = Extract(stream, count, "extraction-count.out");
    EXPECT_FALSE(extraction.result) << count;
    EXPECT_TRUE(extraction.written.empty()) << count;
  }
}

TEST(InflatePayloadToFile, ReadsOnlyTheCountGiven) {
  // The same stream, with a count that stops one byte before its end: the
  // decoder must not look at the last byte, so the stream is incomplete.
  const Bytes stream = RawDeflate(Small);
  const Extraction extraction =
      Extract(stream, static_cast<std::int32_t>(stream.size() - 1), "extraction-short-count.out");
  EXPECT_FALSE(extraction.result);
}

TEST(InflatePayloadToFile, FailsWhenTheStreamRefusesWrites) {
  // A stream opened for reading accepts no bytes. The decompressor must still
  // be released (natively, the leak checker would report it at exit).
  const std::string fileName = "extraction-read-only.out";
  std::FILE* create = std::fopen(fileName.c_str(), "wb");
  std::fclose(create);
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const Bytes stream = RawDeflate(Small);
  EXPECT_FALSE(InflatePayloadToFile(file, stream.data(), static_cast<std::int32_t>(stream.size())));
  std::fclose(file);
  std::remove(fileName.c_str());
}

#if defined(TESSALINE_HOST_STREAMS)
TEST(InflatePayloadToFile, FailsWhenTheDiskIsFull) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  const Bytes stream = RawDeflate(Large);
  EXPECT_FALSE(InflatePayloadToFile(file, stream.data(), static_cast<std::int32_t>(stream.size())));
  std::fclose(file);
}
#endif

}  // namespace
