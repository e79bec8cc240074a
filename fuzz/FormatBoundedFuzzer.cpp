// FormatBounded against its contract: a format built from "%s", "%d", "%%"
// and plain units (a '%' before anything else among them), with arguments of
// the types its conversions name, into a guarded destination of any
// capacity. The expected text is formed here from the format independently
// of the code under test.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BoundedText.h"
#include "fuzz/BoundedTextModel.h"

namespace {

constexpr int MaxConversions = 4;

struct Argument {
  bool isString;
  std::u16string text;
  int number;
};

std::u16string Decimal(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The call with the arguments in the order of the conversions: each level
// adds the next one with its own type, so every pattern of up to
// MaxConversions conversions has a call of its own.
template <int Left, typename... Passed>
HRESULT Call(char16_t* dest, std::size_t capacity, const char16_t* format,
             const std::vector<Argument>& arguments, std::size_t next, Passed... passed) {
  if constexpr (Left == 0) {
    return FormatBounded(dest, capacity, format, passed...);
  } else {
    if (next == arguments.size()) return FormatBounded(dest, capacity, format, passed...);
    const Argument& argument = arguments[next];
    if (argument.isString) {
      return Call<Left - 1>(dest, capacity, format, arguments, next + 1, passed...,
                            argument.text.c_str());
    }
    return Call<Left - 1>(dest, capacity, format, arguments, next + 1, passed..., argument.number);
  }
}

int Number(ByteReader& reader) {
  switch (reader.Byte() % 4) {
    case 0:
      return INT_MIN;
    case 1:
      return INT_MAX;
    case 2:
      return static_cast<int>(reader.Byte()) - 128;
    default:
      return static_cast<int>(reader.Word());
  }
}

std::u16string Text(ByteReader& reader) {
  std::u16string text;
  for (std::size_t length = reader.Byte() % 40; length > 0 && !reader.empty(); --length) {
    const char16_t unit = reader.Unit();
    if (unit != 0) text += unit;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader{data, size};
  const std::uint8_t mode = reader.Byte();
  std::size_t capacity = reader.Byte() | ((reader.Byte() & 0x0F) << 8);
  if ((mode & 3) == 3) {
    // Far beyond the buffer, up to and past STRSAFE_MAX_CCH.
    capacity += static_cast<std::size_t>(reader.Word()) << (mode >> 5);
  }

  std::u16string format;
  std::u16string expected;
  std::vector<Argument> arguments;
  while (!reader.empty()) {
    const std::uint8_t token = reader.Byte();
    if (token < 0x30 && arguments.size() < MaxConversions) {
      Argument argument{true, Text(reader), 0};
      format += u"%s";
      expected += argument.text;
      arguments.push_back(argument);
    } else if (token < 0x60 && arguments.size() < MaxConversions) {
      Argument argument{false, {}, Number(reader)};
      format += u"%d";
      expected += Decimal(argument.number);
      arguments.push_back(argument);
    } else if (token < 0x70) {
      format += u"%%";
      expected += u'%';
    } else {
      char16_t unit = reader.Unit();
      if (unit == 0) unit = u'%';
      // A '%' that the next token would turn into a conversion is kept
      // plain by a unit that starts none; at the end it stays alone.
      format += unit;
      expected += unit;
      if (unit == u'%' && !reader.empty()) {
        format += u'x';
        expected += u'x';
      }
    }
  }

  const BoundedOutcome outcome = ExpectedOutcome(expected, capacity, true);
  const std::size_t room = capacity <= 8192 ? capacity : outcome.written;
  GuardedBuffer buffer = MakeGuardedBuffer(room);
  const HRESULT status =
      Call<MaxConversions>(buffer.dest(), capacity, format.c_str(), arguments, 0);
  CheckBuffer(buffer, outcome, status, "FormatBounded");
  return 0;
}
