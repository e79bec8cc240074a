#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/speed/SampleData.h"
#include "bench/speed/ScratchFolder.h"
#include "payload/InflatePayloadToFile.h"

namespace {

enum class Source { WineExecutable, Synthetic };
enum class Form { RawDeflate, Gzip };

struct Sample {
  std::vector<unsigned char> original;
  std::vector<unsigned char> stream;
  std::string problem;
};

// Compressing at the strongest level takes seconds, so each stream is made
// once per process rather than once per benchmark repetition.
const Sample& SampleFor(Source source, Form form) {
  static Sample samples[2][2];
  static bool made[2][2] = {};
  Sample& sample = samples[static_cast<int>(source)][static_cast<int>(form)];
  bool& done = made[static_cast<int>(source)][static_cast<int>(form)];
  if (done) return sample;
  done = true;
  std::string path;
  sample.original = source == Source::Synthetic ? SyntheticData() : WineExecutable(&path);
  if (sample.original.empty()) {
    sample.problem = "no Windows executable from the wine package at " + path;
    return sample;
  }
  sample.stream = form == Form::Gzip ? GzipOf(sample.original) : RawDeflateOf(sample.original);
  if (sample.stream.empty()) sample.problem = "could not compress the sample";
  return sample;
}

// Each iteration opens, fills and closes the output as the stub does, so the
// figure includes the stdio buffering and file system work it pays for; wall
// time is what the user waits for, hence UseRealTime below.
void BM_InflatePayloadToFile(benchmark::State& state, Source source, Form form) {
  const Sample& sample = SampleFor(source, form);
  if (!sample.problem.empty()) {
    state.SkipWithError(sample.problem.c_str());
    return;
  }
  ScratchFolder folder;
  if (folder.path().empty()) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::string target = folder.path() + "/payload.exe";
  const auto count = static_cast<std::int32_t>(sample.stream.size());
  for (auto _ : state) {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("cannot open the output file");
      break;
    }
    const bool inflated = InflatePayloadToFile(file, sample.stream.data(), count);
    const bool closed = std::fclose(file) == 0;
    if (!inflated || !closed) {
      state.SkipWithError("inflating to the file failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sample.original.size()));
  state.counters["stream_bytes"] = static_cast<double>(sample.stream.size());
}

BENCHMARK_CAPTURE(BM_InflatePayloadToFile, executable_raw, Source::WineExecutable, Form::RawDeflate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InflatePayloadToFile, executable_gzip, Source::WineExecutable, Form::Gzip)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InflatePayloadToFile, synthetic_raw, Source::Synthetic, Form::RawDeflate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InflatePayloadToFile, synthetic_gzip, Source::Synthetic, Form::Gzip)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
