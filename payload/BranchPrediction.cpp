#include "payload/BranchPrediction.h"

namespace {

// Where base position `at` went in the new program; false when no range of
// the map holds it.
bool NewPosition(const BranchPrediction& p, std::uint32_t at, std::uint32_t* moved) {
  std::uint32_t low = 0;
  std::uint32_t high = p.movedCount;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (p.moved[middle].end <= at) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == p.movedCount || p.moved[low].start > at) return false;
  *moved = at + p.moved[low].shift;
  return true;
}

}  // namespace

unsigned char PredictedByte(BranchPrediction* prediction, std::uint32_t basePosition,
                            std::uint32_t newPosition, std::uint32_t runLeft) {
  BranchPrediction& p = *prediction;
  if (p.operandLeft > 0) {
    const auto byte = static_cast<unsigned char>(p.operand);
    p.operand >>= 8;
    --p.operandLeft;
    return byte;
  }
  const unsigned char* at = p.base + basePosition;
  const unsigned char byte = at[0];
  if ((byte & 0xFE) != 0xE8 || runLeft < 5 || basePosition - p.codeStart >= p.codeEnd - p.codeStart)
    return byte;
  // The operand counts from the instruction's end; positions wrap modulo
  // 2^32 alike in both builds.
  const std::uint32_t operand =
      at[1] | at[2] << 8 | at[3] << 16 | static_cast<std::uint32_t>(at[4]) << 24;
  const std::uint32_t target = basePosition + 5 + operand;
  std::uint32_t newTarget;
  p.operand = operand;
  if (target < p.baseLength && NewPosition(p, target, &newTarget))
    p.operand = newTarget - (newPosition + 5);
  p.operandLeft = 4;
  return byte;
}
