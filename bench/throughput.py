#!/usr/bin/env python3
"""Whole-run throughput of tervalen against the I/O floor, per source profile.

For each profile (see generators/make_source.cpp) it generates a deterministic
source (default 1 GiB) and runs, in turn and RUNS times over, a plain block
copy of the same bytes into two files (the floor), the same copy with one
thread reading 1 MiB blocks into a ring and another writing them (the
pipelined floor: the tool also reads and writes on threads of their own),
tervalen on all cores, and the same tervalen pinned to one core (taskset -c
0).  It reports medians:
  wall/floor   the tool's wall time against the floor's;
  wall/pipe    the tool's wall time against the pipelined floor's, the
               median of the pairs of runs;
  all/one      all cores against one core, the median of the pairs of runs;
  sys/floor    the tool's system time against the floor's;
  peak MiB     the tool's peak resident memory;
  instr/rec    instructions a record, all threads, under callgrind on a
               smaller source of the same profile (skipped without valgrind).
Then, to explain the all/one figure: each thread's busy time (user + system)
on one all-cores run, against the run's wall time, the rest being time it
waited; and under strace (skipped without it), the futex calls per chunk and
the bytes per write on the smaller source.  Outputs go to /dev/shm when there
is one, so that the figures are the tool's CPU cost, not the disk's.
Absolute times on a shared machine are not stable: track the ratios.

Last, the chart: MiB/s per profile of both block copies, of the tool under each
record kernel this processor runs (TERVALEN_KERNEL), and of a plain awk
script doing the split (bench/awk_split.awk, on a source of at most
--awk-size bytes: it is slow), each the median of RUNS runs.  Its data goes
to a tab-separated file beside the chart, and the chart, an SVG, is drawn by
gnuplot (bench/throughput.gp) when it is installed.

    bench/throughput.py [--profiles P,...] [--size BYTES] [--runs N]
                        [--sample BYTES] [--build DIR] [--dir DIR] [--tool PATH]
                        [--chart SVG] [--awk-size BYTES]
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROFILES = ["output-form", "mixed", "messy", "long"]


def run(runner, argv, cwd, env=None):
    """Runs argv through the runner, with env's variables added to the
    environment: (wall s, user s, system s, peak KiB)."""
    done = subprocess.run([runner] + argv, cwd=cwd, env=dict(os.environ, **(env or {})),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          check=True)
    wall, user, system, peak, status = done.stderr.split()[-5:]
    if int(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return float(wall), float(user), float(system), int(peak)


def make_source(make, path, size, profile):
    """Writes the source and returns its record count."""
    with open(path, "wb") as out:
        done = subprocess.run([make, str(size), profile], stdout=out, stderr=subprocess.PIPE,
                              text=True, check=True)
    return int(done.stderr.split()[0])


def remove_outputs(work, prefix):
    for suffix in ("Pos.txt", "Neg.txt"):
        os.unlink(os.path.join(work, prefix + suffix))


def instructions_per_record(tool, source, records, work):
    """Instructions the tool executes per record, all threads, under callgrind."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           tool, source, "sample"], cwd=work, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    remove_outputs(work, "sample")
    collected = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
    return int(collected.group(1)) / records if collected else float("nan")


def system_calls(tool, source, work):
    """(futex calls per chunk, bytes per write) of one run under strace -f.
    The chunks are counted as the tool reads them: each is filled by one read
    of the source (a regular file gives all it is asked for), and one more
    read finds the end."""
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-y", "-o", log, "-e", "trace=futex,write,read", tool, source,
                    "st"], cwd=work, stdout=subprocess.DEVNULL, check=True)
    written = sum(os.path.getsize(os.path.join(work, "st" + s)) for s in ("Pos.txt", "Neg.txt"))
    remove_outputs(work, "st")
    with open(log) as traced:
        calls = traced.read()
    os.unlink(log)
    # Each call's first line; one that another thread interrupted goes on in
    # a line of its own, "<... futex resumed>".
    source_reads = len(re.findall(r"\bread\(\d+<" + re.escape(os.path.realpath(source)) + ">",
                                  calls))
    if source_reads < 2:
        sys.exit(f"strace saw {source_reads} reads of {source}: no chunk to count")
    chunks = source_reads - 1
    writes = len(re.findall(r"\bwrite\(", calls))
    return len(re.findall(r"\bfutex\(", calls)) / chunks, written / max(1, writes)


def thread_times(tool, source, work):
    """One run's wall time and, per thread in start order, its seconds on a
    core, waiting for a core (other processes count here) and blocked (for
    the source, the outputs, or another thread of the run), from /proc."""
    seen = {}
    start = time.monotonic()
    child = subprocess.Popen([tool, source, "threads"], cwd=work, stdout=subprocess.DEVNULL)
    tasks = f"/proc/{child.pid}/task"
    while child.poll() is None:
        now = time.monotonic()
        try:
            for tid in os.listdir(tasks):
                with open(f"{tasks}/{tid}/schedstat") as stat:
                    running, queued = (int(n) / 1e9 for n in stat.read().split()[:2])
                first = seen.get(int(tid), (now, 0, 0, 0))[0]
                seen[int(tid)] = (first, now, running, queued)
        except OSError:
            pass  # a thread, or the process, ended while it was read
        time.sleep(0.002)
    wall = time.monotonic() - start
    remove_outputs(work, "threads")
    threads = []
    for tid in sorted(seen):
        first, last, running, queued = seen[tid]
        threads.append((running, queued, max(0.0, last - first - running - queued)))
    return wall, threads

def kernels_run(command, architecture):
    """The record kernels of the list (src/lines/record_kernels.txt) for the
    architecture, x86-64 or aarch64, that the program started by `command`
    runs here: those it accepts in TERVALEN_KERNEL, in the list's order."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    listed = subprocess.run([os.path.join(root, "tools", "kernel-list.sh"), "kernels",
                             architecture], stdout=subprocess.PIPE, text=True, check=True)
    runs = []
    for name in listed.stdout.split():
        tried = subprocess.run(command + ["--version"], env=dict(os.environ, TERVALEN_KERNEL=name),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if tried.returncode == 0:
            runs.append(name)
    if not runs:
        sys.exit(f"{' '.join(command)} runs none of the {architecture} kernels {listed.stdout.split()}")
    return runs


def chart_rates(profile, args, tools, work, source, floor_seconds, pipe_seconds):
    """The chart's bars for one profile, in MiB/s: both block copies (their
    medians from the table's runs), the tool under each kernel and the awk
    script."""
    tool, _, make, runner = tools
    mib = os.path.getsize(source) / (1 << 20)
    rates = {"block copy": mib / floor_seconds, "pipelined copy": mib / pipe_seconds}
    for kernel in args.kernels:
        walls = []
        for _ in range(args.runs):
            walls.append(run(runner, [tool, source, "kernel"], work,
                             {"TERVALEN_KERNEL": kernel})[0])
            remove_outputs(work, "kernel")
        rates[f"tervalen {kernel}"] = mib / statistics.median(walls)

    awk_source = os.path.join(work, "awk.txt")
    make_source(make, awk_source, min(args.size, args.awk_size), profile)
    subprocess.run(["cat", awk_source], stdout=subprocess.DEVNULL, check=True)  # page cache
    walls = []
    for _ in range(args.runs):
        walls.append(run(runner, ["awk", "-v", "prefix=awk", "-f", args.awk_script, awk_source],
                         work, {"LC_ALL": "C"})[0])
        remove_outputs(work, "awk")
    rates["awk script"] = os.path.getsize(awk_source) / (1 << 20) / statistics.median(walls)
    os.unlink(awk_source)
    return rates


def machine():
    """The processor's model and the cores the runs had, as lscpu tells them."""
    model = platform.machine()
    try:
        described = subprocess.run(["lscpu"], stdout=subprocess.PIPE, text=True, check=True)
        found = re.search(r"^Model name:\s*(.+)$", described.stdout, re.M)
        model = found.group(1).strip() if found else model
    except (OSError, subprocess.CalledProcessError):
        pass
    return f"{model}, {os.cpu_count()} cores"


def write_chart(results, args):
    """The chart's data as a tab-separated table beside the SVG, then the SVG
    itself, drawn by gnuplot when it is installed."""
    data = os.path.splitext(args.chart)[0] + ".tsv"
    os.makedirs(os.path.dirname(os.path.abspath(data)), exist_ok=True)
    bars = list(results[0]["rates"])
    with open(data, "w") as out:
        out.write("\t".join(["profile"] + bars) + "\n")
        for r in results:
            out.write("\t".join([r["profile"]] + [f"{r['rates'][b]:.1f}" for b in bars]) + "\n")
    print(f"chart data: {data}")
    if not shutil.which("gnuplot"):
        print("gnuplot not found (apt-get install -y gnuplot): no chart drawn")
        return
    heading = (f"{machine()}; sources of {args.size >> 20} MiB "
               f"(awk: {min(args.size, args.awk_size) >> 20} MiB), median of {args.runs} runs")
    quoted = "'" + heading.replace("'", "''") + "'"
    subprocess.run(["gnuplot", "-e", f"data='{data}'; out='{args.chart}'; heading={quoted}; "
                    f"bars={len(bars)}", os.path.join(os.path.dirname(__file__), "throughput.gp")],
                   check=True)
    print(f"chart: {args.chart} ({heading})")


def measure(profile, args, tools, work):
    tool, floor, make, runner = tools
    source = os.path.join(work, "source.txt")
    records = make_source(make, source, args.size, profile)
    size = os.path.getsize(source)
    subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # page cache

    commands = {"floor": [floor, source, "copy"], "pipe": [floor, "--pipelined", source, "pipe"],
                "all": [tool, source, "all"], "one": ["taskset", "-c", "0", tool, source, "one"]}
    took = {name: [] for name in commands}
    peak = 0
    for _ in range(args.runs):
        for name, argv in commands.items():
            took[name].append(run(runner, argv, work))
            remove_outputs(work, argv[-1])
        peak = max(peak, took["all"][-1][3])

    def median(name, field):
        return statistics.median(t[field] for t in took[name])

    def paired(name, against):
        return statistics.median(a[0] / b[0] for a, b in zip(took[name], took[against]))

    result = {
        "profile": profile, "mib": size / (1 << 20), "floor": median("floor", 0),
        "pipe": median("pipe", 0), "all": median("all", 0), "one": median("one", 0),
        "all_one": paired("all", "one"), "wall_pipe": paired("all", "pipe"),
        "sys": median("all", 2), "floor_sys": median("floor", 2), "peak": peak / 1024,
        "instructions": float("nan"), "futex": float("nan"), "write": float("nan"),
    }
    result["wall_floor"] = result["all"] / result["floor"]
    result["sys_floor"] = result["sys"] / max(result["floor_sys"], 1e-3)
    result["runs"] = " ".join(f"{a[0]:.2f}/{o[0]:.2f}/{f[0]:.2f}/{q[0]:.2f}" for a, o, f, q in
                              zip(took["all"], took["one"], took["floor"], took["pipe"]))
    result["wall"], result["threads"] = thread_times(tool, source, work)
    if args.chart:
        result["rates"] = chart_rates(profile, args, tools, work, source, result["floor"],
                                      result["pipe"])
    os.unlink(source)

    if args.sample > 0:
        sample = os.path.join(work, "sample.txt")
        sample_records = make_source(make, sample, args.sample, profile)
        if shutil.which("valgrind"):
            result["instructions"] = instructions_per_record(tool, sample, sample_records, work)
        if shutil.which("strace"):
            result["futex"], result["write"] = system_calls(tool, sample, work)
        os.unlink(sample)
    return result


def report(r):
    print(f"{r['profile']:12} {r['mib']:5.0f} {r['floor']:7.2f} {r['pipe']:6.2f} {r['all']:6.2f} "
          f"{r['one']:6.2f} {r['wall_floor']:10.2f} {r['wall_pipe']:9.2f} {r['all_one']:7.2f} "
          f"{r['floor_sys']:7.2f} {r['sys']:6.2f} {r['sys_floor']:9.2f} {r['peak']:8.1f} "
          f"{r['instructions']:9.0f}", flush=True)
    threads = ", ".join("/".join(f"{t:.2f}" for t in times) for times in r["threads"])
    print(f"{'':12} runs all/one/floor/pipe s: {r['runs']}")
    print(f"{'':12} one run of {r['wall']:.2f} s, each thread's s on a core/waiting for one/"
          f"blocked (reader, writer, workers): {threads}")
    print(f"{'':12} futex calls per chunk {r['futex']:.1f}; KiB per write {r['write'] / 1024:.0f}",
          flush=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", default=",".join(PROFILES),
                        help="comma-separated profiles (default: all)")
    parser.add_argument("--size", type=int, default=1 << 30, help="source size in bytes")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command")
    parser.add_argument("--sample", type=int, default=16 << 20,
                        help="source size for the instruction and system call counts (0: skip)")
    parser.add_argument("--build", default=os.path.join(root, "build", "bench"),
                        help="build directory of the bench preset")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="directory for the sources and outputs (default: /dev/shm)")
    parser.add_argument("--tool", default=None,
                        help="tervalen binary to measure (default: the bench build's), "
                             "e.g. an older build to compare with")
    parser.add_argument("--chart", default=os.path.join(root, "build", "bench", "throughput.svg"),
                        help="the chart to write, its data beside it as .tsv ('': no chart)")
    parser.add_argument("--awk-size", type=int, default=256 << 20,
                        help="largest source for the awk script")
    args = parser.parse_args()
    args.awk_script = os.path.join(here, "awk_split.awk")
    profiles = args.profiles.split(",")
    for p in profiles:
        if p not in PROFILES:
            sys.exit(f"unknown profile {p}; known: {', '.join(PROFILES)}")

    subprocess.run(["cmake", "--preset", "bench"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j2"], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)
    tools = (args.tool or os.path.join(args.build, "tervalen"),
             os.path.join(args.build, "bench", "copy_floor"),
             os.path.join(args.build, "generators", "make_source"),
             os.path.join(args.build, "bench", "run_measured"))

    print(f"{args.runs} runs of each command per profile, in turn; times are medians, in s; "
          f"instructions and system calls from a {args.sample >> 20} MiB source of the profile")
    print(f"{'profile':12} {'MiB':>5} {'floor':>7} {'pipe':>6} {'all':>6} {'one':>6} "
          f"{'wall/floor':>10} {'wall/pipe':>9} {'all/one':>7} {'flr sys':>7} {'sys':>6} "
          f"{'sys/floor':>9} {'peak MiB':>8} {'instr/rec':>9}")
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tervalen-bench-") as work:
        args.kernels = kernels_run([tools[0]], "x86-64") if args.chart else []
        results = []
        for profile in profiles:
            results.append(measure(profile, args, tools, work))
            report(results[-1])
    if args.chart:
        write_chart(results, args)


if __name__ == "__main__":
    main()
