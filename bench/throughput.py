#!/usr/bin/env python3
"""Whole-run throughput of tervalen against the I/O floor, per source profile.

For each profile (see bench/make_source.cpp) it generates a deterministic
source (default 1 GiB), then alternates runs of tervalen and of a plain block
copy of the same bytes into two files (the floor), and reports the medians,
their ratio, the throughput and the peak resident memory.  Then it counts the
instructions per record of the tool under callgrind on a smaller source of
the same profile (skipped without valgrind).  The ratio and the instructions
are the figures to track: absolute times on a shared machine are not stable.

    bench/throughput.py [--profiles P,...] [--size BYTES] [--runs N]
                        [--sample BYTES] [--build DIR] [--dir DIR] [--tool PATH]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

PROFILES = ["output-form", "mixed", "messy", "long"]


def run(runner, argv, cwd):
    """Runs argv through the runner, returns (seconds, peak RSS in KiB, exit status)."""
    done = subprocess.run([runner] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    seconds, peak, status = done.stderr.split()[-3:]
    return float(seconds), int(peak), int(status)


def make_source(make, path, size, profile):
    """Writes the source and returns its record count."""
    with open(path, "wb") as out:
        done = subprocess.run([make, str(size), profile], stdout=out, stderr=subprocess.PIPE,
                              text=True, check=True)
    return int(done.stderr.split()[0])


def instructions_per_record(tool, make, work, size, profile):
    """Instructions the tool executes per record, all threads, under callgrind."""
    source = os.path.join(work, "sample.txt")
    records = make_source(make, source, size, profile)
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           tool, source, "sample"], cwd=work, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    for name in ("sample.txt", "samplePos.txt", "sampleNeg.txt"):
        os.unlink(os.path.join(work, name))
    collected = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
    return int(collected.group(1)) / records if collected else float("nan")


def measure(profile, args, tools, work):
    tool, floor, make, runner = tools
    source = os.path.join(work, "source.txt")
    records = make_source(make, source, args.size, profile)
    size = os.path.getsize(source)
    subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # page cache

    times = {"tervalen": [], "floor": []}
    peak = {"tervalen": 0, "floor": 0}
    for _ in range(args.runs):
        for name, argv in (("floor", [floor, source, "copy"]),
                           ("tervalen", [tool, source, "split"])):
            seconds, rss, status = run(runner, argv, work)
            if status != 0:
                sys.exit(f"{name} failed with status {status} on profile {profile}")
            times[name].append(seconds)
            peak[name] = max(peak[name], rss)
            for suffix in ("Pos.txt", "Neg.txt"):  # keep the page cache for the source
                os.unlink(os.path.join(work, ("copy" if name == "floor" else "split") + suffix))
    os.unlink(source)

    instructions = float("nan")
    if args.sample > 0 and shutil.which("valgrind"):
        instructions = instructions_per_record(tool, make, work, args.sample, profile)
    mib = size / (1 << 20)
    tool_median = statistics.median(times["tervalen"])
    floor_median = statistics.median(times["floor"])
    return {
        "profile": profile, "mib": mib, "records": records,
        "floor": floor_median, "tool": tool_median, "ratio": tool_median / floor_median,
        "floor_mibs": mib / floor_median, "tool_mibs": mib / tool_median,
        "peak": peak["tervalen"] / 1024, "instructions": instructions,
        "runs": " ".join(f"{t:.2f}/{f:.2f}" for t, f in zip(times["tervalen"], times["floor"])),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", default=",".join(PROFILES),
                        help="comma-separated profiles (default: all)")
    parser.add_argument("--size", type=int, default=1 << 30, help="source size in bytes")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command")
    parser.add_argument("--sample", type=int, default=16 << 20,
                        help="source size for the instruction count (0: skip it)")
    parser.add_argument("--build", default=os.path.join(root, "build", "bench"),
                        help="build directory of the bench preset")
    parser.add_argument("--dir", default=None, help="directory for the sources and outputs")
    parser.add_argument("--tool", default=None,
                        help="tervalen binary to measure (default: the bench build's), "
                             "e.g. an older build to compare with")
    args = parser.parse_args()
    profiles = args.profiles.split(",")
    for p in profiles:
        if p not in PROFILES:
            sys.exit(f"unknown profile {p}; known: {', '.join(PROFILES)}")

    subprocess.run(["cmake", "--preset", "bench"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j2"], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)
    tools = (args.tool or os.path.join(args.build, "tervalen"),
             os.path.join(args.build, "bench", "copy_floor"),
             os.path.join(args.build, "bench", "make_source"),
             os.path.join(args.build, "bench", "run_measured"))

    print(f"{args.runs} runs of each command per profile; times are medians; "
          f"instructions from a {args.sample >> 20} MiB source of the same profile")
    print(f"{'profile':12} {'MiB':>5} {'floor s':>8} {'tool s':>7} {'ratio':>6} "
          f"{'floor MiB/s':>11} {'tool MiB/s':>10} {'peak MiB':>8} {'instr/record':>12}")
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tervalen-bench-") as work:
        for profile in profiles:
            r = measure(profile, args, tools, work)
            print(f"{r['profile']:12} {r['mib']:5.0f} {r['floor']:8.2f} {r['tool']:7.2f} "
                  f"{r['ratio']:6.2f} {r['floor_mibs']:11.0f} {r['tool_mibs']:10.0f} "
                  f"{r['peak']:8.1f} {r['instructions']:12.0f}", flush=True)
            print(f"{'':12} runs tool/floor s: {r['runs']}", flush=True)


if __name__ == "__main__":
    main()
