"""Payload size: the packer's stream against zlib at level 9 and zopfli, on
the sample application and on the corpus, with the time each takes."""

import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
from benchlib import thousands  # noqa: E402

# What the issue of this measurement asks of the packer on the corpus.
TARGET_OF_ZLIB = 0.966
TARGET_OVER_ZOPFLI = 0.005
TARGET_TIME_OF_ZOPFLI = 0.1


def timed(work):
    start = time.perf_counter()
    size = work()
    return size, time.perf_counter() - start


# The packer's gzip member wraps its deflate stream in a 10-byte header and an
# 8-byte trailer; the comparison is of deflate streams.
GZIP_FRAMING = 18
# The packer's pieces, each a member of its own.
PIECE = 512 << 10


def packer_size(source, scratch):
    """Runs the packer's compression as for an installer; the stream's
    length less the gzip framing of each of its members is the deflate data."""
    stream = Path(scratch) / "stream.gz"
    benchlib.run([benchlib.packer(), "--stream-only", source, stream])
    members = -(-Path(source).stat().st_size // PIECE)
    return stream.stat().st_size - GZIP_FRAMING * members


def zlib_size(source):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    data = source.read_bytes()
    return len(compressor.compress(data) + compressor.flush())


def zopfli_size(source):
    output = subprocess.run(["zopfli", "--deflate", "-c", str(source)], check=True,
                            stdout=subprocess.PIPE).stdout
    return len(output)


def measure_one(source, scratch):
    benchlib.say("compressing", source.name, "three ways")
    return {
        "name": source.name,
        "input": source.stat().st_size,
        "packer": timed(lambda: packer_size(source, scratch)),
        "zlib": timed(lambda: zlib_size(source)),
        "zopfli": timed(lambda: zopfli_size(source)),
    }


def row(result):
    packer, _ = result["packer"]
    zlib9, _ = result["zlib"]
    zopfli, _ = result["zopfli"]
    times = "/".join(f"{result[k][1]:.2f}" for k in ("packer", "zlib", "zopfli"))
    return (f"| {result['name']} | {thousands(result['input'])} | {thousands(packer)} | "
            f"{thousands(zlib9)} | {thousands(zopfli)} | {packer / zlib9:.2%} | "
            f"{packer / zopfli - 1:+.2%} | {times} | "
            f"{result['packer'][1] / result['zopfli'][1]:.1%} |")


def total_of(results):
    total = {"name": "**corpus, all files**", "input": sum(r["input"] for r in results)}
    for key in ("packer", "zlib", "zopfli"):
        total[key] = (sum(r[key][0] for r in results), sum(r[key][1] for r in results))
    return total


def measure():
    sample = benchlib.windows_installer("i686", "sample").tree / "sample-application" / \
        "Tessaline.exe"
    benchlib.packer()
    with tempfile.TemporaryDirectory() as scratch:
        sample_result = measure_one(sample, scratch)
        corpus_results = [measure_one(path, scratch) for path in benchlib.corpus()]
    total = total_of(corpus_results)
    packer, zlib9, zopfli = total["packer"][0], total["zlib"][0], total["zopfli"][0]
    time_share = total["packer"][1] / total["zopfli"][1]
    met = {
        "of zlib": packer / zlib9 <= TARGET_OF_ZLIB,
        "over zopfli": packer / zopfli - 1 <= TARGET_OVER_ZOPFLI,
        "time": time_share < TARGET_TIME_OF_ZOPFLI,
    }
    lines = [
        "Raw deflate streams of the same inputs: the packer (`tessaline-pack`: libdeflate at "
        "level 12, then a check that the stream inflates back, then the stream written; `--stream-only`), "
        "zlib at level 9 (window 15, memory level 9) and zopfli (`zopfli --deflate`, its "
        "default 15 iterations). Times are wall seconds for one run each, on the same machine, "
        "one after the other. The corpus is the "
        f"{benchlib.CORPUS_FILES} largest DLLs of Debian's wine32 package, stripped with "
        "MinGW's strip.",
        "",
        "| input | bytes | packer | zlib -9 | zopfli | packer / zlib | packer vs zopfli | "
        "seconds packer/zlib/zopfli | packer's time / zopfli's |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
        row(sample_result),
        *[row(result) for result in corpus_results],
        row(total),
        "",
        f"Targets on the corpus: at most {TARGET_OF_ZLIB:.1%} of zlib -9: "
        f"**{packer / zlib9:.2%}**, {'met' if met['of zlib'] else 'missed'}; within "
        f"{TARGET_OVER_ZOPFLI:.1%} of zopfli: **{packer / zopfli - 1:+.2%}**, "
        f"{'met' if met['over zopfli'] else 'missed'}; under {TARGET_TIME_OF_ZOPFLI:.0%} of "
        f"zopfli's time: **{time_share:.1%}**, {'met' if met['time'] else 'missed'}.",
    ]
    headlines = [
        f"payload: {packer / zlib9:.1%} of zlib -9's size on the corpus, "
        f"{packer / zopfli - 1:+.2%} against zopfli, in {time_share:.1%} of zopfli's time",
    ]
    return benchlib.Section("Payload size", "\n".join(lines), headlines)


if __name__ == "__main__":
    print(measure().markdown)
