#!/usr/bin/env bash
# Two builds of the same commit in different directories must give the
# same bytes: runs `make package` for the last commit (HEAD) in two trees,
# at paths of different lengths, the second under another umask, time zone
# and locale, and compares byte for byte every package, SHA256SUMS and the
# programs they were made from.  Both builds use this machine's compilers.
#
#     tools/check-reproducible.sh [--this-tree]
#
# Both trees are fresh clones, so uncommitted changes take no part; with
# --this-tree the first is this checkout itself, which must then hold no
# change to a file of HEAD (CI's fresh clone, whose `make package` has just
# run: here it has nothing left to build).  Files git does not track, such
# as a log of the run written into the checkout, take no part in a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
this_tree=no
case ${1:-} in
    --this-tree) this_tree=yes ;;
    "") ;;
    *)
        echo "usage: $0 [--this-tree]" >&2
        exit 2
        ;;
esac

work=$(mktemp -d /tmp/tervalen-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/a/tervalen
second=$work/second-build/somewhere/deeper/tervalen-copy
if [ "$this_tree" = yes ]; then
    first=$root
    changed=$(git -C "$root" status --porcelain --untracked-files=no)
    if [ -n "$changed" ]; then
        echo "reproducible: $root differs from HEAD, so it cannot be the first build:" >&2
        echo "$changed" >&2
        exit 1
    fi
    [ ${#second} -ne ${#first} ] || second=$second-x
fi
commit=$(git -C "$root" rev-parse HEAD)
echo "reproducible: building $commit in $first and in $second"

# The second build's surroundings differ from the first's in what a
# packager's machine may set differently.
first_setting=(umask 022 TZ=UTC LC_ALL=C)
second_setting=(umask 002 TZ=Pacific/Chatham LC_ALL=C.UTF-8)
for tree in "$first" "$second"; do
    if [ "$tree" = "$first" ]; then setting=("${first_setting[@]}"); else setting=("${second_setting[@]}"); fi
    echo "reproducible: $tree built with ${setting[*]}"
    mkdir -p "$(dirname "$tree")"
    # One chain: a step that fails stops the build and fails the check.
    (
        umask "${setting[1]}" &&
            if [ "$tree" != "$root" ]; then
                git clone -q --no-hardlinks "$root" "$tree" &&
                    git -C "$tree" checkout -q --detach "$commit"
            fi &&
            env "${setting[@]:2}" make -C "$tree" package
    ) >"$work/build.log" 2>&1 || {
        cat "$work/build.log" >&2
        echo "reproducible: make package failed in $tree" >&2
        exit 1
    }
done

compared=0
differ=0
# compare RELATIVE-PATH: the same file of both trees.
compare() {
    local a=$first/$1 b=$second/$1
    [ -s "$a" ] && [ -s "$b" ] || {
        echo "reproducible: $1 is missing or empty" >&2
        exit 1
    }
    compared=$((compared + 1))
    if cmp -s "$a" "$b"; then
        echo "same    $(sha256sum "$a" | cut -c1-16)  $1"
    else
        differ=$((differ + 1))
        echo "DIFFER  $1 ($(cmp -l "$a" "$b" | wc -l) bytes differ)"
    fi
}
while read -r _ name; do
    compare "build/package/$name"
done <"$first/build/package/SHA256SUMS"
compare build/package/SHA256SUMS
compare build/package-linux-x86_64/tervalen
compare build/package-linux-aarch64/tervalen
compare build/package-windows-x86_64/tervalen.exe

if [ "$compared" -lt 9 ] || [ "$differ" -ne 0 ]; then
    echo "reproducible: $differ of $compared files differ" >&2
    exit 1
fi
echo "reproducible: all $compared files the same"
