#!/usr/bin/env python3
"""Instructions a record, per source profile and per record kernel, for the
x86-64 program and, when the aarch64 cross compiler and qemu-user are
installed, for the aarch64 program.

x86-64: callgrind on a source of the profile (default 16 MiB), all
instructions of all threads divided by the records, once per kernel this
processor runs (TERVALEN_KERNEL).

aarch64: the program under `qemu-aarch64 -singlestep -d exec,nochain`, which
logs one line per guest instruction executed, once per kernel of the ARM
build.  A run's count holds the program's start and end, so the count is
taken for the first LARGE and the first SMALL records of the profile's
source and their difference divided by LARGE - SMALL.  An emulated time says
nothing of ARM hardware: only instructions are counted.

    bench/instruction_counts.py [--profiles P,...] [--sample BYTES]
                                [--small N] [--large N] [--dir DIR]
                                [--tool PATH] [--arm-tool PATH]
                                [--x86-kernels K,...] [--arm-kernels K,...]

The kernels are those of the kernel list (src/record_kernels.txt) that
each program runs where it is measured, under valgrind or qemu; an older
build without TERVALEN_KERNEL is measured with its kernels given.
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

from throughput import PROFILES, instructions_per_record, kernels_run, make_source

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


def guest_instructions(arm_tool, source, work):
    """Guest instructions of one run of the ARM program under qemu: the
    lines of its exec log, read through a pipe rather than stored."""
    read_end, write_end = os.pipe()
    child = subprocess.Popen(
        ["qemu-aarch64", "-L", ARM_SYSROOT, "-singlestep", "-d", "exec,nochain",
         "-D", f"/dev/fd/{write_end}", arm_tool, source, "arm"],
        cwd=work, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(write_end)
    marker = b"Trace "
    count = 0
    tail = b""
    with os.fdopen(read_end, "rb") as log:
        while chunk := log.read(1 << 20):
            data = tail + chunk
            count += data.count(marker)
            # Too short to hold a whole marker: none is counted twice.
            tail = data[-(len(marker) - 1):]
    _, error = child.communicate()
    if child.returncode != 0:
        sys.exit(f"the ARM program failed under qemu on {source}: {error.decode()}")
    for suffix in ("Pos.txt", "Neg.txt"):
        os.unlink(os.path.join(work, "arm" + suffix))
    if count == 0:
        sys.exit("qemu logged no instruction: is -d exec,nochain supported?")
    return count


def arm_counts(arm_tool, make, profile, args, work):
    """Instructions a record of each ARM kernel on the profile."""
    sources = {}
    for n in (args.small, args.large):
        sources[n] = os.path.join(work, f"arm-{n}.txt")
        first_records(make, sources[n], profile, n)
    counts = {}
    for kernel in args.arm_kernels:
        with kernel_variable(kernel):
            small = guest_instructions(arm_tool, sources[args.small], work)
            large = guest_instructions(arm_tool, sources[args.large], work)
        counts[kernel] = (large - small) / (args.large - args.small)
    for path in sources.values():
        os.unlink(path)
    return counts


def x86_counts(tool, make, profile, args, work):
    """Instructions a record of each x86 kernel this processor runs."""
    sample = os.path.join(work, "sample.txt")
    records = make_source(make, sample, args.sample, profile)
    counts = {}
    for kernel in args.x86_kernels:
        with kernel_variable(kernel):
            counts[kernel] = instructions_per_record(tool, sample, records, work)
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
        # Those the program runs under valgrind, whose processor may lack
        # some of this one's features (AVX-512).
        args.x86_kernels = kernels_run(["valgrind", "-q", "--tool=none", tool], "x86-64")

    arm_tool = args.arm_tool
    if not (shutil.which("aarch64-linux-gnu-g++") and shutil.which("qemu-aarch64")):
        print("aarch64 counts skipped: aarch64-linux-gnu-g++ or qemu-aarch64 is not installed")
        arm_tool = None
        args.arm_kernels = []
    else:
        if not arm_tool:
            build(root, "bench-arm64", "tervalen")
            arm_tool = os.path.join(root, "build", "bench-arm64", "tervalen")
        args.arm_kernels = (args.arm_kernels.split(",") if args.arm_kernels else
                            kernels_run(["qemu-aarch64", "-L", ARM_SYSROOT, arm_tool], "aarch64"))

    columns = [f"x86 {k}" for k in args.x86_kernels] + [f"arm {k}" for k in args.arm_kernels]
    print(f"instructions a record by kernel: x86-64 under callgrind on {args.sample >> 20} MiB, "
          f"all instructions / records; aarch64 under qemu, "
          f"(count for {args.large} records - count for {args.small}) / {args.large - args.small}")
    print(f"{'profile':12}" + "".join(f" {c:>13}" for c in columns), flush=True)
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tervalen-counts-") as work:
        for profile in profiles:
            counts = {}
            if args.x86_kernels:
                counts.update({f"x86 {k}": v
                               for k, v in x86_counts(tool, make, profile, args, work).items()})
            if arm_tool:
                counts.update({f"arm {k}": v for k, v in
                               arm_counts(arm_tool, make, profile, args, work).items()})
            print(f"{profile:12}" + "".join(f" {counts[c]:13.0f}" for c in columns), flush=True)


if __name__ == "__main__":
    main()
