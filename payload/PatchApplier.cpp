#include "payload/PatchApplier.h"

#include <cstdint>
#include <cstdlib>

namespace {

enum Field : std::uint32_t {
  CodeStart,
  CodeEnd,
  RangeCount,
  RangeGap,
  RangeLength,
  RangeShift,
  DiffLength,
  ExtraLength,
  Seek,
  Bytes
};

// The new program goes to the writer in pieces of this size: the differences
// are added into it on the stack.
constexpr std::size_t PieceBytes = 1024;

// Ends a number of the map: checks it and moves to the next field.
bool EndMapField(PatchApplier& a) {
  BranchPrediction& p = a.prediction;
  const std::uint32_t count = p.movedCount;
  const std::uint32_t previousEnd = count == 0 ? 0 : a.ranges[count - 1].end;
  switch (a.field) {
    case CodeStart:
      p.codeStart = a.value;
      break;
    case CodeEnd:
      if (a.value < p.codeStart || a.value > p.baseLength) return false;
      p.codeEnd = a.value;
      break;
    case RangeCount:
      // Ranges hold a byte of the base at least, and don't overlap.
      if (a.value > p.baseLength || a.value > SIZE_MAX / sizeof(MovedRange)) return false;
      if (a.value == 0) {
        a.field = DiffLength;
        return true;
      }
      a.ranges = static_cast<MovedRange*>(std::malloc(a.value * sizeof(MovedRange)));
      if (a.ranges == nullptr) return false;
      p.moved = a.ranges;
      a.rangesLeft = a.value;
      break;
    case RangeGap:
      if (a.value > p.baseLength - previousEnd) return false;
      a.ranges[count].start = previousEnd + a.value;
      break;
    case RangeLength:
      if (a.value == 0 || a.value > p.baseLength - a.ranges[count].start) return false;
      a.ranges[count].end = a.ranges[count].start + a.value;
      break;
    default:
      a.ranges[count].shift = (a.value >> 1) ^ (0u - (a.value & 1));
      p.movedCount += 1;
      if (--a.rangesLeft > 0) {
        a.field = RangeGap;
        return true;
      }
      break;
  }
  a.field += 1;
  return true;
}

// Ends a run's header field: checks where it leads and moves to the next.
bool EndRunField(PatchApplier& a) {
  const std::uint32_t baseLength = a.prediction.baseLength;
  switch (a.field) {
    case DiffLength:
      // The run's differences must lie within the base, from where it stands.
      if (a.value > baseLength - a.basePosition) return false;
      a.diffLeft = a.value;
      break;
    case ExtraLength:
      a.extraLeft = a.value;
      break;
    default:
      // Zigzag: even values forward, odd ones back. Checked now, applied once
      // the run's bytes are through, so a wrong seek fails at once.
      a.pendingSeek = a.value;
      const std::uint32_t after = a.basePosition + a.diffLeft;
      const std::uint32_t distance = (a.value >> 1) + (a.value & 1);
      if ((a.value & 1) ? distance > after : distance > baseLength - after) return false;
      break;
  }
  a.field += 1;
  return true;
}

}  // namespace

PatchApplier StartPatch(const unsigned char* base, std::uint32_t baseLength, BlockWriter write,
                        void* context) {
  PatchApplier applier = {};
  applier.prediction.base = base;
  applier.prediction.baseLength = baseLength;
  applier.write = write;
  applier.context = context;
  return applier;
}

bool ApplyPatchBytes(void* context, const unsigned char* bytes, std::size_t count) {
  PatchApplier& a = *static_cast<PatchApplier*>(context);
  while (count > 0) {
    if (a.field < Bytes) {
      const unsigned char byte = *bytes++;
      --count;
      // A 32-bit value takes five bytes at most, the fifth holding 4 bits.
      if (a.shift == 28 && byte > 0x0F) return false;
      a.value |= static_cast<std::uint32_t>(byte & 0x7F) << a.shift;
      a.shift += 7;
      if (byte & 0x80) continue;
      if (!(a.field < DiffLength ? EndMapField(a) : EndRunField(a))) return false;
      a.value = 0;
      a.shift = 0;
    } else if (a.diffLeft > 0) {
      unsigned char piece[PieceBytes];
      std::size_t taken = count < a.diffLeft ? count : a.diffLeft;
      if (taken > PieceBytes) taken = PieceBytes;
      const unsigned char* from = a.prediction.base + a.basePosition;
      for (std::uint32_t i = 0; i < taken; ++i) {
        // Only calls, jumps and their operands are predicted: the rest of
        // the base is read as it is, without the call.
        unsigned char predicted = from[i];
        if (a.prediction.operandLeft > 0 || (predicted & 0xFE) == 0xE8) {
          predicted =
              PredictedByte(&a.prediction, a.basePosition + i, a.newPosition + i, a.diffLeft - i);
        }
        piece[i] = static_cast<unsigned char>(predicted + bytes[i]);
      }
      if (!a.write(a.context, piece, taken)) return false;
      a.basePosition += static_cast<std::uint32_t>(taken);
      a.newPosition += static_cast<std::uint32_t>(taken);
      a.diffLeft -= static_cast<std::uint32_t>(taken);
      bytes += taken;
      count -= taken;
    } else if (a.extraLeft > 0) {
      const std::size_t taken = count < a.extraLeft ? count : a.extraLeft;
      if (!a.write(a.context, bytes, taken)) return false;
      a.newPosition += static_cast<std::uint32_t>(taken);
      a.extraLeft -= static_cast<std::uint32_t>(taken);
      bytes += taken;
      count -= taken;
    }
    if (a.field == Bytes && a.diffLeft == 0 && a.extraLeft == 0) {
      // Checked when it was read, against this very position.
      const std::uint32_t distance = (a.pendingSeek >> 1) + (a.pendingSeek & 1);
      a.basePosition += (a.pendingSeek & 1) ? 0u - distance : distance;
      a.field = DiffLength;
    }
  }
  return true;
}

bool EndPatch(PatchApplier* applier) {
  std::free(applier->ranges);
  applier->ranges = nullptr;
  applier->prediction.moved = nullptr;
  applier->prediction.movedCount = 0;
  return applier->field == DiffLength && applier->shift == 0;
}
