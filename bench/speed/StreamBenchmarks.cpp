#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/speed/NamedStreams.h"
#include "bench/speed/ScratchFolder.h"
#include "payload/InflatePayloadToFile.h"

namespace {

// name=path pairs separated by ':', so that the caller picks the streams (and
// the report can name them) without rebuilding this program.
constexpr const char* StreamsVariable = "TESSALINE_BENCH_STREAMS";
// InflatePayloadToFile's input chunk and output block, copied so that the
// in-memory loop below pays for the same slicing and nothing else.
constexpr std::size_t BlockSize = 16384;
constexpr int RawDeflateWindowBits = -15;

struct Stream {
  std::vector<unsigned char> compressed;
  std::vector<unsigned char> original;
  std::string problem;
  bool checked = false;  // every way decoded it rightly once
};

// Where a way puts what it decodes.
struct Target {
  std::string file;
  std::vector<unsigned char> memory;
};

enum class Sink { File, DevNull, Memory };

struct Way {
  const char* name;
  Sink sink;
  bool (*decode)(const Stream&, Target&);
};

std::vector<unsigned char> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// The one decoder that needs no size up front: it gives the size the
// one-shot decoders are handed and the bytes every result is compared with.
bool InflateGrowing(const std::vector<unsigned char>& compressed, std::vector<unsigned char>* out) {
  z_stream stream{};
  if (inflateInit2(&stream, RawDeflateWindowBits) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    const std::size_t used = out->size();
    out->resize(used + (1 << 20));
    stream.next_out = out->data() + used;
    stream.avail_out = 1 << 20;
    result = inflate(&stream, Z_NO_FLUSH);
    out->resize(out->size() - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

// Reading and checking a 64 MiB stream takes a while, so each file is loaded
// once per process, outside every timed loop.
Stream& StreamAt(const std::string& path) {
  static std::map<std::string, Stream> loaded;
  const auto found = loaded.find(path);
  if (found != loaded.end()) return found->second;
  Stream& stream = loaded[path];
  stream.compressed = ReadWhole(path);
  if (stream.compressed.empty()) {
    stream.problem = "cannot read " + path;
  } else if (!InflateGrowing(stream.compressed, &stream.original)) {
    stream.problem = "not a complete raw deflate stream: " + path;
  }
  return stream;
}

bool InflateIntoStdio(const Stream& stream, const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool inflated = InflatePayloadToFile(file, stream.compressed.data(),
                                             static_cast<std::int32_t>(stream.compressed.size()));
  return std::fclose(file) == 0 && inflated;
}

// What the stub does: open, inflate, close, with the file system's work in
// the figure (no fsync, as the stub does none).
bool ToFile(const Stream& stream, Target& target) {
  return InflateIntoStdio(stream, target.file.c_str());
}

// The same calls with the file system taken out: what remains over the
// in-memory loop is stdio and the write system calls.
bool ToDevNull(const Stream& stream, Target&) { return InflateIntoStdio(stream, "/dev/null"); }

// InflatePayloadToFile's slicing (16 KiB of input at a time, 16 KiB of output
// per call) into memory: the difference to the one-shot call is what zlib
// charges for streaming (keeping its 32 KiB window, slow paths at block ends).
bool ZlibBlocks(const Stream& stream, Target& target) {
  z_stream z{};
  if (inflateInit2(&z, RawDeflateWindowBits) != Z_OK) return false;
  std::vector<unsigned char>& output = target.memory;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (z.avail_in == 0 && consumed < stream.compressed.size()) {
      const std::size_t chunk = std::min(BlockSize, stream.compressed.size() - consumed);
      z.next_in = const_cast<unsigned char*>(stream.compressed.data() + consumed);
      z.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    const std::size_t room = std::min(BlockSize, output.size() - produced);
    z.next_out = output.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    result = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
  }
  inflateEnd(&z);
  benchmark::ClobberMemory();
  return result == Z_STREAM_END;
}

// zlib at its fastest: the whole stream and the whole output in one call,
// which lets it skip its window altogether.
bool ZlibOneShot(const Stream& stream, Target& target) {
  z_stream z{};
  if (inflateInit2(&z, RawDeflateWindowBits) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(stream.compressed.data());
  z.avail_in = static_cast<uInt>(stream.compressed.size());
  z.next_out = target.memory.data();
  z.avail_out = static_cast<uInt>(target.memory.size());
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  benchmark::ClobberMemory();
  return result == Z_STREAM_END;
}

bool LibdeflateOneShot(const Stream& stream, Target& target) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return false;
  const libdeflate_result result = libdeflate_deflate_decompress(
      decompressor, stream.compressed.data(), stream.compressed.size(), target.memory.data(),
      target.memory.size(), nullptr);
  libdeflate_free_decompressor(decompressor);
  benchmark::ClobberMemory();
  return result == LIBDEFLATE_SUCCESS;
}

constexpr Way Ways[] = {
    {"to_file", Sink::File, ToFile},
    {"to_dev_null", Sink::DevNull, ToDevNull},
    {"zlib_16k_blocks", Sink::Memory, ZlibBlocks},
    {"zlib_one_shot", Sink::Memory, ZlibOneShot},
    {"libdeflate_one_shot", Sink::Memory, LibdeflateOneShot},
};
constexpr std::size_t WayCount = sizeof Ways / sizeof Ways[0];

// The stub writes a new file, so the previous output is removed outside the
// timing rather than truncated by "wb" inside it.
void Prepare(const Way& way, const Target& target) {
  if (way.sink == Sink::File) std::remove(target.file.c_str());
}

bool DecodesRightly(const Way& way, const Stream& stream, Target& target) {
  Prepare(way, target);
  if (!way.decode(stream, target)) return false;
  if (way.sink == Sink::File) return ReadWhole(target.file) == stream.original;
  if (way.sink == Sink::Memory) return target.memory == stream.original;
  return true;
}

// Empty when the stream is usable; the target then has room for the output.
// The first call for a stream decodes it once with every way, untimed, so
// that a way that decodes wrongly is never timed.
std::string MakeTarget(Stream& stream, const ScratchFolder& folder, Target* target) {
  if (!stream.problem.empty()) return stream.problem;
  if (folder.path().empty()) return "cannot make a temporary folder";
  target->file = folder.path() + "/payload.exe";
  target->memory.assign(stream.original.size(), 0);
  for (const Way& way : Ways) {
    if (stream.checked) break;
    if (!DecodesRightly(way, stream, *target)) {
      stream.problem = std::string(way.name) + " decodes wrongly";
      return stream.problem;
    }
  }
  stream.checked = true;
  return {};
}

void ReportSizes(benchmark::State& state, const Stream& stream) {
  state.counters["stream_bytes"] = static_cast<double>(stream.compressed.size());
  state.counters["output_bytes"] = static_cast<double>(stream.original.size());
}

void MeasureAlone(benchmark::State& state, const std::string& path, const Way* way) {
  Stream& stream = StreamAt(path);
  ScratchFolder folder;
  Target target;
  const std::string problem = MakeTarget(stream, folder, &target);
  if (!problem.empty()) return state.SkipWithError(problem.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(*way, target);
    state.ResumeTiming();
    if (!way->decode(stream, target)) return state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.original.size()));
  ReportSizes(state, stream);
}

struct Clocks {
  double cpu;
  double wall;
};

// The thread's CPU time counts the kernel's work in write() but not time
// spent waiting for a core, which on a shared machine is noise.
Clocks Now() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  const auto wall = std::chrono::steady_clock::now().time_since_epoch();
  return {cpu.tv_sec + cpu.tv_nsec * 1e-9, std::chrono::duration<double>(wall).count()};
}

// Every way once per iteration, in turn, each timed on its own: the machine's
// speed drifts over seconds, and ways measured milliseconds apart see the
// same drift, which separate benchmarks minutes apart do not. The starting
// way rotates so that none always follows the same one.
void MeasurePaired(benchmark::State& state, const std::string& path) {
  Stream& stream = StreamAt(path);
  ScratchFolder folder;
  Target target;
  const std::string problem = MakeTarget(stream, folder, &target);
  if (!problem.empty()) return state.SkipWithError(problem.c_str());
  Clocks spent[WayCount] = {};
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t step = 0; step < WayCount; ++step) {
      const std::size_t index = (turn + step) % WayCount;
      Prepare(Ways[index], target);
      const Clocks start = Now();
      if (!Ways[index].decode(stream, target)) return state.SkipWithError("decoding failed");
      const Clocks end = Now();
      spent[index].cpu += end.cpu - start.cpu;
      spent[index].wall += end.wall - start.wall;
    }
    ++turn;
  }
  for (std::size_t index = 0; index < WayCount; ++index) {
    const std::string name = Ways[index].name;
    state.counters[name + "_cpu_ms"] =
        benchmark::Counter(spent[index].cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters[name + "_wall_ms"] =
        benchmark::Counter(spent[index].wall * 1e3, benchmark::Counter::kAvgIterations);
  }
  ReportSizes(state, stream);
}

void RegisterStream(const std::string& name, const std::string& path) {
  const std::string prefix = "BM_StreamDecode/" + name + "/";
  for (const Way& way : Ways) {
    benchmark::RegisterBenchmark((prefix + way.name).c_str(), MeasureAlone, path, &way)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark((prefix + "paired").c_str(), MeasurePaired, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Runs before benchmark_main's main, as the BENCHMARK macros do.
bool RegisterStreamsFromEnvironment() {
  ForEachNamedStream(StreamsVariable, RegisterStream);
  return true;
}

const bool registered = RegisterStreamsFromEnvironment();

}  // namespace
