#pragma once

#include <cstdint>

// A new build of a program is mostly the old one with its code moved: every
// call (E8) and jump (E9) into moved code changes its 32-bit operand, though
// the instruction did not change. A patch therefore carries a map of where
// the base's bytes went in the new program, and both the packer and the
// installer read the base through this prediction: at a branch in the base's
// code, the operand the new build would have if the branch still reached the
// same code, wherever that code went. Differences against the prediction are
// zero where the build only moved code (a sixth to a quarter of the patch on
// Go and Rust programs, bench/report.md).

// Base bytes [start, end) lie at new position + shift (modulo 2^32) in the
// new program.
struct MovedRange {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t shift;
};

// The base, the part of it that holds code, and the map: `moved` sorted by
// start, not overlapping. `operand`/`operandLeft` hold the predicted operand
// bytes still to give.
struct BranchPrediction {
  const unsigned char* base;
  std::uint32_t baseLength;
  std::uint32_t codeStart;
  std::uint32_t codeEnd;
  const MovedRange* moved;
  std::uint32_t movedCount;
  std::uint32_t operand;
  std::uint32_t operandLeft;
};

// The predicted byte of the new program for the base's byte at
// `basePosition`, which a run aligns with the new program's `newPosition`,
// `runLeft` of the run's aligned bytes (this one among them) still to come.
// Called for each aligned byte of a run in order; an operand is predicted
// only when it lies whole in the run, so that runs start afresh.
unsigned char PredictedByte(BranchPrediction* prediction, std::uint32_t basePosition,
                            std::uint32_t newPosition, std::uint32_t runLeft);
