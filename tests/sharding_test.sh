#!/usr/bin/env bash
# The README's bash for what tervalen-parallel does on one machine, run as
# the README writes it, under `set -euo pipefail`: a source cut by GNU
# parallel into parts, each split by its own run of the tool, the parts'
# outputs concatenated in order and their summaries added up, must give the
# bytes and counts of one run over the whole source, with a 0x1A or without
# one, and again when run a second time in the same directory.
#
#     tests/sharding_test.sh TOOL MAKE_SOURCE
#
# TOOL is the tool to run (the snippet calls it as `tervalen`), MAKE_SOURCE
# the source generator.  The snippet is taken from README.md, so a snippet
# that stops working fails here; only the block size is made smaller, so
# that a few MB make several parts.  A missing GNU parallel, a generator
# that fails, a source without records or a run that made fewer than three
# parts fails the test: it never passes comparing nothing.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 TOOL MAKE_SOURCE" >&2
    exit 2
fi
tool=$(realpath "$1")
make_source=$(realpath "$2")
here=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v parallel >/dev/null 2>&1; then
    echo "sharding test: GNU parallel not found (apt-get install -y parallel)" >&2
    exit 1
fi

work=$(mktemp -d /tmp/tervalen-sharding-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The snippet calls the tool by its name.  GNU parallel keeps its state
# under HOME and asks once to be cited: both are kept in the work
# directory.
mkdir "$work/bin"
ln -s "$tool" "$work/bin/tervalen"
export PATH="$work/bin:$PATH" HOME="$work" PARALLEL=--will-cite

# The code block (indented four blanks or more, after an empty line) of the
# README's section "More than one machine" that runs GNU parallel, its
# indent taken off.
snippet=$(awk '
    /^## / { in_section = ($0 == "## More than one machine") }
    !in_section { next }
    /^    / && (in_block || previous == "") {
        if (!in_block) { in_block = 1; ++block; match($0, /^ */); indent[block] = RLENGTH }
        text[block] = text[block] substr($0, indent[block] + 1) "\n"
        previous = $0
        next
    }
    { in_block = 0; previous = $0 }
    END { for (b = 1; b <= block; b++) if (index(text[b], "parallel --pipepart")) printf "%s", text[b] }
' "$here/README.md")
if [[ $snippet != *"parallel --pipepart -a \"\$src\" --block 256M"* ]] || [[ $snippet != *$'\\x1a'* ]]; then
    echo "sharding test: the snippet was not found in README.md:" >&2
    printf '%s\n' "$snippet" >&2
    exit 1
fi
# About five parts per core, whatever the source's size.
small_snippet=${snippet/--block 256M/--block -5}

# ---- The sources

sources="$work/sources"
mkdir "$sources"
# shellcheck source=tests/generated_source.sh
source "$here/tests/generated_source.sh"
generate output-form 3000000 output-form 5
generate mixed 3000000 mixed 5
# What a cut at line feeds could get wrong (lone CRs, CR LF on boundaries,
# long lines, no last line end).
generate_adversarial adversarial 12000

# The same, with a 0x1A in the middle of a line and records after it that
# a run never reads: the snippet cuts there first.
{
    head -c 1000000 "$sources/adversarial.txt"
    printf '\x1a'
    cat "$sources/mixed.txt"
} >"$sources/end-mark.txt"

# ---- The whole run against the snippet, twice

check() {
    local name=$1
    local source="$sources/$name.txt"
    local whole="$work/$name/whole" shards="$work/$name/shards"
    mkdir -p "$whole" "$shards"

    (cd "$whole" && tervalen "$source" out >summary.txt)
    local expected
    expected=$(tr -d '\r' <"$whole/summary.txt" | grep '^Sum:')
    if [ "$(awk '{ print $2 }' <<<"$expected")" -eq 0 ]; then
        echo "sharding test: $name: the whole run read no record" >&2
        exit 1
    fi

    ln -s "$source" "$shards/big.txt"
    local round parts got
    for round in first second; do
        (cd "$shards" && bash -euo pipefail -c "$small_snippet" >sums.txt) || {
            echo "sharding test: $name: the snippet failed ($round run, status $?)" >&2
            exit 1
        }
        parts=$(($(wc -l <"$shards/parts/log") - 1))
        got=$(cat "$shards/sums.txt")
        printf '%-12s %9d bytes  %s run: %d parts  %s\n' "$name" "$(wc -c <"$source")" \
            "$round" "$parts" "$got"
        if [ "$parts" -lt 3 ]; then
            echo "sharding test: $name: only $parts parts; nothing was cut" >&2
            exit 1
        fi
        local status=0
        for file in outPos.txt outNeg.txt; do
            if ! cmp "$whole/$file" "$shards/$file"; then
                echo "sharding test: $name: $file differs from the whole run's" >&2
                status=1
            fi
        done
        if [ "$got" != "$expected" ]; then
            echo "sharding test: $name: summed '$got', whole run '$expected'" >&2
            status=1
        fi
        [ $status -eq 0 ] || exit 1
    done
    if [ "$name" = end-mark ] && [ ! -s "$shards/big-cut.txt" ]; then
        echo "sharding test: $name: the source was not cut at its 0x1A" >&2
        exit 1
    fi
}

for name in output-form mixed adversarial end-mark; do
    check "$name"
done
echo "sharding test: every source's parts concatenate to the whole run"
