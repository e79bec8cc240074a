// The installer's patch applier on any patch, its map and predicted branches
// among it, over a base of exactly its length (AddressSanitizer sees any read outside it), fed in
// pieces whose sizes the input chooses, into a writer with room for the program's length only, as
// extraction's checked writer has. The applier must never read outside the base, never write again
// once refused, and say the same as a plain reading of the format, written here from its
// description.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "payload/PatchApplier.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Fail(const char* problem) {
  std::fprintf(stderr, "patch applier: %s\n", problem);
  std::abort();
}

struct Output {
  Bytes bytes;
  std::size_t room;
  bool refused;
};

bool Write(void* context, const unsigned char* bytes, std::size_t count) {
  auto* output = static_cast<Output*>(context);
  if (output->refused) Fail("written to after the writer refused");
  if (count > output->room - output->bytes.size()) {
    output->refused = true;
    return false;
  }
  output->bytes.insert(output->bytes.end(), bytes, bytes + count);
  return true;
}

bool ReadVarint(const Bytes& patch, std::size_t* at, std::uint64_t* value) {
  *value = 0;
  for (int shift = 0; *at < patch.size(); shift += 7) {
    const unsigned char byte = patch[(*at)++];
    if (shift == 28 && byte > 0x0F) return false;
    *value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

struct Range {
  std::int64_t start, end, shift;
};

// The byte the new program would have at `site` + 1 + k if the base's call or
// jump at `at` still reached the same code: the operand counts from the
// instruction's end, in each build, modulo 2^32.
std::uint32_t PredictedOperand(const Bytes& base, const std::vector<Range>& ranges, std::int64_t at,
                               std::int64_t site) {
  const std::uint32_t operand = base[at + 1] | base[at + 2] << 8 | base[at + 3] << 16 |
                                static_cast<std::uint32_t>(base[at + 4]) << 24;
  const std::int64_t target = static_cast<std::uint32_t>(at + 5 + operand);
  for (const Range& range : ranges) {
    if (range.start <= target && target < range.end) {
      return static_cast<std::uint32_t>(target + range.shift - (site + 5));
    }
  }
  return operand;
}

// The whole patch at once: what the new program is, and whether the patch
// applies. Output beyond `room` fails it, as the writer does.
bool Reference(const Bytes& base, const Bytes& patch, std::size_t room, Bytes* program) {
  const auto length = static_cast<std::int64_t>(base.size());
  std::size_t at = 0;
  std::uint64_t codeStart, codeEnd, count;
  if (!ReadVarint(patch, &at, &codeStart) || !ReadVarint(patch, &at, &codeEnd) ||
      codeEnd < codeStart || static_cast<std::int64_t>(codeEnd) > length ||
      !ReadVarint(patch, &at, &count) || static_cast<std::int64_t>(count) > length) {
    return false;
  }
  std::vector<Range> ranges;
  for (std::int64_t end = 0; ranges.size() < count;) {
    std::uint64_t gap, size, shift;
    if (!ReadVarint(patch, &at, &gap) || !ReadVarint(patch, &at, &size) ||
        !ReadVarint(patch, &at, &shift)) {
      return false;
    }
    const std::int64_t start = end + static_cast<std::int64_t>(gap);
    end = start + static_cast<std::int64_t>(size);
    if (size == 0 || end > length) return false;
    const std::int64_t move = (shift & 1) ? -static_cast<std::int64_t>(shift >> 1) - 1
                                          : static_cast<std::int64_t>(shift >> 1);
    ranges.push_back({start, end, move});
  }
  std::int64_t position = 0;
  while (at < patch.size()) {
    std::uint64_t diff, extra, seek;
    if (!ReadVarint(patch, &at, &diff) || !ReadVarint(patch, &at, &extra) ||
        !ReadVarint(patch, &at, &seek)) {
      return false;
    }
    const std::int64_t move = (seek & 1) ? -static_cast<std::int64_t>(seek >> 1) - 1
                                         : static_cast<std::int64_t>(seek >> 1);
    const std::int64_t after = position + static_cast<std::int64_t>(diff);
    if (after > length || after + move < 0 || after + move > length) return false;
    // The base's bytes as predicted: a call or jump in the code whose operand
    // lies whole in the run reads as the operand of its target's new place.
    Bytes predicted(base.begin() + position, base.begin() + after);
    for (std::int64_t i = 0; i + 5 <= static_cast<std::int64_t>(diff); ++i) {
      const std::int64_t from = position + i;
      if ((base[from] & 0xFE) != 0xE8 || from < static_cast<std::int64_t>(codeStart) ||
          from >= static_cast<std::int64_t>(codeEnd)) {
        continue;
      }
      const std::uint32_t operand =
          PredictedOperand(base, ranges, from, static_cast<std::int64_t>(program->size()) + i);
      for (int k = 0; k < 4; ++k)
        predicted[i + 1 + k] = static_cast<unsigned char>(operand >> 8 * k);
      i += 4;
    }
    for (std::uint64_t i = 0; i < diff; ++i) {
      if (at == patch.size() || program->size() == room) return false;
      program->push_back(static_cast<unsigned char>(predicted[i] + patch[at++]));
    }
    for (std::uint64_t i = 0; i < extra; ++i) {
      if (at == patch.size() || program->size() == room) return false;
      program->push_back(patch[at++]);
    }
    position = after + move;
  }
  return ranges.size() == count;
}

}  // namespace

// Input: the base's length (1 byte, 1..256) and the program's room (2
// bytes), a piece size (1 byte, 0: all at once), the base, then the patch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t baseLength = data[0] + 1u;
  const std::size_t room = data[1] | data[2] << 8;
  const std::size_t step = data[3];
  data += 4;
  size -= 4;
  if (size < baseLength) return 0;
  // Copies of exactly their sizes, so that AddressSanitizer sees a read
  // past either.
  const Bytes base(data, data + baseLength);
  const Bytes patch(data + baseLength, data + size);

  Output output{{}, room, false};
  PatchApplier applier =
      StartPatch(base.data(), static_cast<std::uint32_t>(base.size()), Write, &output);
  bool applied = true;
  for (std::size_t at = 0; applied && at < patch.size();) {
    const std::size_t count = step == 0 ? patch.size() - at : std::min(step, patch.size() - at);
    applied = ApplyPatchBytes(&applier, patch.data() + at, count);
    at += count;
  }
  applied = EndPatch(&applier) && applied;
  if (output.bytes.size() > room) Fail("wrote past the program's length");

  Bytes expected;
  const bool expectedApplied = Reference(base, patch, room, &expected);
  if (applied != expectedApplied) Fail("applies where the format says otherwise");
  if (applied && output.bytes != expected) Fail("rebuilt another program");
  return 0;
}
