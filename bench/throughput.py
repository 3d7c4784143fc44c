#!/usr/bin/env python3
"""Whole-run throughput of tervalen against the I/O floor, side by side.

Generates a deterministic source of typical records (default 1 GiB), then
alternates runs of tervalen and of a plain block copy of the same bytes into
two files, and prints the medians, their ratio, the throughput and the peak
resident memory.  The ratio is the figure to track: absolute times on a shared
machine are not stable.

    bench/throughput.py [--size BYTES] [--runs N] [--build DIR] [--dir DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(runner, argv, cwd):
    """Runs argv through the runner, returns (seconds, peak RSS in KiB, exit status)."""
    done = subprocess.run([runner] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    seconds, peak, status = done.stderr.split()[-3:]
    return float(seconds), int(peak), int(status)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1 << 30, help="source size in bytes")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command")
    parser.add_argument("--build", default=os.path.join(root, "build", "bench"),
                        help="build directory of the bench preset")
    parser.add_argument("--dir", default=None, help="directory for the source and outputs")
    args = parser.parse_args()

    subprocess.run(["cmake", "--preset", "bench"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j"], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)
    tool = os.path.join(args.build, "tervalen")
    floor = os.path.join(args.build, "bench", "copy_floor")
    make_source = os.path.join(args.build, "bench", "make_source")
    runner = os.path.join(args.build, "bench", "run_measured")

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tervalen-bench-") as work:
        source = os.path.join(work, "source.txt")
        with open(source, "wb") as out:
            subprocess.run([make_source, str(args.size)], stdout=out, check=True,
                           stderr=subprocess.DEVNULL)
        size = os.path.getsize(source)
        subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # page cache

        times = {"tervalen": [], "floor": []}
        peak = {"tervalen": 0, "floor": 0}
        for _ in range(args.runs):
            for name, argv in (("floor", [floor, source, "copy"]),
                               ("tervalen", [tool, source, "split"])):
                seconds, rss, status = run(runner, argv, work)
                if status != 0:
                    sys.exit(f"{name} failed with status {status}")
                times[name].append(seconds)
                peak[name] = max(peak[name], rss)
                for suffix in ("Pos.txt", "Neg.txt"):  # keep the page cache for the source
                    os.unlink(os.path.join(work, ("copy" if name == "floor" else "split") + suffix))

    mib = size / (1 << 20)
    tool_median = statistics.median(times["tervalen"])
    floor_median = statistics.median(times["floor"])
    print(f"source: {mib:.0f} MiB, {args.runs} runs each")
    for name, median in (("floor", floor_median), ("tervalen", tool_median)):
        runs = " ".join(f"{t:.2f}" for t in times[name])
        print(f"{name:9} median {median:6.2f} s  {mib / median:7.0f} MiB/s  "
              f"peak {peak[name] / 1024:5.1f} MiB  runs: {runs}")
    print(f"ratio tervalen / floor: {tool_median / floor_median:.2f}")


if __name__ == "__main__":
    main()
