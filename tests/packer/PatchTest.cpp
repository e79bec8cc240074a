// The patch the packer makes and the applier the installer links, together
// and apart: made patches rebuild their programs whichever way the bytes
// arrive, and hand-made damaged ones are refused at the seam they break,
// never reading outside the base.
#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/CodeRange.h"
#include "packer/ImageBytes.h"
#include "packer/MakePatch.h"
#include "packer/SuffixArray.h"
#include "payload/PatchApplier.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Program(std::size_t length, std::uint32_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(seed >> 16);
  }
  return bytes;
}

struct Output {
  Bytes bytes;
  std::size_t room;
};

bool Collect(void* context, const unsigned char* bytes, std::size_t count) {
  auto* output = static_cast<Output*>(context);
  if (output->bytes.size() + count > output->room) return false;
  output->bytes.insert(output->bytes.end(), bytes, bytes + count);
  return true;
}

// Applies `patch` fed `step` bytes at a time (0: all at once); true when it
// applied and ended where a run ends.
bool Apply(const Bytes& base, const Bytes& patch, std::size_t step, Bytes* program,
           std::size_t room = SIZE_MAX) {
  Output output{{}, room};
  PatchApplier applier =
      StartPatch(base.data(), static_cast<std::uint32_t>(base.size()), Collect, &output);
  bool applied = true;
  for (std::size_t at = 0; applied && at < patch.size();) {
    const std::size_t count = step == 0 ? patch.size() : std::min(step, patch.size() - at);
    applied = ApplyPatchBytes(&applier, patch.data() + at, count);
    at += count;
  }
  *program = output.bytes;
  return EndPatch(&applier) && applied;
}

struct MadeCase {
  const char* name;
  Bytes base;
  Bytes program;
};

void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.name; }

Bytes Edited(Bytes bytes) {
  // Code that moved: a piece cut out, another put in, a few bytes changed, as
  // a new build's addresses change.
  bytes.erase(bytes.begin() + 1000, bytes.begin() + 1300);
  const Bytes inserted = Program(700, 9);
  bytes.insert(bytes.begin() + 5000, inserted.begin(), inserted.end());
  for (std::size_t i = 6000; i < bytes.size(); i += 97) bytes[i] += 3;
  return bytes;
}

Bytes Piece(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

class MadePatch : public testing::TestWithParam<MadeCase> {};

TEST_P(MadePatch, RebuildsTheProgramWhateverTheSteps) {
  const MadeCase& c = GetParam();
  Bytes patch;
  std::string error;
  ASSERT_TRUE(MakePatch(c.base, c.program, &patch, &error)) << error;
  for (std::size_t step : {0, 1, 3, 1024, 1025}) {
    Bytes rebuilt;
    EXPECT_TRUE(Apply(c.base, patch, step, &rebuilt)) << "step " << step;
    EXPECT_TRUE(rebuilt == c.program) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, MadePatch,
    testing::Values(MadeCase{"Same", Program(20000, 1), Program(20000, 1)},
                    MadeCase{"Edited", Program(20000, 1), Edited(Program(20000, 1))},
                    MadeCase{"Unrelated", Program(3000, 1), Program(5000, 2)},
                    MadeCase{"OneByteBase", Bytes{7}, Program(100, 3)},
                    MadeCase{"OneByteProgram", Program(100, 3), Bytes{7}},
                    MadeCase{"Shrunk", Program(20000, 4), Piece(Program(20000, 4), 500, 9000)}),
    [](const testing::TestParamInfo<MadeCase>& info) { return std::string(info.param.name); });

struct DamagedCase {
  const char* name;
  Bytes patch;
  // The bytes written before it stopped, if it applied that far.
  Bytes written;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedPatch : public testing::TestWithParam<DamagedCase> {};

// Over a base of 8 bytes, 1..8.
TEST_P(DamagedPatch, IsRefused) {
  const Bytes base = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t step : {0, 1}) {
    Bytes written;
    EXPECT_FALSE(Apply(base, GetParam().patch, step, &written)) << "step " << step;
    EXPECT_TRUE(written == GetParam().written) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seams, DamagedPatch,
    testing::Values(
        // The map: a code range past the base or backwards, more ranges than
        // the base has bytes, a range past the base, empty, or after another
        // that ends at the base's end, and a patch that ends in the map.
        DamagedCase{"CodeEndPastTheBase", {0, 9, 0, 0, 0, 0}, {}},
        DamagedCase{"CodeEndBeforeItsStart", {3, 2, 0, 0, 0, 0}, {}},
        DamagedCase{"MoreRangesThanBaseBytes", {0, 0, 9}, {}},
        DamagedCase{"RangeGapPastTheBase", {0, 0, 1, 9, 1, 0}, {}},
        DamagedCase{"EmptyRange", {0, 0, 1, 0, 0, 0}, {}},
        DamagedCase{"RangePastTheBase", {0, 0, 1, 4, 5, 0}, {}},
        DamagedCase{"RangeAfterTheLast", {0, 0, 2, 0, 8, 0, 0, 1, 0}, {}},
        DamagedCase{"EndsInTheMap", {0, 0, 2, 0, 1, 0}, {}},
        DamagedCase{"EndsBeforeTheMap", {0, 0}, {}},
        // Differences that reach one byte past the base, from its start and
        // from where a seek left the position.
        DamagedCase{"DiffPastTheBase", {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        DamagedCase{"DiffPastTheBaseAfterASeek", {0, 0, 0, 0, 0, 12, 3, 0, 0, 0, 0, 0}, {}},
        // Seeks to one before the start and one past the end.
        DamagedCase{"SeekBeforeTheStart", {0, 0, 0, 2, 0, 5, 0, 0}, {}},
        DamagedCase{"SeekPastTheEnd", {0, 0, 0, 0, 0, 18}, {}},
        DamagedCase{"SeekPastTheEndAfterDiff", {0, 0, 0, 8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        // A varint of a sixth byte, or a fifth holding more than 32 bits.
        DamagedCase{"VarintTooLong", {0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, {}},
        DamagedCase{"VarintOver32Bits", {0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x10}, {}},
        // Patches that end inside a header, inside differences, inside extra
        // bytes: what came before is written, and the end is refused.
        DamagedCase{"EndsInAHeader", {0, 0, 0, 1, 0, 0, 0, 0}, {1}},
        DamagedCase{"EndsInAVarint", {0, 0, 0, 0x81}, {}},
        DamagedCase{"EndsInDifferences", {0, 0, 0, 3, 0, 0, 1, 1}, {2, 3}},
        DamagedCase{"EndsInExtraBytes", {0, 0, 0, 0, 3, 0, 9, 9}, {9, 9}}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// A base position that a seek moves back to the start and to the very end is
// within the base; differences from the end are none.
TEST(PatchApplier, SeeksToTheBasesEdges) {
  const Bytes base = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes written;
  // 8 diffs, seek -8 (zigzag 15), then 2 diffs at the start, seek +6, then
  // nothing more from the end.
  const Bytes patch = {0, 0, 0, 8, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 12, 1, 1, 0, 1, 0, 42};
  EXPECT_TRUE(Apply(base, patch, 1, &written));
  EXPECT_TRUE(written == (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 42}));
}

// The writer's refusal (the checked writer's at the program's length) stops
// the patch at once.
TEST(PatchApplier, StopsWhereTheWriterRefuses) {
  const Bytes base = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes written;
  EXPECT_FALSE(
      Apply(base, {0, 0, 0, 8, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 0, &written, 10));
  EXPECT_TRUE(written == (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

struct PredictionCase {
  const char* name;
  Bytes patch;
  Bytes written;
};

void PrintTo(const PredictionCase& c, std::ostream* os) { *os << c.name; }

class BranchPredictionCase : public testing::TestWithParam<PredictionCase> {};

// Over a base of 16 bytes: a call at 0 to 8 (E8 03 00 00 00), and at 8 one
// to 2 GiB on (E8 FF FF FF 7F). A run of zero differences gives the
// predicted bytes themselves.
TEST_P(BranchPredictionCase, GivesTheOperandOfTheMovedTarget) {
  Bytes base = {0xE8, 3, 0, 0, 0, 0, 0, 0, 0xE8, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0};
  for (std::size_t step : {0, 1}) {
    Bytes written;
    EXPECT_TRUE(Apply(base, GetParam().patch, step, &written)) << "step " << step;
    EXPECT_TRUE(written == GetParam().written) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operands, BranchPredictionCase,
    testing::Values(
        // Code [0, 8); the target's bytes [8, 16) moved 4 on (zigzag 8): the
        // call, still at 0, now reaches 12.
        PredictionCase{
            "TargetMovedOn", {0, 8, 1, 8, 8, 8, 5, 0, 0, 0, 0, 0, 0, 0}, {0xE8, 7, 0, 0, 0}},
        // Moved 6 back (zigzag 11), past the call's own end: -3.
        PredictionCase{"TargetMovedBack",
                       {0, 8, 1, 8, 8, 11, 5, 0, 0, 0, 0, 0, 0, 0},
                       {0xE8, 0xFD, 0xFF, 0xFF, 0xFF}},
        // The call itself moved 2 on (it is written after 2 extra bytes),
        // its target 4: the operand grows by 2. The whole base is mapped.
        PredictionCase{"BothMoved",
                       {0, 16, 2, 0, 8, 0, 0, 8, 8, 0, 2, 0, 9, 9, 5, 0, 0, 0, 0, 0, 0, 0},
                       {9, 9, 0xE8, 5, 0, 0, 0}},
        // No prediction: the operand is not whole in the run, the call lies
        // past the code, its target in no range or past the base.
        PredictionCase{
            "OperandCutByTheRun", {0, 8, 1, 8, 8, 8, 4, 0, 0, 0, 0, 0, 0}, {0xE8, 3, 0, 0}},
        PredictionCase{
            "CallOutsideTheCode", {1, 8, 1, 8, 8, 8, 5, 0, 0, 0, 0, 0, 0, 0}, {0xE8, 3, 0, 0, 0}},
        PredictionCase{
            "TargetInNoRange", {0, 8, 1, 9, 7, 8, 5, 0, 0, 0, 0, 0, 0, 0}, {0xE8, 3, 0, 0, 0}},
        PredictionCase{"TargetPastTheBase",
                       {0, 16, 1, 0, 16, 8, 0, 0, 16, 5, 0, 0, 0, 0, 0, 0, 0},
                       {0xE8, 0xFF, 0xFF, 0xFF, 0x7F}}),
    [](const testing::TestParamInfo<PredictionCase>& info) {
      return std::string(info.param.name);
    });

// A PE32 image whose one code section holds `code`: no data directories,
// the section table right after the optional header.
Bytes ImageWithCode(const Bytes& code) {
  Bytes image(0x200, 0);
  Put16(&image, 0, 0x5A4D);               // "MZ"
  Put32(&image, 0x3C, 0x40);              // the PE header
  Put32(&image, 0x40, 0x4550);            // "PE\0\0"
  Put16(&image, 0x44, 0x14C);             // i386
  Put16(&image, 0x46, 1);                 // one section
  Put16(&image, 0x54, 96);                // the optional header's size
  Put16(&image, 0x58, 0x10B);             // PE32
  const std::size_t section = 0x58 + 96;  // the section table
  Put32(&image, section + 16, static_cast<std::uint32_t>(code.size()));  // raw size
  Put32(&image, section + 20, 0x200);                                    // raw offset
  Put32(&image, section + 36, 0x20);                                     // code
  image.insert(image.end(), code.begin(), code.end());
  return image;
}

struct CodeRangeCase {
  const char* name;
  void (*damage)(Bytes* image);
  std::uint32_t start;
  std::uint32_t end;
};

void PrintTo(const CodeRangeCase& c, std::ostream* os) { *os << c.name; }

class CodeRangeSeam : public testing::TestWithParam<CodeRangeCase> {};

// The old build is the vendor's file: each header it is read through, cut or
// stretched, gives no code range rather than a read outside it.
TEST_P(CodeRangeSeam, LiesInTheImageOrIsEmpty) {
  Bytes image = ImageWithCode(Bytes(0x100, 0x90));
  GetParam().damage(&image);
  std::uint32_t start = 1, end = 1;
  CodeRange(image, &start, &end);
  EXPECT_EQ(start, GetParam().start);
  EXPECT_EQ(end, GetParam().end);
}

constexpr std::size_t SectionTable = 0x58 + 96;

INSTANTIATE_TEST_SUITE_P(
    Headers, CodeRangeSeam,
    testing::Values(
        CodeRangeCase{"Whole", [](Bytes*) {}, 0x200, 0x300},
        CodeRangeCase{"NotMz", [](Bytes* i) { (*i)[0] = 0; }, 0, 0},
        CodeRangeCase{"PeHeaderPastTheEnd",
                      [](Bytes* i) { Put32(i, 0x3C, static_cast<std::uint32_t>(i->size())); }, 0,
                      0},
        CodeRangeCase{"SectionTableCut", [](Bytes* i) { i->resize(SectionTable + 39); }, 0, 0},
        CodeRangeCase{"OptionalHeaderTooShort", [](Bytes* i) { Put16(i, 0x54, 95); }, 0, 0},
        CodeRangeCase{"DirectoriesIntoTheSectionTable", [](Bytes* i) { Put32(i, 0x58 + 92, 1); }, 0,
                      0},
        // 8 times the count is 2^32: it must not wrap to no directories.
        CodeRangeCase{"DirectoryCountThatWraps", [](Bytes* i) { Put32(i, 0x58 + 92, 0x20000000); },
                      0, 0},
        CodeRangeCase{"CodePastTheFile", [](Bytes* i) { Put32(i, SectionTable + 16, 0x1000); },
                      0x200, 0x300},
        CodeRangeCase{"NoCodeSection", [](Bytes* i) { Put32(i, SectionTable + 36, 0x40); }, 0, 0}),
    [](const testing::TestParamInfo<CodeRangeCase>& info) { return std::string(info.param.name); });

// Calls from 2,000 places to a function at the end of the code; the new build
// has 40 more bytes before the function, so every call's operand changed.
Bytes CallingCode(std::size_t inserted) {
  Bytes code = Program(60000, 11);
  for (std::size_t i = 0; i < code.size(); ++i) {
    if ((code[i] & 0xFE) == 0xE8) code[i] = 0x90;
  }
  const std::size_t function = code.size() - 100;
  for (std::size_t site = 10; site < 40000; site += 20) {
    const std::uint32_t operand = static_cast<std::uint32_t>(function + inserted - (site + 5));
    code[site] = 0xE8;
    for (int k = 0; k < 4; ++k) code[site + 1 + k] = static_cast<unsigned char>(operand >> 8 * k);
  }
  code.insert(code.begin() + 50000, inserted, 0xCC);
  return code;
}

std::size_t NonZeroBytes(const Bytes& bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; }));
}

// The packer predicts calls in what the image's section table calls code,
// and nowhere in bytes that are no image.
TEST(MadePatch, PredictsMovedCallsInTheBasesCode) {
  const Bytes base = ImageWithCode(CallingCode(0));
  const Bytes program = ImageWithCode(CallingCode(40));
  Bytes patch, plain;
  std::string error;
  ASSERT_TRUE(MakePatch(base, program, &patch, &error)) << error;
  ASSERT_TRUE(PatchRebuilds(base, patch, program));
  Bytes noImage = base, noImageProgram = program;
  noImage[0] = noImageProgram[0] = 0;
  ASSERT_TRUE(MakePatch(noImage, noImageProgram, &plain, &error)) << error;
  ASSERT_TRUE(PatchRebuilds(noImage, plain, noImageProgram));
  // A difference for each of the 1,999 changed operands, against a few bytes
  // of headers, the map and the inserted bytes.
  EXPECT_GT(NonZeroBytes(plain), 1900u);
  EXPECT_LT(NonZeroBytes(patch), 200u);
}

}  // namespace

namespace {

// The packer's suffix sorting against libdivsufsort's, on texts that take
// each of its paths: no LMS position, names all distinct, and repeats that
// make it sort the string of names again, levels deep.
TEST(SuffixArray, IsLibdivsufsortsOrder) {
  std::vector<Bytes> texts = {Bytes{7},
                              Bytes{1, 1, 1, 1, 1},
                              Bytes{5, 4, 3, 2, 1},
                              Bytes{1, 2, 3, 4, 5},
                              Bytes{2, 1, 2, 1, 2, 1, 2},
                              Program(5000, 5)};
  Bytes repeats;
  for (int i = 0; i < 300; ++i) {
    for (unsigned char c : {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'})
      repeats.push_back(c);
    if (i % 37 == 0) repeats.push_back('z');
  }
  texts.push_back(repeats);
  Bytes sparse(20000, 0);
  for (std::size_t i = 0; i < sparse.size(); i += 1 + i % 13)
    sparse[i] = static_cast<unsigned char>(i % 3);
  texts.push_back(sparse);
  for (const Bytes& text : texts) {
    std::vector<saidx_t> expected(text.size());
    ASSERT_EQ(divsufsort(text.data(), expected.data(), static_cast<saidx_t>(text.size())), 0);
    const std::vector<std::int32_t> sorted = SuffixArray(text);
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), expected.begin(), expected.end()))
        << "a text of " << text.size() << " bytes";
  }
}

}  // namespace
