#!/usr/bin/env bash
# The same bytes on every platform: runs a reference build of the tool and
# another build of it (the Windows program under Wine, the ARM program under
# qemu, ...) on the same sources and command lines, each in a fresh
# directory holding the same files, and compares byte for byte what each
# leaves: the output files, standard output, standard error and the exit
# status.  Failure reasons on standard error are the system's own words, so
# there only the part in front of the reason is compared.
#
#     tests/cross_platform.sh REFERENCE MAKE_SOURCE -- COMMAND...
#
# REFERENCE is the tool built for this machine, MAKE_SOURCE the source
# generator built for this machine, COMMAND... starts the build under test,
# for example `tools/wine-run build/windows/tervalen.exe`.
#
# A step that fails (a generator, a copy, a case's setup) fails the whole
# check, every source must hold records, and each build must split each
# source with status 0 into two non-empty outputs: a comparison of two runs
# on nothing, or of two runs that fail alike, would pass whatever the builds
# do.
set -euo pipefail

if [ $# -lt 4 ] || [ "$3" != "--" ]; then
    echo "usage: $0 REFERENCE MAKE_SOURCE -- COMMAND..." >&2
    exit 2
fi
reference=$(realpath "$1")
make_source=$(realpath "$2")
shift 3
# The cases run in directories of their own: names of files are made
# absolute.
candidate=()
for word in "$@"; do
    if [ -e "$word" ]; then candidate+=("$(realpath "$word")"); else candidate+=("$word"); fi
done
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d /tmp/tervalen-cross-XXXXXX)
trap 'rm -rf "$work"' EXIT
sources="$work/sources"
mkdir -p "$sources"

# ---- The sources

cp "$here/samples/records.txt" "$sources/sample.txt"

# Generated records; the generator states its record count on standard
# error.  Typical records, about 8 MiB: mostly the copy path.  Then what the
# tolerant rules accept, and records followed by long other text, about
# 2 MiB each.
# shellcheck source=tests/generated_source.sh
source "$here/tests/generated_source.sh"
generate typical 8000000 output-form
generate messy 2000000 messy 17
generate long 2000000 long 17

# Fields of every shape, about 2 MiB: digits with the full stop anywhere,
# signs, blanks, stray characters, long values, values near halves.  They
# take the scanning and rounding paths, where a fused multiply-add or an
# excess precision would show.
awk 'BEGIN {
    srand(8)
    alphabet = "0123456789012345678901234567890123456789  ..--x+,"
    for (r = 0; r < 30000; r++) {
        line = sprintf("%06d", r)
        for (f = 0; f < 5; f++) {
            style = int(rand() * 4)
            field = ""
            if (style == 0) {
                for (c = 0; c < 10; c++) field = field substr(alphabet, 1 + int(rand() * length(alphabet)), 1)
            } else if (style == 1) {
                digits = 1 + int(rand() * 9)
                v = ""
                for (c = 0; c < digits; c++) v = v int(rand() * 10)
                cut = int(rand() * (digits + 1))
                v = substr(v, 1, cut) "." substr(v, cut + 1)
                if (rand() < 0.4) v = "-" v
                field = sprintf("%10s", v)
            } else if (style == 2) {
                # A half or a hair beside one, at the written decimals.
                v = sprintf("%d.%03d5", int(rand() * 100000), int(rand() * 1000))
                if (rand() < 0.5) v = "-" v
                field = sprintf("%10s", substr(v, 1, 10))
            } else {
                field = sprintf("%10s", int(rand() * 10) "." int(rand() * 10) int(rand() * 10) "5")
            }
            line = line field
        }
        if (rand() < 0.3) line = line "tail"
        printf "%s%s", line, (rand() < 0.5 ? "\r\n" : "\n")
    }
}' >"$sources/shapes.txt"

# What text modes and line readers get wrong: lone CRs, CR CR LF, NUL and
# high bytes, lines around 2047 characters (the longest piece), a CR at a
# piece's end, and a 0x1A that ends the source with a partial line before
# it.
{
    printf '      12.5     -3.25     0.000\r\n'
    printf '\r\n\n'
    printf '      1\r2\r     -3\r4        -5\r\r\n'
    printf '   \0\0\001.5\377\376  -0.00\0\0   \200-7\n'
    for n in 2045 2046 2047 2048 2049 4094 4095 5000; do
        printf '%*s' "$n" '' | tr ' ' '7'
        printf '\n'
        printf '      -1.5%*s\r\n' "$((n - 10))" ''
    done
    printf '%2046s\r\n' '-9'
    printf '      -4.5  x'
    printf '\x1a      99.0     -1.0    -1.0\r\n'
} >"$sources/awkward.txt"

source_names=(sample typical messy long shapes awkward)

# Each source is logged with its size and record count (its lines, or the
# generator's own count), and one that is empty or has no record stops the
# check.
for source in "${source_names[@]}"; do
    file="$sources/$source.txt"
    bytes=$(wc -c <"$file")
    if [ -f "$sources/$source.count" ]; then
        records=$(awk '{ print $1 + 0; exit }' "$sources/$source.count")
        records=${records:-0}
    else
        records=$(wc -l <"$file")
    fi
    printf 'source %-8s %9d bytes %7d records\n' "$source" "$bytes" "$records"
    if [ "$bytes" -eq 0 ] || [ "$records" -eq 0 ]; then
        echo "cross-platform comparison: source $source is empty" >&2
        exit 1
    fi
done
echo

# ---- Running both builds

failures=0

# run_case NAME SETUP COMMAND-LINE [split]: SETUP is shell text that
# prepares the directory; COMMAND-LINE is shell text in which "$TOOL" starts
# the tool.  With "split", the case is a source split into out*.txt: each
# side must also end with status 0 and write both outputs, for two builds
# that fail alike, or write nothing alike, would otherwise compare the same.
run_case() {
    local name=$1 setup=$2 line=$3 expect=${4:-}
    local side tool
    for side in reference candidate; do
        local dir="$work/$side/$name"
        mkdir -p "$dir"
        # The setup runs under set -e: a setup step that fails stops the
        # check instead of leaving a case that compares nothing.
        (
            cd "$dir"
            eval "$setup"
        )
        if [ "$side" = reference ]; then
            tool=$(printf '%q ' "$reference")
        else
            tool=$(printf '%q ' "${candidate[@]}")
        fi
        # The tool's exit status is part of what is compared.  A run that
        # hangs fails the case (status 124) instead of the whole check.
        local status=0
        (cd "$dir" && timeout 300 bash -c "TOOL=($tool); $line") \
            >"$work/$side/$name.stdout" 2>"$work/$side/$name.stderr" || status=$?
        echo "$status" >"$work/$side/$name.status"
        # Only the part in front of a failure reason is compared.
        sed -E 's/^(tervalen: .*): [^:]*$/\1: REASON/' "$work/$side/$name.stderr" \
            >"$work/$side/$name.stderr.cmp"
        if [ "$expect" = split ]; then
            if [ "$status" -ne 0 ] || [ ! -s "$dir/outPos.txt" ] || [ ! -s "$dir/outNeg.txt" ]; then
                failures=$((failures + 1))
                echo "FAILED $name: the $side build ended with status $status, outputs:" \
                    "$(wc -c "$dir"/out*.txt 2>&1 | tr '\n' ' ')"
                sed 's/^/  stderr: /' "$work/$side/$name.stderr" | head -5
            fi
        fi
    done
    if diff -r "$work/reference/$name" "$work/candidate/$name" >/dev/null &&
        cmp -s "$work/reference/$name.stdout" "$work/candidate/$name.stdout" &&
        cmp -s "$work/reference/$name.stderr.cmp" "$work/candidate/$name.stderr.cmp" &&
        cmp -s "$work/reference/$name.status" "$work/candidate/$name.status"; then
        echo "same   $name (exit $(cat "$work/reference/$name.status"))"
    else
        failures=$((failures + 1))
        echo "DIFFER $name"
        # What differs is shown in part; the listings go through files, as
        # a reader that stops early would fail the check on a broken pipe.
        diff -r "$work/reference/$name" "$work/candidate/$name" >"$work/$name.diff" || true
        head -5 "$work/$name.diff"
        for part in stdout stderr status; do
            if ! cmp -s "$work/reference/$name.$part" "$work/candidate/$name.$part"; then
                for side in reference candidate; do
                    echo "  $part, $side:"
                    od -c "$work/$side/$name.$part" >"$work/$name.od"
                    head -8 "$work/$name.od"
                done
            fi
        done
    fi
}

for source in "${source_names[@]}"; do
    run_case "$source" "cp '$sources/$source.txt' src.txt" '"${TOOL[@]}" src.txt out' split
    run_case "$source-pipe" "" "cat '$sources/$source.txt' | \"\${TOOL[@]}\" /dev/stdin out" split
    # One part from a pipe: its report counts every byte it was given.
    run_case "$source-part-pipe" "" \
        "cat '$sources/$source.txt' | \"\${TOOL[@]}\" --part /dev/stdin out" split
done
run_case usage-none "" '"${TOOL[@]}"'
run_case usage-one "" '"${TOOL[@]}" src.txt'
run_case usage-three "" '"${TOOL[@]}" src.txt out extra'
run_case missing-source "" '"${TOOL[@]}" missing.txt out'
run_case directory-source "mkdir dir" '"${TOOL[@]}" dir out'
run_case output-is-source "cp '$sources/sample.txt' xPos.txt" '"${TOOL[@]}" xPos.txt x'
run_case output-is-source-hard-link "cp '$sources/sample.txt' src.txt; ln src.txt linkNeg.txt" \
    '"${TOOL[@]}" src.txt link'
run_case output-is-source-symlink "cp '$sources/sample.txt' src.txt; ln -s src.txt linkPos.txt" \
    '"${TOOL[@]}" src.txt link'
run_case outputs-one-file "cp '$sources/sample.txt' src.txt; ln -s outNeg.txt outPos.txt; : >outNeg.txt" \
    '"${TOOL[@]}" src.txt out'
run_case outputs-one-file-hard-link "cp '$sources/sample.txt' src.txt; : >outNeg.txt; ln outNeg.txt outPos.txt" \
    '"${TOOL[@]}" src.txt out'
run_case missing-output-directory "cp '$sources/sample.txt' src.txt" '"${TOOL[@]}" src.txt nodir/x'
run_case output-directory "cp '$sources/sample.txt' src.txt; mkdir out" '"${TOOL[@]}" src.txt out/'
run_case empty-prefix "cp '$sources/sample.txt' src.txt" '"${TOOL[@]}" src.txt ""'
run_case unicode-names "cp '$sources/sample.txt' 'rë_日本.txt'; mkdir 'données'" \
    "\"\${TOOL[@]}\" 'rë_日本.txt' 'données/結果_'"
run_case names-with-blanks "cp '$sources/sample.txt' 'my records.txt'; mkdir 'out dir'" \
    "\"\${TOOL[@]}\" 'my records.txt' 'out dir/two words '"
run_case help "" '"${TOOL[@]}" --help'
# A standard output closed at the start stays closed: the help page cannot
# be written there.
run_case help-closed-output "" '"${TOOL[@]}" --help >&-'
# Names in reason lines are quoted as bash reads them back, the same on
# every system: the empty name, shell-special characters, a backslash, a
# character that would reverse the rest of the line on a terminal, one that
# shows nothing, and a combining mark first in a name.
# shellcheck disable=SC2016 # $HOME is a name here, expanded by no shell
run_case quoted-names "" 'for name in "" "it'\''s" "a b" "\$HOME" "a\\nb" $'\''\xe2\x80\xae'\''evil \
    $'\''\xef\xb8\x8f'\'' $'\''\xcc\x81x'\''; do
    "${TOOL[@]}" "$name" out
    echo "exit $?"
done'
run_case console-to-pipe "cp '$sources/sample.txt' src.txt" '"${TOOL[@]}" src.txt out | cat'
run_case outputs-replaced "cp '$sources/sample.txt' src.txt; printf 'old\r\n%.0s' {1..500} >outPos.txt" \
    '"${TOOL[@]}" src.txt out'

echo
if [ "$failures" -ne 0 ]; then
    echo "cross-platform comparison: $failures case(s) DIFFER or FAILED" >&2
    exit 1
fi
echo "cross-platform comparison: every case the same"
