#!/usr/bin/env python3
"""Instructions and mispredicted branches a record, per source profile and
per record kernel, for the x86-64 program and, when the aarch64 cross
compiler and qemu-user are installed, for the aarch64 program.

x86-64: callgrind with its branch predictor simulation (--branch-sim=yes)
on a source of the profile (default 16 MiB), all instructions and all
mispredicted conditional and indirect branches of all threads divided by
the records, once per kernel this processor runs (TERVALEN_KERNEL) and
valgrind can run (it has no AVX-512).

aarch64: the program under `qemu-aarch64 -singlestep -d in_asm,exec,nochain`,
which logs one line per guest instruction executed and the disassembly of
each instruction the first time it runs, once per kernel of the ARM build.
bench/branch_trace.cpp counts the instructions and runs the same branch
predictor model as callgrind's over them.  A run's count holds the
program's start and end, so the count is taken for the first LARGE and the
first SMALL records of the profile's source and their difference divided by
LARGE - SMALL.  An emulated time says nothing of ARM hardware: only
instructions and simulated mispredictions are counted.

    bench/instruction_counts.py [--profiles P,...] [--sample BYTES]
                                [--small N] [--large N] [--dir DIR]
                                [--tool PATH] [--arm-tool PATH]
                                [--x86-kernels K,...] [--arm-kernels K,...]

The kernels are those of the kernel list (src/lines/record_kernels.txt) that
each program runs where it is measured, under valgrind or qemu; an older
build without TERVALEN_KERNEL is measured with its kernels given.
"""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

from throughput import PROFILES, kernels_run, make_source, remove_outputs

ARM_SYSROOT = "/usr/aarch64-linux-gnu"
# The longest record a profile writes, CR LF included (generators/make_source.cpp).
MAX_RECORD_BYTES = 56 + 1900 + 2


@contextlib.contextmanager
def kernel_variable(kernel):
    """TERVALEN_KERNEL set to `kernel` for every program started in the scope."""
    saved = os.environ.get("TERVALEN_KERNEL")
    os.environ["TERVALEN_KERNEL"] = kernel
    try:
        yield
    finally:
        if saved is None:
            del os.environ["TERVALEN_KERNEL"]
        else:
            os.environ["TERVALEN_KERNEL"] = saved


def first_records(make, path, profile, count):
    """Writes the first `count` records of the profile's source (one record a
    line in every profile) to path."""
    whole = path + ".whole"
    made = make_source(make, whole, count * MAX_RECORD_BYTES, profile)
    if made < count:
        sys.exit(f"make_source gave {made} {profile} records, fewer than {count}")
    with open(whole, "rb") as source, open(path, "wb") as out:
        for _ in range(count):
            out.write(source.readline())
    os.unlink(whole)


def guest_counts(arm_tool, branch_trace, source, work):
    """(instructions, mispredicted branches) of one run of the ARM program
    under qemu, from its log, read by branch_trace through a pipe rather
    than stored."""
    read_end, write_end = os.pipe()
    child = subprocess.Popen(
        ["qemu-aarch64", "-L", ARM_SYSROOT, "-singlestep", "-d", "in_asm,exec,nochain",
         "-D", f"/dev/fd/{write_end}", arm_tool, source, "arm"],
        cwd=work, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as log:
        counted = subprocess.run([branch_trace], stdin=log, stdout=subprocess.PIPE, text=True)
    _, error = child.communicate()
    if child.returncode != 0:
        sys.exit(f"the ARM program failed under qemu on {source}: {error.decode()}")
    if counted.returncode != 0:
        sys.exit(f"branch_trace could not read the qemu log of {source}")
    remove_outputs(work, "arm")
    instructions, _, conditional_missed, _, indirect_missed = map(int, counted.stdout.split())
    return instructions, conditional_missed + indirect_missed


def arm_counts(arm_tool, branch_trace, make, profile, args, work):
    """(Instructions, mispredicted branches) a record of each ARM kernel on
    the profile."""
    sources = {}
    for n in (args.small, args.large):
        sources[n] = os.path.join(work, f"arm-{n}.txt")
        first_records(make, sources[n], profile, n)
    counts = {}
    for kernel in args.arm_kernels:
        with kernel_variable(kernel):
            small = guest_counts(arm_tool, branch_trace, sources[args.small], work)
            large = guest_counts(arm_tool, branch_trace, sources[args.large], work)
        counts[kernel] = tuple((l - s) / (args.large - args.small) for l, s in zip(large, small))
    for path in sources.values():
        os.unlink(path)
    return counts


def x86_run_counts(tool, source, records, work):
    """(Instructions, mispredicted branches) a record of one run under
    callgrind, all threads."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--branch-sim=yes",
                           "--callgrind-out-file=/dev/null", tool, source, "sample"], cwd=work,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    remove_outputs(work, "sample")
    # Collected : Ir Bc Bcm Bi Bim
    collected = re.search(r"Collected\s*:\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", done.stderr)
    if not collected:
        sys.exit(f"callgrind gave no counts for {source}: {done.stderr[-500:]}")
    instructions, _, conditional_missed, _, indirect_missed = map(int, collected.groups())
    return instructions / records, (conditional_missed + indirect_missed) / records


def x86_counts(tool, make, profile, args, work):
    """(Instructions, mispredicted branches) a record of each x86 kernel."""
    sample = os.path.join(work, "sample.txt")
    records = make_source(make, sample, args.sample, profile)
    counts = {}
    for kernel in args.x86_kernels:
        with kernel_variable(kernel):
            counts[kernel] = x86_run_counts(tool, sample, records, work)
    os.unlink(sample)
    return counts


def build(root, preset, target):
    subprocess.run(["cmake", "--preset", preset], cwd=root, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, "-j2", "--target", target], cwd=root,
                   check=True, stdout=subprocess.DEVNULL)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", default=",".join(PROFILES),
                        help="comma-separated profiles (default: all)")
    parser.add_argument("--sample", type=int, default=16 << 20,
                        help="source size in bytes for the x86 counts")
    parser.add_argument("--small", type=int, default=2000, help="records of the smaller ARM source")
    parser.add_argument("--large", type=int, default=4000, help="records of the larger ARM source")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="directory for the sources and outputs (default: /dev/shm)")
    parser.add_argument("--tool", default=None,
                        help="x86-64 tervalen to measure (default: the bench build's)")
    parser.add_argument("--arm-tool", default=None,
                        help="aarch64 tervalen to measure (default: the bench-arm64 build's)")
    parser.add_argument("--x86-kernels", default=None,
                        help="comma-separated x86 kernels (default: those the tool runs)")
    parser.add_argument("--arm-kernels", default=None,
                        help="comma-separated ARM kernels (default: those the ARM tool runs)")
    args = parser.parse_args()
    profiles = args.profiles.split(",")
    for p in profiles:
        if p not in PROFILES:
            sys.exit(f"unknown profile {p}; known: {', '.join(PROFILES)}")
    if args.large <= args.small:
        sys.exit("--large must be above --small")

    build(root, "bench", "tervalen")
    build(root, "bench", "make_source")
    tool = args.tool or os.path.join(root, "build", "bench", "tervalen")
    make = os.path.join(root, "build", "bench", "generators", "make_source")
    if not shutil.which("valgrind"):
        print("x86-64 counts skipped: valgrind is not installed")
        args.x86_kernels = []
    elif args.x86_kernels:
        args.x86_kernels = args.x86_kernels.split(",")
    else:
        # Under valgrind the processor seems to lack what valgrind cannot
        # run (AVX-512): those kernels are named and left out.
        runs = kernels_run([tool], "x86-64")
        args.x86_kernels = kernels_run(["valgrind", "-q", "--tool=none", tool], "x86-64")
        for kernel in runs:
            if kernel not in args.x86_kernels:
                print(f"x86 {kernel}: not counted, valgrind does not run its instructions")

    arm_tool = args.arm_tool
    if not (shutil.which("aarch64-linux-gnu-g++") and shutil.which("qemu-aarch64")):
        print("aarch64 counts skipped: aarch64-linux-gnu-g++ or qemu-aarch64 is not installed")
        arm_tool = None
        args.arm_kernels = []
    else:
        build(root, "bench", "branch_trace")
        branch_trace = os.path.join(root, "build", "bench", "bench", "branch_trace")
        if not arm_tool:
            build(root, "bench-arm64", "tervalen")
            arm_tool = os.path.join(root, "build", "bench-arm64", "tervalen")
        args.arm_kernels = (args.arm_kernels.split(",") if args.arm_kernels else
                            kernels_run(["qemu-aarch64", "-L", ARM_SYSROOT, arm_tool], "aarch64"))

    columns = [f"x86 {k}" for k in args.x86_kernels] + [f"arm {k}" for k in args.arm_kernels]
    print(f"instructions / mispredicted branches a record by kernel: x86-64 under callgrind "
          f"on {args.sample >> 20} MiB, all instructions / records; aarch64 under qemu, "
          f"(count for {args.large} records - count for {args.small}) / {args.large - args.small}"
          f"; branches by callgrind's predictor model on both")
    print(f"{'profile':12}" + "".join(f" {c:>17}" for c in columns), flush=True)
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tervalen-counts-") as work:
        for profile in profiles:
            counts = {}
            if args.x86_kernels:
                counts.update({f"x86 {k}": v
                               for k, v in x86_counts(tool, make, profile, args, work).items()})
            if arm_tool:
                counts.update({f"arm {k}": v for k, v in arm_counts(
                    arm_tool, branch_trace, make, profile, args, work).items()})
            print(f"{profile:12}" + "".join(
                f" {f'{counts[c][0]:.2f} / {counts[c][1]:.2f}':>17}" for c in columns), flush=True)


if __name__ == "__main__":
    main()
