#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"

namespace {

constexpr char16_t Sentinel = 0xBEEF;

// A destination with sentinel units behind its capacity and in every unit, so
// that a write outside what the operation may touch shows.
struct Destination {
  explicit Destination(std::size_t capacity) : units(capacity + 4, Sentinel) {}
  std::vector<char16_t> units;
};

enum class Operation { Copy, Format };

HRESULT Fill(Operation operation, char16_t* dest, std::size_t capacity, const char16_t* text) {
  return operation == Operation::Copy ? CopyBounded(dest, capacity, text)
                                      : FormatBounded(dest, capacity, u"%s", text);
}

struct CapacityCase {
  const char* name;
  std::size_t capacity;
  std::u16string text;
  HRESULT status;
  std::u16string stored;  // the text before the terminator; unused for E_INVALIDARG
};

const CapacityCase CapacityCases[] = {
    {"zero capacity", 0, u"abc", E_INVALIDARG, u""},
    {"capacity one, empty text", 1, u"", S_OK, u""},
    {"capacity one, text", 1, u"a", STRSAFE_E_INSUFFICIENT_BUFFER, u""},
    {"fits with room", 8, u"abc", S_OK, u"abc"},
    {"fills exactly", 4, u"abc", S_OK, u"abc"},
    {"one unit too long", 3, u"abc", STRSAFE_E_INSUFFICIENT_BUFFER, u"ab"},
    {"far too long", 4, u"abcdefghij", STRSAFE_E_INSUFFICIENT_BUFFER, u"abc"},
};

class BoundedCapacity : public testing::TestWithParam<Operation> {};

TEST_P(BoundedCapacity, EndsInTheStatesOfItsCapacity) {
  for (const CapacityCase& c : CapacityCases) {
    SCOPED_TRACE(c.name);
    Destination dest(c.capacity);
    const HRESULT status = Fill(GetParam(), dest.units.data(), c.capacity, c.text.c_str());
    EXPECT_EQ(status, c.status);
    if (c.status == E_INVALIDARG) {
      for (char16_t unit : dest.units) EXPECT_EQ(unit, Sentinel);
      continue;
    }
    const std::size_t length = c.stored.size();
    EXPECT_EQ(std::u16string(dest.units.data(), length), c.stored);
    EXPECT_EQ(dest.units[length], 0);
    // Nothing after the terminator is touched, inside or outside the capacity.
    for (std::size_t i = length + 1; i < dest.units.size(); ++i) EXPECT_EQ(dest.units[i], Sentinel);
  }
}

INSTANTIATE_TEST_SUITE_P(BothOperations, BoundedCapacity,
                         testing::Values(Operation::Copy, Operation::Format),
                         [](const testing::TestParamInfo<Operation>& info) {
                           return info.param == Operation::Copy ? "Copy" : "Format";
                         });

TEST(FormatBounded, RefusesCapacitiesAboveTheLimit) {
  char16_t unit = Sentinel;
  EXPECT_EQ(FormatBounded(&unit, std::size_t{STRSAFE_MAX_CCH} + 1, u"x"), E_INVALIDARG);
  EXPECT_EQ(unit, Sentinel);
}

TEST(CopyBounded, ReadsNoFurtherThanTheCapacity) {
  // An unterminated source exactly as long as the capacity: reading one unit
  // more would leave the allocation (which the sanitizers report natively).
  std::vector<char16_t> source(PathBufferCapacity, u'x');
  PathBuffer dest;
  EXPECT_EQ(CopyBounded(dest, PathBufferCapacity, source.data()), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(dest), std::u16string(PathBufferCapacity - 1, u'x'));
}

TEST(CopyBounded, PathBufferHoldsAtMost259Units) {
  const std::u16string fits(259, u'p');
  const std::u16string tooLong(260, u'p');
  PathBuffer dest = {};
  EXPECT_EQ(CopyBounded(dest, PathBufferCapacity, fits.c_str()), S_OK);
  EXPECT_EQ(std::u16string(dest), fits);
  EXPECT_EQ(CopyBounded(dest, PathBufferCapacity, tooLong.c_str()), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(dest), fits);
  EXPECT_EQ(dest[259], 0);
}

TEST(CopyBounded, LeavesAZeroFilledBufferZeroBehindTheText) {
  PathBuffer dest = {};
  CopyBounded(dest, PathBufferCapacity, u"c:\\program files");
  for (std::size_t i = 16; i < PathBufferCapacity; ++i) EXPECT_EQ(dest[i], 0) << i;
}

TEST(FormatBounded, WritesDecimalIntegers) {
  const struct {
    int value;
    std::u16string text;
  } cases[] = {
      {0, u"0"}, {12, u"12"}, {-7, u"-7"}, {INT_MAX, u"2147483647"}, {INT_MIN, u"-2147483648"}};
  for (const auto& c : cases) {
    PathBuffer dest;
    EXPECT_EQ(FormatBounded(dest, PathBufferCapacity, u"[%d]", c.value), S_OK);
    EXPECT_EQ(std::u16string(dest), u"[" + c.text + u"]");
  }
}

TEST(FormatBounded, BuildsTheSystemsTwoTexts) {
  const struct {
    const char16_t* format;
    const char16_t* path;
    int counter;
    std::u16string text;
  } cases[] = {
      {u"%s\\QueuedToDelete%d.dat", u"C:\\Apps", 0, u"C:\\Apps\\QueuedToDelete0.dat"},
      {u"%s\\QueuedToDelete%d.dat", u"C:\\Apps", 12, u"C:\\Apps\\QueuedToDelete12.dat"},
      {u"\"%s\" /install", u"C:\\Program Files\\Tessaline\\Tessaline.exe", 0,
       u"\"C:\\Program Files\\Tessaline\\Tessaline.exe\" /install"},
  };
  for (const auto& c : cases) {
    PathBuffer dest;
    EXPECT_EQ(FormatBounded(dest, PathBufferCapacity, c.format, c.path, c.counter), S_OK);
    EXPECT_EQ(std::u16string(dest), c.text);
  }
  PathBuffer commandLine;
  FormatBounded(commandLine, PathBufferCapacity, u"\"%s\" /install",
                u"C:\\Program Files\\Tessaline\\Tessaline.exe");
  EXPECT_EQ(std::u16string(commandLine).size(), 51u);
}

TEST(FormatBounded, CutsAcrossArgumentsAndNumbers) {
  // A folder of 239 units leaves room for "\QueuedToDelete10" but not all of
  // ".dat": the cut falls inside the extension.
  const std::u16string folder(239, u'f');
  PathBuffer first;
  PathBuffer second;
  EXPECT_EQ(
      FormatBounded(first, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", folder.c_str(), 10),
      STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(
      FormatBounded(second, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", folder.c_str(), 11),
      STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(first).size(), 259u);
  EXPECT_EQ(std::u16string(first), folder + u"\\QueuedToDelete10.da");
  // Once the cut falls before the counter, different counters give one name.
  const std::u16string longer(245, u'f');
  FormatBounded(first, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", longer.c_str(), 3);
  FormatBounded(second, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", longer.c_str(), 4);
  EXPECT_EQ(std::u16string(first), std::u16string(second));
}

TEST(FormatBounded, MayCutBetweenTheUnitsOfASurrogatePair) {
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  char16_t dest[3];
  EXPECT_EQ(FormatBounded(dest, 3, u"a%s", pair), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(dest[0], u'a');
  EXPECT_EQ(dest[1], 0xD83D);
  EXPECT_EQ(dest[2], 0);
}

TEST(FormatBounded, CopiesOtherUnitsUnchanged) {
  PathBuffer dest;
  EXPECT_EQ(FormatBounded(dest, PathBufferCapacity, u"100%% \u00e9 %x"), S_OK);
  EXPECT_EQ(std::u16string(dest), u"100% \u00e9 %x");
}

}  // namespace
