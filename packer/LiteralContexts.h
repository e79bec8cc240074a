#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// LZMA's three properties, which say what a literal's and a match's
// probabilities are kept apart by: the high bits of the byte before it (lc),
// and its position's low bits (lp, and pb for the match flags). Code suits
// 3/0/2 or 4/0/0; tables of 16-bit units (UTF-16 text, say) 0/1/1; of 32-bit
// ones 0/2/2. LZMA2 may change them at any chunk, at the cost of the coder's
// state: what its probabilities learnt so far.
struct LiteralContexts {
  std::uint32_t lc;
  std::uint32_t lp;
  std::uint32_t pb;
};

// From `start` on, until the next region's start, the program is coded with
// `contexts`.
struct ContextRegion {
  std::size_t start;
  LiteralContexts contexts;
};

// The regions of `bytes[0, count)`: the first starts at 0, each next one
// changes the contexts. Chosen by coding a sample of each mebibyte quickly
// with each of a few candidates; a change is taken only where the samples
// say it saves more than it costs. The same bytes always give the same
// regions, whatever the machine.
std::vector<ContextRegion> ChooseContextRegions(const unsigned char* bytes, std::size_t count);
