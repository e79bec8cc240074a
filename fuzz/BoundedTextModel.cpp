#include "fuzz/BoundedTextModel.h"

#include <cstdio>
#include <cstdlib>

namespace {

char16_t Pattern(std::size_t index) { return static_cast<char16_t>(0xA500 + (index % 251)); }

[[noreturn]] void Fail(const char* what, const char* problem, std::size_t unit) {
  std::fprintf(stderr, "%s: %s (unit %zu)\n", what, problem, unit);
  std::abort();
}

}  // namespace

BoundedOutcome ExpectedOutcome(const std::u16string& text, std::size_t capacity,
                               bool refusesLarge) {
  if (capacity == 0 || (refusesLarge && capacity > STRSAFE_MAX_CCH)) {
    return {E_INVALIDARG, 0, {}};
  }
  if (text.size() <= capacity - 1) {
    return {S_OK, text.size() + 1, text + u'\0'};
  }
  return {STRSAFE_E_INSUFFICIENT_BUFFER, capacity, text.substr(0, capacity - 1) + u'\0'};
}

GuardedBuffer MakeGuardedBuffer(std::size_t size) {
  GuardedBuffer buffer;
  buffer.size = size;
  buffer.units.resize(size + 2 * GuardedBuffer::Guard);
  for (std::size_t i = 0; i < buffer.units.size(); ++i) buffer.units[i] = Pattern(i);
  return buffer;
}

void CheckBuffer(const GuardedBuffer& buffer, const BoundedOutcome& outcome, HRESULT status,
                 const char* what) {
  if (status != outcome.status) Fail(what, "wrong status", 0);
  for (std::size_t i = 0; i < buffer.units.size(); ++i) {
    const bool inText = i >= GuardedBuffer::Guard && i - GuardedBuffer::Guard < outcome.written;
    const char16_t expected = inText ? outcome.units[i - GuardedBuffer::Guard] : Pattern(i);
    if (buffer.units[i] != expected) {
      Fail(what, inText ? "wrong unit in the text" : "a unit outside the text was written", i);
    }
  }
}

std::uint8_t ByteReader::Byte() {
  if (size == 0) return 0;
  --size;
  return *data++;
}

std::uint32_t ByteReader::Word() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
  return value;
}

char16_t ByteReader::Unit() {
  const std::uint8_t low = Byte();
  // Bytes 0xF0 and up take a second byte for a unit beyond ASCII: surrogates
  // and the rest of the plane.
  if (low < 0xF0) return static_cast<char16_t>(low);
  return static_cast<char16_t>(((low & 0x0F) << 12) | (Byte() << 4) | (Byte() & 0x0F));
}
