#include "packer/LiteralContexts.h"

#include <lzma.h>

#include <array>
#include <limits>

#include "packer/PiecesOnAllCores.h"

namespace {

constexpr LiteralContexts Candidates[] = {{3, 0, 2}, {4, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 1, 1}};
constexpr std::size_t CandidateCount = sizeof Candidates / sizeof Candidates[0];
constexpr std::size_t RegionBytes = std::size_t{1} << 20;
// A sample of a quarter of each region, from its middle, coded with
// liblzma's fastest preset: on node.exe (105 MB) about 2 s of processor
// time in all, for nearly all of what coding each region whole at preset 9
// would choose.
constexpr std::size_t SampleBytes = RegionBytes / 4;
constexpr std::uint32_t SamplePreset = 0;
// What a change costs, in bytes of the coded program: the probabilities the
// coder learnt start again from even odds.
constexpr std::size_t ChangeCost = 1500;

using Costs = std::array<std::size_t, CandidateCount>;

// What the region's bytes come to with each candidate, scaled from the
// sample to the region.
bool SampleRegion(const unsigned char* region, std::size_t length, Costs* costs) {
  const std::size_t sample = length < SampleBytes ? length : SampleBytes;
  const unsigned char* from = region + (length - sample) / 2;
  std::vector<unsigned char> out(sample + sample / 8 + 4096);
  for (std::size_t c = 0; c < CandidateCount; ++c) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, SamplePreset)) return false;
    options.lc = Candidates[c].lc;
    options.lp = Candidates[c].lp;
    options.pb = Candidates[c].pb;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, from, sample, out.data(), &written, out.size()) !=
        LZMA_OK) {
      return false;
    }
    (*costs)[c] = written * length / sample;
  }
  return true;
}

}  // namespace

std::vector<ContextRegion> ChooseContextRegions(const unsigned char* bytes, std::size_t count) {
  const std::size_t regions = count == 0 ? 1 : (count + RegionBytes - 1) / RegionBytes;
  std::vector<Costs> costs(regions);
  const bool sampled = CodePiecesOnAllCores(regions, [&](std::size_t region) {
    const std::size_t from = region * RegionBytes;
    const std::size_t length = count - from < RegionBytes ? count - from : RegionBytes;
    return length == 0 || SampleRegion(bytes + from, length, &costs[region]);
  });
  if (!sampled || count == 0) return {{0, Candidates[0]}};

  // The cheapest sequence of candidates, a change costing ChangeCost: for
  // each region and candidate, the cheapest way there and where it came from.
  std::vector<Costs> total(regions);
  std::vector<std::array<unsigned char, CandidateCount>> previous(regions);
  total[0] = costs[0];
  for (std::size_t region = 1; region < regions; ++region) {
    for (std::size_t c = 0; c < CandidateCount; ++c) {
      std::size_t best = std::numeric_limits<std::size_t>::max();
      for (std::size_t p = 0; p < CandidateCount; ++p) {
        const std::size_t way = total[region - 1][p] + (p == c ? 0 : ChangeCost);
        if (way < best) {
          best = way;
          previous[region][c] = static_cast<unsigned char>(p);
        }
      }
      total[region][c] = best + costs[region][c];
    }
  }
  std::size_t choice = 0;
  for (std::size_t c = 1; c < CandidateCount; ++c) {
    if (total[regions - 1][c] < total[regions - 1][choice]) choice = c;
  }
  std::vector<std::size_t> chosen(regions);
  for (std::size_t region = regions; region-- > 0;) {
    chosen[region] = choice;
    if (region > 0) choice = previous[region][choice];
  }
  std::vector<ContextRegion> result;
  for (std::size_t region = 0; region < regions; ++region) {
    if (region == 0 || chosen[region] != chosen[region - 1]) {
      result.push_back({region * RegionBytes, Candidates[chosen[region]]});
    }
  }
  return result;
}
