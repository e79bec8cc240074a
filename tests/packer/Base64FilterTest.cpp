// The base64 filter: the packer stores long runs of base64 text as the bytes
// they stand for, the installer writes them as text again. Held to plain
// expectations: the program must come back byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packer/Base64Runs.h"
#include "packer/ProgramStream.h"
#include "payload/Base64Expansion.h"
#include "payload/ExtractProgram.h"
#include "payload/PackageLayout.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Base64 of `count` bytes, written by hand here.
std::string Base64Of(std::size_t count, unsigned seed) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes bytes(count);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < count; ++i) {
    x = x * 1664525 + 1013904223;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  std::string text;
  for (std::size_t i = 0; i < count; i += 3) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < 3; ++k) bits = bits << 8 | (i + k < count ? bytes[i + k] : 0);
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= count - i ? alphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

bool Collect(void* context, const unsigned char* bytes, std::size_t count) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

// The expansion fed `decoded` in blocks of `block` bytes.
bool Expand(const Bytes& table, const Bytes& decoded, std::size_t block, Bytes* program) {
  if (Base64TableLength(table.data(), static_cast<std::uint32_t>(table.size())) != table.size()) {
    return false;
  }
  program->clear();
  Base64Expansion expansion;
  StartBase64Expansion(&expansion, table.data(), Collect, program);
  for (std::size_t at = 0; at < decoded.size(); at += block) {
    const std::size_t take = decoded.size() - at < block ? decoded.size() - at : block;
    if (!WriteBase64Expanded(&expansion, decoded.data() + at, take)) return false;
  }
  return EndBase64Expansion(&expansion);
}

struct ProgramCase {
  const char* name;
  std::string program;
  std::size_t runs;  // how many the packer stores decoded
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class StoredRuns : public testing::TestWithParam<ProgramCase> {};

// Whatever the program and the blocks the decoder hands over, the expansion
// gives it back; the packer takes exactly the runs it can give back.
TEST_P(StoredRuns, ComeBackAsTheSameText) {
  const Bytes program = Text(GetParam().program);
  Bytes table;
  const Bytes stored = StoreBase64Decoded(program, &table);
  EXPECT_EQ(table[0], GetParam().runs);
  EXPECT_LE(stored.size(), program.size());
  Bytes written;
  ASSERT_TRUE(WriteBase64Runs(table, stored, &written));
  EXPECT_TRUE(written == program);
  for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                            std::size_t{1000}, stored.size() + 1}) {
    ASSERT_TRUE(Expand(table, stored, block, &written)) << "blocks of " << block;
    EXPECT_TRUE(written == program) << "blocks of " << block;
  }
}

const std::string Long = Base64Of(600, 5);       // 800 characters, no padding
const std::string OneShort = Base64Of(599, 3);   // ends in one '='
const std::string TwoShort = Base64Of(598, 11);  // ends in two

INSTANTIATE_TEST_SUITE_P(
    Programs, StoredRuns,
    testing::Values(
        ProgramCase{"NoRuns", "MZ plain words and 0123 numbers", 0},
        ProgramCase{"RunIsTheWholeProgram", Long, 1},
        ProgramCase{"RunAtTheStart", Long + "';\r\n", 1},
        ProgramCase{"RunAtTheEnd", "const a = '" + Long, 1},
        ProgramCase{"PaddedWithOne", "x'" + OneShort + "'y", 1},
        ProgramCase{"PaddedWithTwo", "x'" + TwoShort + "'y", 1},
        // The first ends with its padding; the next starts right after it.
        ProgramCase{"TwoRunsWithNothingBetween", "'" + TwoShort + Long + "'", 2},
        ProgramCase{"ManyRuns", "a " + Long + " b " + OneShort + " c " + TwoShort + " d", 3},
        ProgramCase{"TooShort", "'" + Long.substr(0, 252) + "'", 0},
        // Names run together, as a program's tables of them are, and hex:
        // mostly small letters, or no capitals, so not taken, though they
        // decode.
        ProgramCase{"NamesRunTogether",
                    "'" + std::string(40, 'x') +
                        "definePropertygetPrototypeOfsetPrototypeOf"
                        "hasOwnPropertytoLocaleStringAbortControllerURLSearchParams9CSSFontFaceRule"
                        "CSSKeyframeRuleCSSKeyframesRuleCSSNamespaceRuleSVGAnimatedAngleSVGCircle"
                        "ElementisConcatSpreadabledecodeURIComponentencodeURIComponentSVGAnimated"
                        "LengthList'",
                    0},
        ProgramCase{"Hex",
                    "'" + std::string(64, 'f') +
                        "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac"
                        "656398d8a2ed19d2a85c8edd3ec2aefaa87ca22be8b05378eb0051953eb9618e1c"
                        "9a1f929a21a0b68540eea2da725b99b315f3b8b48991686479766013060971498"
                        "'",
                    0},
        // A name run into the text: left out, to whole groups of four.
        ProgramCase{"NameRunIntoItsStart", "wasmAGF" + Long + "'", 1},
        // Bits in the padding that base64 of any bytes would not have: such
        // text can't come back from bytes, so it stays text.
        ProgramCase{"BitsInThePadding", "'" + Long + TwoShort.substr(0, 796) + "AB==" + "'", 0},
        ProgramCase{"PaddingInTheMiddle", "'" + Long.substr(0, 400) + "AA==" + Long + "'", 2}));

// A damaged table, or a stream that does not fit it, is refused.
TEST(Base64Table, DamagedTablesAndStreamsAreRefused) {
  struct Case {
    const char* name;
    Bytes table;
  };
  for (const Case& c :
       {Case{"empty", {}}, Case{"count without its runs", {1}},
        Case{"run cut after its plain bytes", {1, 4}}, Case{"a run of no bytes", {1, 4, 0}},
        Case{"a varint of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0}},
        Case{"a length past 32 bits", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
        Case{"more runs than bytes", {0xFF, 0x7F, 1, 1}}}) {
    EXPECT_EQ(Base64TableLength(c.table.data(), static_cast<std::uint32_t>(c.table.size())), 0u)
        << c.name;
  }
  // Read from the front: the coded stream after it is none of its business.
  const Bytes followed = {1, 2, 3, 0x5D, 0x00};
  EXPECT_EQ(Base64TableLength(followed.data(), 5), 3u);

  Bytes written;
  // Two plain bytes, then a run of three: the stream ends early, in the
  // plain bytes, in the run; or has one plain byte too many.
  const Bytes table = {1, 2, 3};
  EXPECT_FALSE(Expand(table, Text("ab"), 1, &written));
  EXPECT_FALSE(Expand(table, Text("abxy"), 1, &written));
  EXPECT_TRUE(Expand(table, Text("abxyz"), 2, &written));
  EXPECT_TRUE(written == Text("abeHl6"));
  EXPECT_TRUE(Expand(table, Text("abxyzc"), 4, &written));
  EXPECT_TRUE(written == Text("abeHl6c"));
}

// End to end through the packer's LZMA stream and the installer's
// extraction; a damaged table in the package ends as damage, never as
// another program.
TEST(Base64Table, ExtractionWritesTheRunsAndRefusesADamagedTable) {
  // Long and OneShort meet with no padding between: one run.
  const Bytes program = Text(std::string(5000, '.') + "'" + Long + OneShort + "';" + Long);
  Bytes stream;
  std::string error;
  ASSERT_TRUE(
      CompressProgram(program, Lzma2Chunks, X86BranchFilter | Base64Filter, &stream, &error))
      << error;
  ASSERT_TRUE(DecodesToProgram(stream, program, Lzma2Chunks, X86BranchFilter | Base64Filter));
  // Two runs: 5001 plain bytes (two varint bytes), 1199 bytes (two), 2
  // plain, 600 (two).
  ASSERT_EQ(stream[0], 2);
  PackageHeader header{};
  header.compression = Lzma2Chunks;
  header.filter = X86BranchFilter | Base64Filter;
  header.programLength = static_cast<std::uint32_t>(program.size());
  header.programCrc = static_cast<std::uint32_t>(crc32(0, program.data(), program.size()));
  const auto extract = [&](const Bytes& bytes, Bytes* out) {
    header.payloadLength = static_cast<std::uint32_t>(bytes.size());
    std::FILE* file = std::tmpfile();
    const ExtractResult result = ExtractProgram(file, header, bytes.data(), nullptr);
    std::rewind(file);
    out->assign(program.size() + 1, 0);
    out->resize(std::fread(out->data(), 1, out->size(), file));
    std::fclose(file);
    return result;
  };
  Bytes written;
  EXPECT_EQ(extract(stream, &written), ExtractResult::Written);
  EXPECT_TRUE(written == program);

  struct Damage {
    const char* name;
    std::size_t at;
    unsigned char value;
  };
  for (const Damage& d :
       {Damage{"one run fewer", 0, 1}, Damage{"one run more", 0, 3}, Damage{"no runs", 0, 0},
        Damage{"plain bytes one fewer", 1, 0x88}, Damage{"the first run a byte longer", 3, 0xB0},
        Damage{"the last run a byte shorter", 6, 0xD7}}) {
    Bytes damaged = stream;
    damaged[d.at] = d.value;
    EXPECT_EQ(extract(damaged, &written), ExtractResult::Damaged) << d.name;
  }
  // Without the filter in the header the table is read as the coded stream.
  header.filter = X86BranchFilter;
  EXPECT_EQ(extract(stream, &written), ExtractResult::Damaged);
}

}  // namespace
