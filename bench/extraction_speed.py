"""Extraction speed: the stub's decoder writing a real file, against zlib's
and libdeflate's one-shot decoders into memory, on the reference payload and
on 1 to 64 MiB of corpus bytes. The streams are made here and handed to
extraction_benchmarks through TESSALINE_BENCH_STREAMS."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402

TITLE = "Extraction speed"
REPETITIONS = 7
TARGET_RATIO = 1.10  # a within 1.10 x b
FLAT_LIMIT = 1.10  # a's cost per MiB over b's counts as flat when max/min stays under this
REFERENCE = "wined3d"
ABC = ("to_file", "zlib_one_shot", "libdeflate_one_shot")
# b to a one step at a time: each way adds one thing to the one before.
STEPS = ("zlib_one_shot", "zlib_16k_blocks", "to_dev_null", "to_file")
WAY_NAMES = {
    "to_file": "a. InflatePayloadToFile, new file on disk",
    "to_dev_null": "InflatePayloadToFile, /dev/null",
    "zlib_16k_blocks": "zlib in 16 KiB blocks, into memory",
    "zlib_one_shot": "b. zlib one-shot, into memory",
    "libdeflate_one_shot": "c. libdeflate one-shot, into memory",
}
STEP_NAMES = {
    "zlib_16k_blocks": "16 KiB blocks instead of one call (zlib keeps its window)",
    "to_dev_null": "fwrite through stdio and write() calls, no file system",
    "to_file": "a real file: the file system (page cache, blocks), fopen, fclose",
}
MIB = 1 << 20


def make_streams():
    """Benchmark name -> raw deflate file, compressed as the packer does."""
    streams = {REFERENCE: benchlib.raw_deflate(benchlib.wined3d())}
    for megabytes in benchlib.SCALING_SIZES_MB:
        streams[size_name(megabytes)] = benchlib.raw_deflate(benchlib.concatenated(megabytes))
    return streams


def size_name(megabytes):
    return f"{megabytes}MB"


def benchmark_filter():
    """Every stream's paired run, and a, b, c alone for the reference."""
    return (f"^BM_StreamDecode/[^/]+/paired/|"
            f"^BM_StreamDecode/{REFERENCE}/({'|'.join(ABC)})/")


def run_benchmarks(program, streams):
    """Runs the program once for every stream; gives its JSON."""
    scratch = benchlib.WORK / "speed-scratch"
    scratch.mkdir(parents=True, exist_ok=True)
    report = benchlib.WORK / "extraction-speed.json"
    environment = dict(os.environ)
    environment["TESSALINE_BENCH_STREAMS"] = ":".join(f"{n}={p}" for n, p in streams.items())
    # ScratchFolder makes its folder under TMPDIR: keep the written files in
    # this run's work folder, on disk.
    environment["TMPDIR"] = str(scratch)
    benchlib.run([program, f"--benchmark_filter={benchmark_filter()}",
                  f"--benchmark_repetitions={REPETITIONS}",
                  "--benchmark_enable_random_interleaving=true",
                  f"--benchmark_out={report}", "--benchmark_out_format=json"],
                 env=environment, stdout=subprocess.DEVNULL, timeout=600)
    return json.loads(report.read_text())


def collect(report):
    """Medians of the repetitions: paired[stream][way] = {"ms" (CPU), "wall"}
    with the sizes; alone[way] = {"wall": median, "runs": every repetition},
    wall ms, for the reference."""
    paired, alone = {}, {}
    for entry in report["benchmarks"]:
        if entry.get("error_occurred"):
            raise SystemExit(f"bench: {entry['run_name']}: {entry.get('error_message')}")
        _, stream, way = entry["run_name"].split("/")[:3]
        if entry["run_type"] == "iteration" and way != "paired":
            alone.setdefault(way, {"runs": []})["runs"].append(entry["real_time"])
        if entry.get("aggregate_name") != "median":
            continue
        if way == "paired":
            paired[stream] = {
                name: {"ms": entry[f"{name}_cpu_ms"], "wall": entry[f"{name}_wall_ms"]}
                for name in WAY_NAMES}
            paired[stream]["output"] = int(entry["output_bytes"])
            paired[stream]["stream"] = int(entry["stream_bytes"])
        else:
            alone[way]["wall"] = entry["real_time"]
    return paired, alone


def write_calls(program, stream):
    """write() calls InflatePayloadToFile makes for STREAM, by size, or None
    without strace."""
    if shutil.which("strace") is None:
        return None
    trace = benchlib.WORK / "speed-scratch" / "strace.txt"
    output = benchlib.WORK / "speed-scratch" / "strace-output.bin"
    benchlib.run(["timeout", "60", "strace", "-e", "trace=write", "-o", trace, program, stream,
                  output], stdout=subprocess.DEVNULL)
    sizes = {}
    for line in trace.read_text().splitlines():
        found = re.match(r"write\((\d+),.*= (\d+)$", line)
        if found and int(found.group(1)) > 2:
            size = int(found.group(2))
            sizes[size] = sizes.get(size, 0) + 1
    output.unlink()
    trace.unlink()
    return sizes


def block_size():
    return os.stat(benchlib.WORK / "speed-scratch").st_blksize


def ratio(times, way, base="zlib_one_shot"):
    return times[way]["ms"] / times[base]["ms"]


def per_mib(times, way):
    return times[way]["ms"] / (times["output"] / MIB)


def reference_table(times, alone):
    lines = ["| way | ms per run | MiB/s | ÷ b | alone: wall ms |", "|---|---:|---:|---:|---:|"]
    for way in ("to_file", "to_dev_null", "zlib_16k_blocks", "zlib_one_shot",
                "libdeflate_one_shot"):
        speed = times["output"] / MIB / (times[way]["ms"] / 1000)
        single = f"{alone[way]['wall']:.2f}" if way in alone else ""
        lines.append(f"| {WAY_NAMES[way]} | {times[way]['ms']:.2f} | {speed:.0f} | "
                     f"{ratio(times, way):.2f} | {single} |")
    return "\n".join(lines)


def steps_table(paired, streams):
    lines = [f"| step | {' | '.join(f'{label}, ms' for label in streams.values())} |",
             "|---|" + "---:|" * len(streams)]
    for before, after in zip(STEPS, STEPS[1:]):
        cells = [f"{paired[s][after]['ms'] - paired[s][before]['ms']:+.2f}" for s in streams]
        lines.append(f"| {STEP_NAMES[after]} | {' | '.join(cells)} |")
    cells = [f"{paired[s]['to_file']['ms'] - paired[s]['zlib_one_shot']['ms']:+.2f}"
             for s in streams]
    lines.append(f"| **a − b** | {' | '.join(cells)} |")
    return "\n".join(lines)


def scaling_table(paired):
    lines = ["| output | stream | a ms/MiB | b ms/MiB | c ms/MiB | a ÷ b |",
             "|---:|---:|---:|---:|---:|---:|"]
    for megabytes in benchlib.SCALING_SIZES_MB:
        times = paired[size_name(megabytes)]
        costs = " | ".join(f"{per_mib(times, way):.2f}" for way in ABC)
        lines.append(f"| {megabytes} MiB | {benchlib.thousands(times['stream'])} | {costs} | "
                     f"{ratio(times, 'to_file'):.2f} |")
    return "\n".join(lines)


def spread(values):
    return max(values) / min(values)


def scaling_sentence(paired):
    sizes = [paired[size_name(mb)] for mb in benchlib.SCALING_SIZES_MB]
    costs = [per_mib(times, "to_file") for times in sizes]
    ratios = [ratio(times, "to_file") for times in sizes]
    flat = "flat" if spread(ratios) <= FLAT_LIMIT else "not flat"
    return (f"a's cost per MiB from {benchlib.SCALING_SIZES_MB[0]} to "
            f"{benchlib.SCALING_SIZES_MB[-1]} MiB: {min(costs):.2f}–{max(costs):.2f} ms, "
            f"max ÷ min = {spread(costs):.2f}; b's on the same bytes: "
            f"{spread([per_mib(times, 'zlib_one_shot') for times in sizes]):.2f}. The sizes are "
            "different stretches of the corpus, which decode at different speeds, so flatness "
            "is judged on a ÷ b, which divides the bytes' own cost out: "
            f"{min(ratios):.2f}–{max(ratios):.2f}, max ÷ min {spread(ratios):.2f}: a's cost per "
            f"MiB is **{flat}** (flat: max ÷ min up to {FLAT_LIMIT:.2f}).")


def writes_sentence(sizes, output_bytes):
    if sizes is None:
        return "(strace is missing, so the write() calls were not counted.)"
    calls = sum(sizes.values())
    common = sorted(sizes.items(), key=lambda item: -item[1])[:3]
    shown = ", ".join(f"{count} × {benchlib.thousands(size)} B" for size, count in common)
    return (f"For {REFERENCE} InflatePayloadToFile makes {calls} write() calls (strace; most "
            f"common sizes: {shown}), {output_bytes // calls:,} B per call on average, "
            f"against {-(-output_bytes // 16384)} if every 16 KiB block were one call: glibc "
            f"gives the FILE a buffer of the file's block size "
            f"({benchlib.thousands(block_size())} B here), and a block that meets a "
            "part-filled buffer goes out as a flush of that buffer plus a write of the rest.")


def method_paragraph(alone):
    runs = alone["zlib_one_shot"]["runs"]
    return (
        "Release build. Every way decodes the same raw deflate stream (libdeflate level 12, "
        "as the packer makes it), and each way's output is compared with the original before "
        "it is timed. a opens a new file, inflates into it and closes it, as the stub does "
        "(the previous output is deleted untimed); b and c decode into a buffer allocated "
        "beforehand. Each iteration runs every way once, in turn (`paired`), so that all see "
        "the same machine, whose speed drifts over seconds while other processes "
        "use it; separate benchmarks run a minute apart do not share the drift (this run, "
        f"b's repetitions as a separate benchmark: {min(runs):.2f}–{max(runs):.2f} ms). Times "
        "are the thread's CPU time, user "
        "and kernel, so a's write() calls and page-cache work count while waiting for a core "
        f"(the machine is shared with other builds) does not; medians of {REPETITIONS} "
        "repetitions. The last column is the same way as a separate benchmark, wall time.")


def waiting_sentence(times, alone, load):
    a = times["to_file"]["wall"] / times["to_file"]["ms"]
    b = times["zlib_one_shot"]["wall"] / times["zlib_one_shot"]["ms"]
    disk = ("a's is no higher, so a does not wait for the disk either" if a <= b + 0.05 else
            f"a's excess over b's, {a - b:.2f}, is time a spends off the CPU: waiting for I/O "
            "or for a core")
    return (f"Load average {load:.2f} at the start. Wall ÷ CPU time in the paired runs for "
            f"{REFERENCE}: a {a:.2f}, b {b:.2f}. b does no I/O, so its excess over 1.00 is "
            f"waiting for a core; {disk}. Alone, as separate benchmarks, a ÷ b is "
            f"{alone['to_file']['wall'] / alone['zlib_one_shot']['wall']:.2f} in wall time.")


def describe(paired, alone, sizes, load):
    times = paired[REFERENCE]
    a_b = ratio(times, "to_file")
    verdict = "met" if a_b <= TARGET_RATIO else "not met"
    largest = benchlib.SCALING_SIZES_MB[-1]
    steps_streams = {REFERENCE: REFERENCE, size_name(largest): f"{largest} MiB"}
    parts = [
        method_paragraph(alone),
        f"**{REFERENCE}.dll**: {benchlib.thousands(times['stream'])} B of stream to "
        f"{benchlib.thousands(times['output'])} B.",
        reference_table(times, alone),
        f"a ÷ b = **{a_b:.2f}** (target: within {TARGET_RATIO:.2f}: {verdict}); "
        f"a ÷ c = **{ratio(times, 'to_file', 'libdeflate_one_shot'):.2f}**.",
        "**Where a − b goes**: from b to a in measured steps, each adding one thing to the "
        "one before (zlib in 16 KiB blocks, then InflatePayloadToFile to /dev/null, then to "
        "a file):",
        steps_table(paired, steps_streams),
        writes_sentence(sizes, times["output"]),
        "**Scaling** (corpus files end to end, cut to size):",
        scaling_table(paired),
        scaling_sentence(paired),
        waiting_sentence(times, alone, load),
    ]
    return "\n\n".join(parts)


def headlines(paired):
    times = paired[REFERENCE]
    ratios = [ratio(paired[size_name(mb)], "to_file") for mb in benchlib.SCALING_SIZES_MB]
    costs = [per_mib(paired[size_name(mb)], "to_file") for mb in benchlib.SCALING_SIZES_MB]
    return [
        f"Extracting {REFERENCE}.dll ({times['output'] / 1e6:.1f} MB) to a file: "
        f"{times['to_file']['ms']:.1f} ms of CPU, {ratio(times, 'to_file'):.2f} × zlib "
        f"one-shot into memory (target ≤ {TARGET_RATIO:.2f}), "
        f"{ratio(times, 'to_file', 'libdeflate_one_shot'):.2f} × libdeflate",
        f"Extraction to a file from {benchlib.SCALING_SIZES_MB[0]} to "
        f"{benchlib.SCALING_SIZES_MB[-1]} MiB: {min(ratios):.2f}–{max(ratios):.2f} × zlib "
        f"one-shot at every size ({min(costs):.2f}–{max(costs):.2f} ms/MiB of CPU)",
    ]


def measure():
    tree = benchlib.native_tree("extraction_benchmarks", "extract_payload")
    streams = make_streams()
    benchlib.say("extraction speed: running extraction_benchmarks")
    report = run_benchmarks(tree / "bench" / "speed" / "extraction_benchmarks", streams)
    paired, alone = collect(report)
    sizes = write_calls(tree / "bench" / "memory" / "extract_payload", streams[REFERENCE])
    load = report["context"].get("load_avg", [0.0])[0]
    return benchlib.Section(TITLE, describe(paired, alone, sizes, load), headlines(paired))


if __name__ == "__main__":
    print(measure().markdown)
