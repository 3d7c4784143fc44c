#!/usr/bin/env bash
# Where tervalen-parallel's time goes, against one tervalen run, on one
# source: by default 1 GiB of mixed records in /dev/shm, the outputs there
# too, so that no disk is measured.
#
#     bench/sharding.sh BUILD_DIR [BYTES [LOGIN]]
#
# BUILD_DIR holds tervalen, tervalen-parallel and generators/make_source
# (build/release after `make all`).  Prints, each run three times:
#   - one tervalen run;
#   - tervalen-parallel on this machine, its steps timed from its own trace
#     (bash -x): the check of the hosts, the parts (GNU parallel cutting
#     the source and running them), reading their reports, putting the
#     outputs together, the rest;
#   - GNU parallel's cutting and feeding alone, every part read by cat;
#   - with LOGIN (a host that has this tervalen, as ssh reaches it, such as
#     a name of the ssh config), the command with every part there, and the
#     source sent through one ssh connection, and there and back, which is
#     what a remote part's bytes cost.
# Wall-clock times on a busy machine are noise: compare runs made on a quiet
# one.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR [BYTES [LOGIN]]" >&2
    exit 2
fi
build=$(realpath "$1")
bytes=${2:-1073741824}
login=${3:-}
for program in tervalen tervalen-parallel generators/make_source; do
    [ -x "$build/$program" ] || { echo "$0: no $build/$program" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/tervalen-sharding-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PATH=$build:$PATH HOME=$work
"$build/generators/make_source" "$bytes" mixed >"$work/source.txt" 2>/dev/null
echo "source: $(stat -c %s "$work/source.txt") bytes of mixed records, $(nproc) cores"

# Wall seconds of COMMAND..., its output thrown away.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.2f", end - start }' 
}

# The command's steps, from the times of the lines of its trace that
# begin them (the first time each is seen; the last lock is taken right
# after the concatenation).
steps() { # TRACE
    awk '
        $2 !~ /^[0-9]+\.[0-9]+$/ { next }
        !start { start = $2 }
        / check_hosts$/ && !check { check = $2 }
        / run_parallel --pipepart / && !parts { parts = $2 }
        / read_parts$/ && !reading { reading = $2 }
        / assemble$/ && !concat { concat = $2 }
        / flock -n / { rest = $2 }
        { last = $2 }
        END {
            printf "  setup %.2f  check %.2f  parts %.2f  read %.2f  concatenation %.2f  rest %.2f\n",
                check - start, parts - check, reading - parts, concat - reading, rest - concat,
                last - rest
        }' "$1"
}

# The command traced: each line stamped with the time, on its own
# descriptor, so that the command's redirections do not move it.
traced_command() { # OPTION...
    exec 9>"$work/trace"
    BASH_ENV=$work/stamp BASH_XTRACEFD=9 bash -x "$build/tervalen-parallel" "$@" \
        "$work/source.txt" "$work/out"
    exec 9>&-
}
echo 'PS4="+ \$EPOCHREALTIME "' >"$work/stamp"

for round in 1 2 3; do
    echo "--- round $round"
    echo "tervalen:                     $(seconds tervalen "$work/source.txt" "$work/whole") s"
    total=$(seconds traced_command)
    cmp -s "$work/wholePos.txt" "$work/outPos.txt" && cmp -s "$work/wholeNeg.txt" "$work/outNeg.txt" ||
        { echo "$0: the command's outputs are not the tool's" >&2; exit 1; }
    echo "tervalen-parallel, here:      $total s"
    steps "$work/trace"
    rm -f "$work/outPos.txt" "$work/outNeg.txt"
    echo "cutting and feeding alone:    $(seconds parallel --will-cite --pipepart -a "$work/source.txt" \
        --block 64M 'cat >/dev/null') s"
    if [ -n "$login" ]; then
        total=$(seconds traced_command -S "$login")
        echo "tervalen-parallel, on $login: $total s"
        steps "$work/trace"
        rm -f "$work/outPos.txt" "$work/outNeg.txt"
        ssh=(${PARALLEL_SSH:-ssh})
        echo "ssh there, the source:        $(seconds "${ssh[@]}" "$login" 'cat >/dev/null' <"$work/source.txt") s"
        echo "ssh there and back:           $(seconds "${ssh[@]}" "$login" 'cat' <"$work/source.txt") s"
    fi
    rm -f "$work/wholePos.txt" "$work/wholeNeg.txt"
done
