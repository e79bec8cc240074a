#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "common/BoundedText.h"

namespace {

// MAX_PATH: the size the stub's path buffers have.
constexpr std::size_t PathCapacity = 260;

const std::u16string& LongFolder() {
  static const std::u16string folder = [] {
    std::u16string text = u"C:\\Program Files";
    while (text.size() < 200) text += u"\\Nested Folder";
    return text;
  }();
  return folder;
}

void BM_CopyBounded_PathFits(benchmark::State& state) {
  char16_t dest[PathCapacity];
  const char16_t* source = LongFolder().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyBounded(dest, PathCapacity, source));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// A cut reads only `capacity` units, so this one should stay cheap even
// though the source is longer than the buffer.
void BM_CopyBounded_PathCut(benchmark::State& state) {
  char16_t dest[64];
  const char16_t* source = LongFolder().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyBounded(dest, sizeof dest / sizeof dest[0], source));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FormatBounded_ExecutablePath(benchmark::State& state) {
  char16_t dest[PathCapacity];
  const char16_t* folder = LongFolder().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FormatBounded(dest, PathCapacity, u"%s\\%s\\%s", folder, u"Tessaline", u"Tessaline.exe"));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FormatBounded_Number(benchmark::State& state) {
  char16_t dest[PathCapacity];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FormatBounded(dest, PathCapacity, u"%s (error %d, 100%%)", u"Cannot write", -2147024891));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CopyBounded_PathFits);
BENCHMARK(BM_CopyBounded_PathCut);
BENCHMARK(BM_FormatBounded_ExecutablePath);
BENCHMARK(BM_FormatBounded_Number);

}  // namespace
