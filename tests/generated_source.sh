# Sourced by the test scripts that split generated sources.
#
#     generate NAME ARGUMENTS...
#
# writes "$sources/NAME.txt" with "$make_source" ARGUMENTS..., and the
# generator's own record count, which it states on standard error, to
# "$sources/NAME.count".  A generator that fails stops the script with
# what it said: a source left empty would make every comparison pass.
generate() {
    local name=$1
    shift
    if ! "$make_source" "$@" >"$sources/$name.txt" 2>"$sources/$name.count"; then
        echo "$(basename "$0"): make_source $* failed:" >&2
        cat "$sources/$name.count" >&2
        exit 1
    fi
}
