#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset "fuzz", clang) and runs each one
# for SECONDS (default 60), starting from its seed corpus in fuzz/corpus.
# Every target checks each input with every record kernel this processor
# runs.
#
#     fuzz/run.sh [SECONDS]
#
# The targets run side by side, as many at a time as there are cores.
# Inputs the fuzzer generates go to a temporary working corpus that is
# removed afterwards; the seeds in the repository are never written.  An
# input that breaks an invariant or trips a sanitizer is kept in
# $FUZZ_ARTIFACTS (default: the build directory's artifacts/), shown as a
# hex dump, and the script exits non-zero once every target has run.
# FUZZ_BUILD_DIR builds somewhere other than the preset's build/fuzz.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
artifacts=${FUZZ_ARTIFACTS:-$build/artifacts}

cd "$root"
cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$(nproc)" --target fuzz_split fuzz_number fuzz_placed_line
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/tervalen-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

# target, longest input, extra libFuzzer options
targets=(
    "fuzz_split 8192"
    "fuzz_number 18 -use_value_profile=1"
    "fuzz_placed_line 80 -use_value_profile=1"
)

# One target's run, its output to $work/TARGET.log and its exit status to
# $work/TARGET.status.
fuzz_target() {
    local target=$1 max_len=$2 extra=$3 corpus=$work/$1 status=0
    mkdir -p "$corpus"
    cp -r "$root/fuzz/corpus/$target/." "$corpus/"
    touch "$work/$target.start"
    # shellcheck disable=SC2086 # $extra holds separate options
    "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" $extra >"$work/$target.log" 2>&1 || status=$?
    echo "$status" >"$work/$target.status"
}

# As many targets at a time as there are cores, each on a core of its own
# for its SECONDS; their outputs are shown one after the other.
parallel=$(nproc)
for entry in "${targets[@]}"; do
    read -r target max_len extra <<<"$entry"
    while [ "$(jobs -pr | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    echo "=== $target: ${seconds}s"
    fuzz_target "$target" "$max_len" "$extra" &
done
wait

failed=()
for entry in "${targets[@]}"; do
    read -r target _ <<<"$entry"
    echo "=== $target"
    cat "$work/$target.log"
    status=$(cat "$work/$target.status" 2>/dev/null || echo "none: the run did not end")
    if [ "$status" != 0 ]; then
        failed+=("$target")
        echo "=== $target FAILED (exit status $status); kept inputs:"
        # Only what this run found, not inputs kept from earlier runs.
        find "$artifacts" -maxdepth 1 -name "$target-*" -newer "$work/$target.start" -print | while read -r found; do
            echo "--- $found (reproduce: $build/fuzz/$target $found)"
            od -A d -t x1z -v "$found" | head -n 64
        done
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzzing passed: every target ran ${seconds}s without a failure"
