// The packer's LZMA form: pieces coded apart, on several threads, that are
// one stream for liblzma and for the installer's decoder alike.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "packer/LzmaCompression.h"
#include "payload/Lzma2Stream.h"
#include "payload/PayloadDecoder.h"
#include "payload/X86BranchFilter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Code with calls and jumps among text, and a stretch that doesn't compress.
Bytes ProgramLike(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 5;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525 + 1013904223;
    if (i % 97 == 0) {
      bytes[i] = 0xE8;
    } else if (i % 97 == 4) {
      bytes[i] = 0;
    } else if (i > size / 2 && i < size / 2 + 70000) {
      bytes[i] = static_cast<unsigned char>(x >> 24);
    } else {
      bytes[i] = static_cast<unsigned char>("Tessaline tiles the plane"[(i * 7 + (x >> 30)) % 25]);
    }
  }
  return bytes;
}

bool Collect(void* context, const unsigned char* bytes, std::size_t count) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

// Small pieces and dictionary, so that a short input has many of each.
LzmaSettings Small(LzmaSettings settings) {
  settings.pieceBytes = 64 << 10;
  settings.dictionaryBytes = 128 << 10;
  settings.preset = 6;
  return settings;
}

TEST(LzmaCompressionTest, PiecesAreOneStreamForLiblzmaAndTheInstaller) {
  const Bytes program = ProgramLike(700000);
  // A program's settings and a patch's (which change the coder's position
  // bits), each with and without the filter.
  for (const auto& [settings, x86] :
       {std::pair{Small(LzmaSettings()), true}, std::pair{Small(LzmaSettings()), false},
        std::pair{Small(PatchLzmaSettings()), false}}) {
    Bytes stream;
    std::string error;
    ASSERT_TRUE(CompressLzmaPayload(program, x86, &stream, &error, nullptr, settings)) << error;
    EXPECT_EQ(DictionaryBytes(stream[0]), settings.dictionaryBytes);
    EXPECT_TRUE(LzmaDecodesTo(stream, program, x86));
    EXPECT_FALSE(LzmaDecodesTo(stream, program, !x86));

    Bytes decoded;
    ASSERT_TRUE(
        DecodePayload(stream.data(), static_cast<std::uint32_t>(stream.size()), Collect, &decoded));
    if (x86) {
      X86BranchState state{};
      ConvertX86Branches(&state, decoded.data(), decoded.size(), false);
    }
    EXPECT_TRUE(decoded == program);

    // Done on several threads in any order: the same bytes every time.
    Bytes again;
    ASSERT_TRUE(CompressLzmaPayload(program, x86, &again, &error, nullptr, settings));
    EXPECT_TRUE(again == stream);

    // The check refuses a stream cut short or run on.
    EXPECT_FALSE(LzmaDecodesTo(Bytes(stream.begin(), stream.end() - 1), program, x86));
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(LzmaDecodesTo(longer, program, x86));
  }
}

// A program of three kinds of bytes: each gets its own literal contexts, and
// the changes, inside a piece and where pieces meet, are one stream for
// liblzma and for the installer.
TEST(LzmaCompressionTest, RegionsOfOtherContextsAreOneStream) {
  constexpr std::size_t Mebibyte = 1 << 20;
  // Bytes whose high half follows from the byte before's: what lc says.
  Bytes program(Mebibyte);
  std::uint32_t x = 7;
  for (std::size_t i = 1; i < Mebibyte; ++i) {
    x = x * 1664525 + 1013904223;
    program[i] = static_cast<unsigned char>(((program[i - 1] >> 4) * 5 + 3) % 16 << 4 | x >> 28);
  }
  // UTF-16 text of ideographs, whose high bytes are nearly all alike and
  // whose low bytes vary, then a table of 32-bit counts that grow.
  for (std::size_t i = 0; i < Mebibyte / 2; ++i) {
    x = x * 1664525 + 1013904223;
    const std::uint32_t unit = 0x4E00 + (x >> 24) % 300;
    program.push_back(static_cast<unsigned char>(unit));
    program.push_back(static_cast<unsigned char>(unit >> 8));
  }
  for (std::uint32_t i = 0; i < Mebibyte / 4; ++i) {
    x = x * 1664525 + 1013904223;
    const std::uint32_t value = i * 40 + (x >> 27);
    for (int k = 0; k < 4; ++k) program.push_back(static_cast<unsigned char>(value >> (8 * k)));
  }
  const std::vector<ContextRegion> regions = ChooseContextRegions(program.data(), program.size());
  // The text and the table may share theirs: both want no lc.
  ASSERT_GE(regions.size(), 2u);
  EXPECT_EQ(regions[0].start, 0u);
  EXPECT_EQ(regions[0].contexts.lc, 4u);
  EXPECT_EQ(regions[1].start, Mebibyte);
  EXPECT_EQ(regions[1].contexts.lc, 0u);

  LzmaSettings settings = Small(LzmaSettings());
  settings.chooseContexts = true;
  settings.pieceBytes = Mebibyte * 3 / 2;
  settings.dictionaryBytes = 2 * Mebibyte;
  Bytes stream;
  std::string error;
  ASSERT_TRUE(CompressLzmaPayload(program, false, &stream, &error, nullptr, settings)) << error;
  EXPECT_TRUE(LzmaDecodesTo(stream, program, false));
  Bytes decoded;
  ASSERT_TRUE(
      DecodePayload(stream.data(), static_cast<std::uint32_t>(stream.size()), Collect, &decoded));
  EXPECT_TRUE(decoded == program);
  // And the contexts pay: smaller than the whole with code's.
  settings.chooseContexts = false;
  Bytes plain;
  ASSERT_TRUE(CompressLzmaPayload(program, false, &plain, &error, nullptr, settings)) << error;
  EXPECT_LT(stream.size(), plain.size());
}

// A small program asks the installer for a dictionary of its own size.
TEST(LzmaCompressionTest, SmallProgramsAskForSmallDictionaries) {
  Bytes stream;
  std::string error;
  ASSERT_TRUE(CompressLzmaPayload(Bytes(10, 'x'), true, &stream, &error)) << error;
  EXPECT_EQ(DictionaryBytes(stream[0]), 4096u);
  ASSERT_TRUE(CompressLzmaPayload(ProgramLike(300000), true, &stream, &error)) << error;
  EXPECT_EQ(DictionaryBytes(stream[0]), 384u << 10);
}

}  // namespace
