#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/BlockWriter.h"
#include "payload/BranchPrediction.h"

// A delta package's stream decodes to a patch that turns the installed
// program (the base) into the new one. All numbers are LEB128 varints of at
// most 32 bits. The patch starts with the map of where the base's code went
// (payload/BranchPrediction.h):
//
//   codeStart, codeEnd   the base's bytes that are code, codeEnd <= base
//   count                then count ranges, each
//     gap, length, shift   start = the previous range's end (0 at first) +
//                          gap; length >= 1, within the base; shift
//                          zigzag-coded
//
// and goes on with a sequence of runs, each
//
//   diffLength, extraLength, seek   (seek zigzag-coded)
//   diffLength bytes: added, modulo 256, to the predicted bytes of the base
//                     from the base position, which then moves past them
//   extraLength bytes: taken as they are
//
// after which the base position moves by seek. Each run's header comes just
// before its bytes, so that the runs are applied as they are decoded, in one
// pass: the new program is written in order, and the base is only read, at
// positions the patch checks against its length. Memory is the map's, 12
// bytes a range.

// The state of one application, fed the patch's bytes in order by
// ApplyPatchBytes, a BlockWriter that hands the new program's bytes in order
// to `write`.
struct PatchApplier {
  BranchPrediction prediction;
  BlockWriter write;
  void* context;
  // The map as it is read; `prediction.moved` owns it.
  MovedRange* ranges;
  std::uint32_t rangesLeft;
  // Where the next difference applies, in [0, base length], and where the
  // next byte goes in the new program.
  std::uint32_t basePosition;
  std::uint32_t newPosition;
  // The number being read: which field, and its bits so far.
  std::uint32_t field;
  std::uint32_t value;
  std::uint32_t shift;
  std::uint32_t diffLeft;
  std::uint32_t extraLeft;
  std::uint32_t pendingSeek;
};

// A fresh application over the base's `baseLength` bytes at `base`.
PatchApplier StartPatch(const unsigned char* base, std::uint32_t baseLength, BlockWriter write,
                        void* context);

// Takes the next `count` bytes of the patch. False (and the application
// stops) when the patch reaches outside the base, its map can't be held, or
// `write` refused.
bool ApplyPatchBytes(void* applier, const unsigned char* bytes, std::size_t count);

// True when the patch ended where a run may end: past its map, not inside a
// header or a run's bytes. Frees the map: the application is over.
bool EndPatch(PatchApplier* applier);
