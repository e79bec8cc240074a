#include "packer/MakePatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "packer/CodeRange.h"
#include "packer/SuffixArray.h"
#include "packer/Varint.h"
#include "payload/BranchPrediction.h"
#include "payload/PatchApplier.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An exact match counts as new ground only when it beats the current
// alignment's matches by this many bytes: a shorter one would cost a run's
// header and break the run of small differences that the alignment gives.
constexpr std::int64_t NewAlignmentMargin = 8;
// An alignment reaches as far as a quarter of its bytes match: a long run of
// differences with few non-zero bytes costs deflate less than the headers
// and literal bytes that would break it up (2 % smaller patches than at half
// on Go programs, measured; bench/report.md).
constexpr std::int64_t MatchedShare = 4;

std::int64_t MatchLength(const unsigned char* a, std::int64_t aLength, const unsigned char* b,
                         std::int64_t bLength) {
  std::int64_t i = 0;
  while (i < aLength && i < bLength && a[i] == b[i]) ++i;
  return i;
}

// The longest prefix of `wanted` that occurs in the base, and where: a binary
// search over the suffix array, ending with the two neighbours it narrowed
// to.
std::int64_t LongestMatch(const std::vector<std::int32_t>& suffixes, const Bytes& base,
                          const unsigned char* wanted, std::int64_t wantedLength,
                          std::int64_t* position) {
  const std::int64_t baseLength = static_cast<std::int64_t>(base.size());
  std::int64_t low = 0;
  std::int64_t high = baseLength - 1;
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    const std::int64_t at = suffixes[middle];
    const std::int64_t length = std::min(baseLength - at, wantedLength);
    if (std::memcmp(base.data() + at, wanted, static_cast<std::size_t>(length)) < 0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const std::int64_t lowLength =
      MatchLength(base.data() + suffixes[low], baseLength - suffixes[low], wanted, wantedLength);
  const std::int64_t highLength =
      MatchLength(base.data() + suffixes[high], baseLength - suffixes[high], wanted, wantedLength);
  *position = lowLength >= highLength ? suffixes[low] : suffixes[high];
  return std::max(lowLength, highLength);
}

// One run of the patch: `diffLength` bytes of the new program from `newAt`
// aligned with the base from `baseAt`, `extraLength` new bytes after them,
// and the base position the next run starts from.
struct Run {
  std::int64_t newAt;
  std::int64_t baseAt;
  std::int64_t diffLength;
  std::int64_t extraLength;
  std::int64_t nextBaseAt;
};

std::uint32_t Zigzag(std::uint32_t value) { return (value << 1) ^ (0u - (value >> 31)); }

// Where the runs put the base's bytes: where runs overlap in the base, the
// longest one's alignment, which is the likelier home of code that moved.
std::vector<MovedRange> MovedRanges(std::vector<Run> runs) {
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.diffLength > b.diffLength; });
  // Start of each covered piece of the base: its end and shift.
  std::map<std::int64_t, std::pair<std::int64_t, std::uint32_t>> covered;
  for (const Run& run : runs) {
    if (run.diffLength == 0) break;
    const auto shift = static_cast<std::uint32_t>(run.newAt - run.baseAt);
    std::int64_t from = run.baseAt;
    const std::int64_t to = run.baseAt + run.diffLength;
    auto next = covered.upper_bound(from);
    if (next != covered.begin()) from = std::max(from, std::prev(next)->second.first);
    for (; from < to; ++next) {
      const std::int64_t free = next == covered.end() ? to : std::min(to, next->first);
      if (from < free) covered.emplace(from, std::make_pair(free, shift));
      if (next == covered.end()) break;
      from = std::max(from, next->second.first);
    }
  }
  std::vector<MovedRange> ranges;
  for (const auto& [start, piece] : covered) {
    if (!ranges.empty() && ranges.back().end == start && ranges.back().shift == piece.second) {
      ranges.back().end = static_cast<std::uint32_t>(piece.first);
    } else {
      ranges.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(piece.first),
                        piece.second});
    }
  }
  return ranges;
}

void PutMap(Bytes* patch, std::uint32_t codeStart, std::uint32_t codeEnd,
            const std::vector<MovedRange>& ranges) {
  PutVarint(patch, codeStart);
  PutVarint(patch, codeEnd);
  PutVarint(patch, static_cast<std::uint32_t>(ranges.size()));
  std::uint32_t previousEnd = 0;
  for (const MovedRange& range : ranges) {
    PutVarint(patch, range.start - previousEnd);
    PutVarint(patch, range.end - range.start);
    PutVarint(patch, Zigzag(range.shift));
    previousEnd = range.end;
  }
}

void PutRun(Bytes* patch, BranchPrediction* prediction, const Bytes& program, const Run& run) {
  PutVarint(patch, static_cast<std::uint32_t>(run.diffLength));
  PutVarint(patch, static_cast<std::uint32_t>(run.extraLength));
  PutVarint(patch,
            Zigzag(static_cast<std::uint32_t>(run.nextBaseAt - (run.baseAt + run.diffLength))));
  for (std::int64_t i = 0; i < run.diffLength; ++i) {
    const unsigned char predicted = PredictedByte(
        prediction, static_cast<std::uint32_t>(run.baseAt + i),
        static_cast<std::uint32_t>(run.newAt + i), static_cast<std::uint32_t>(run.diffLength - i));
    patch->push_back(static_cast<unsigned char>(program[run.newAt + i] - predicted));
  }
  const auto extra = program.begin() + run.newAt + run.diffLength;
  patch->insert(patch->end(), extra, extra + run.extraLength);
}

struct Comparison {
  const Bytes* program;
  std::size_t matched;
};

bool CompareProgram(void* context, const unsigned char* bytes, std::size_t count) {
  auto* comparison = static_cast<Comparison*>(context);
  const Bytes& program = *comparison->program;
  if (count > program.size() - comparison->matched ||
      !std::equal(bytes, bytes + count, program.begin() + comparison->matched)) {
    return false;
  }
  comparison->matched += count;
  return true;
}

}  // namespace

bool MakePatch(const Bytes& base, const Bytes& program, Bytes* patch, std::string* error) {
  patch->clear();
  const std::int64_t baseLength = static_cast<std::int64_t>(base.size());
  const std::int64_t newLength = static_cast<std::int64_t>(program.size());
  if (base.empty() || program.empty()) {
    *error = "the base and the program must not be empty";
    return false;
  }
  const std::vector<std::int32_t> suffixes = SuffixArray(base);
  const unsigned char* old = base.data();
  const unsigned char* now = program.data();
  // lastScan/lastBase: where the current alignment's run starts in the new
  // program and in the base; lastOffset: the alignment, base minus new.
  std::int64_t scan = 0, length = 0, position = 0;
  std::int64_t lastScan = 0, lastBase = 0, lastOffset = 0;
  std::vector<Run> runs;
  while (scan < newLength) {
    std::int64_t oldScore = 0;
    std::int64_t scored = scan += length;
    // Looks for an exact match that the current alignment doesn't already
    // give: oldScore counts the bytes of [scan, scan + length) that the
    // alignment matches.
    for (; scan < newLength; ++scan) {
      length = LongestMatch(suffixes, base, now + scan, newLength - scan, &position);
      for (; scored < scan + length; ++scored) {
        if (scored + lastOffset < baseLength && old[scored + lastOffset] == now[scored]) ++oldScore;
      }
      if ((length == oldScore && length != 0) || length > oldScore + NewAlignmentMargin) break;
      if (scan + lastOffset < baseLength && old[scan + lastOffset] == now[scan]) --oldScore;
    }
    if (length == oldScore && scan != newLength) continue;
    // The old alignment reaches forward from lastScan as far as it matches
    // more than a MatchedShare-th of its bytes; the new one backward from
    // scan likewise.
    std::int64_t forward = 0;
    for (std::int64_t i = 0, same = 0, best = 0;
         lastScan + i < scan && lastBase + i < baseLength;) {
      if (old[lastBase + i] == now[lastScan + i]) ++same;
      ++i;
      if (same * MatchedShare - i > best * MatchedShare - forward) {
        best = same;
        forward = i;
      }
    }
    std::int64_t backward = 0;
    if (scan < newLength) {
      for (std::int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
        if (old[position - i] == now[scan - i]) ++same;
        if (same * MatchedShare - i > best * MatchedShare - backward) {
          best = same;
          backward = i;
        }
      }
    }
    // Where the two overlap, the split that matches most.
    if (lastScan + forward > scan - backward) {
      const std::int64_t overlap = (lastScan + forward) - (scan - backward);
      std::int64_t same = 0, best = 0, split = 0;
      for (std::int64_t i = 0; i < overlap; ++i) {
        if (now[lastScan + forward - overlap + i] == old[lastBase + forward - overlap + i]) ++same;
        if (now[scan - backward + i] == old[position - backward + i]) --same;
        if (same > best) {
          best = same;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    const std::int64_t nextBase = scan < newLength ? position - backward : lastBase + forward;
    runs.push_back(
        {lastScan, lastBase, forward, (scan - backward) - (lastScan + forward), nextBase});
    lastScan = scan - backward;
    lastBase = position - backward;
    lastOffset = position - scan;
  }
  // The map first, so that a branch can be predicted into code that later
  // runs place.
  const std::vector<MovedRange> ranges = MovedRanges(runs);
  BranchPrediction prediction = {};
  prediction.base = base.data();
  prediction.baseLength = static_cast<std::uint32_t>(base.size());
  CodeRange(base, &prediction.codeStart, &prediction.codeEnd);
  prediction.moved = ranges.data();
  prediction.movedCount = static_cast<std::uint32_t>(ranges.size());
  PutMap(patch, prediction.codeStart, prediction.codeEnd, ranges);
  for (const Run& run : runs) PutRun(patch, &prediction, program, run);
  return true;
}

bool PatchRebuilds(const Bytes& base, const Bytes& patch, const Bytes& program) {
  Comparison comparison = {&program, 0};
  PatchApplier applier =
      StartPatch(base.data(), static_cast<std::uint32_t>(base.size()), CompareProgram, &comparison);
  const bool applied = ApplyPatchBytes(&applier, patch.data(), patch.size());
  return EndPatch(&applier) && applied && comparison.matched == program.size();
}
