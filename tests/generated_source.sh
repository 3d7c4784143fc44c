# Sourced by the test scripts that split generated sources.
#
#     generate NAME ARGUMENTS...
#
# writes "$sources/NAME.txt" with "$make_source" ARGUMENTS..., and the
# generator's own record count, which it states on standard error, to
# "$sources/NAME.count".  A generator that fails stops the script with
# what it said: a source left empty would make every comparison pass.
#
#     generate_adversarial NAME RECORDS
#
# writes "$sources/NAME.txt": RECORDS lines of what a cut at line feeds
# could get wrong.
generate() {
    local name=$1
    shift
    if ! "$make_source" "$@" >"$sources/$name.txt" 2>"$sources/$name.count"; then
        echo "$(basename "$0"): make_source $* failed:" >&2
        cat "$sources/$name.count" >&2
        exit 1
    fi
}

# Lone CRs inside and at the end of lines, CR LF and LF mixed (so CR LF
# pairs on the parts' boundaries), lines of 2040 to 5000 characters (pieces
# of at most 2047 characters, their line feed counted), high bytes, empty
# lines, and a last line without a line end.
generate_adversarial() {
    LC_ALL=C awk -v records="$2" 'BEGIN {
        srand(23)
        for (r = 0; r < records; r++) {
            line = sprintf("%06d", r)
            for (f = 0; f < 5; f++) {
                v = sprintf("%d.%0" (1 + int(rand() * 3)) "d", int(rand() * 100000), int(rand() * 1000))
                if (rand() < 0.4) v = "-" v
                field = sprintf("%10s", substr(v, 1, 10))
                if (rand() < 0.1) field = substr(field, 1, 4) "\r" substr(field, 6)
                line = line field
            }
            kind = rand()
            if (kind < 0.03) {
                n = 2040 + int(rand() * 2960)
                while (length(line) < n) line = line sprintf("%10.3f", rand() * 2000 - 1000)
                line = substr(line, 1, n)
            } else if (kind < 0.05) {
                line = ""
            } else if (kind < 0.08) {
                line = line "\r"
            } else if (kind < 0.10) {
                line = line sprintf("%c%c", 255, 128)
            }
            printf "%s%s", line, (rand() < 0.5 ? "\r\n" : "\n")
        }
        printf "000000     -1.25      2.50     -3.75    no line end"
    }' >"$sources/$1.txt"
}
