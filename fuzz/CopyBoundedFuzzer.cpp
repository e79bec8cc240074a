// CopyBounded against its contract, for any capacity and source: the
// destination has exactly the units the capacity promises (or, for large
// capacities, just the units the text needs), guarded on both sides, and
// the source exactly the units that may be read, so AddressSanitizer reports
// any read past them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BoundedText.h"
#include "fuzz/BoundedTextModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader{data, size};
  const std::uint8_t mode = reader.Byte();
  std::size_t capacity = reader.Byte() | (reader.Byte() << 8);
  // Now and then a capacity far beyond the buffer: only the text and its
  // terminator may be written then.
  if ((mode & 3) == 3) capacity += static_cast<std::size_t>(reader.Word()) << (mode >> 4);
  std::u16string text;
  while (!reader.empty()) {
    const char16_t unit = reader.Unit();
    if (unit == 0) break;
    text += unit;
  }

  // The source holds the text and its terminator, or only the first
  // `capacity` units when it is at least that long: no terminator within
  // reach, as CopyBounded must then not need one.
  std::vector<char16_t> source(text.begin(), text.end());
  if (text.size() < capacity) {
    source.push_back(0);
  } else {
    source.resize(capacity);
  }
  const BoundedOutcome outcome = ExpectedOutcome(text, capacity, false);
  const std::size_t room = capacity <= 4096 ? capacity : outcome.written;
  GuardedBuffer buffer = MakeGuardedBuffer(room);
  // A zero-unit source is a null pointer's neighbour: give it a real one.
  const char16_t* from = source.empty() ? u"" : source.data();
  const HRESULT status = CopyBounded(buffer.dest(), capacity, from);
  CheckBuffer(buffer, outcome, status, "CopyBounded");
  return 0;
}
