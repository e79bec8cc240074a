#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BoundedText.h"

// The end states that both bounded-text operations must reach, written
// straight from their contract: for a text of `text.size()` units and a
// capacity, the status and, unit by unit, what the destination holds.
// `refusesLarge`: capacities above STRSAFE_MAX_CCH are refused
// (FormatBounded).
struct BoundedOutcome {
  HRESULT status;
  std::size_t written;  // units 0 .. written-1 hold text or the terminator
  std::u16string units;
};
BoundedOutcome ExpectedOutcome(const std::u16string& text, std::size_t capacity, bool refusesLarge);

// A destination with guard units on both sides, all filled with a pattern
// that no operation writes on its own, so that any unit written outside what
// the contract names shows.
struct GuardedBuffer {
  static constexpr std::size_t Guard = 16;
  std::vector<char16_t> units;
  std::size_t size;  // units that the destination really has
  char16_t* dest() { return units.data() + Guard; }
};
GuardedBuffer MakeGuardedBuffer(std::size_t size);

// Aborts, naming the unit, unless the buffer holds `outcome` and every
// other unit, guards included, kept its pattern.
void CheckBuffer(const GuardedBuffer& buffer, const BoundedOutcome& outcome, HRESULT status,
                 const char* what);

// Reads fuzzer bytes from the front.
struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  bool empty() const { return size == 0; }
  std::uint8_t Byte();
  std::uint32_t Word();
  // A unit, mostly ASCII so that the interesting ones come up often.
  char16_t Unit();
};
