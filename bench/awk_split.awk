# The baseline of the benchmark chart: the split as a plain awk script
# would do it, reading the five ten-column fields with substr, the key field
# choosing the file, and printf writing each line with CR LF.
#
#     LC_ALL=C awk -v prefix=PREFIX -f bench/awk_split.awk SOURCE
#
# writes PREFIXPos.txt and PREFIXNeg.txt.  It is a yardstick of speed, not
# of output: awk reads a field by its own number rules (no tolerant reading
# of commas, inner blanks or trailing minus signs), rounds halves as printf
# does, and knows no 0x1A, no 2047-character records and no lone CR.
{
    sub(/\r$/, "")
    key = substr($0, 27, 10) + 0
    line = sprintf("%16.2f%10.2f%10.3f%10.3f%10.3f\r\n", substr($0, 7, 10) + 0,
                   substr($0, 17, 10) + 0, key, substr($0, 37, 10) + 0, substr($0, 47, 10) + 0)
    if (key < 0) {
        printf "%s", line > (prefix "Neg.txt")
        ++negative
    } else {
        printf "%s", line > (prefix "Pos.txt")
        ++positive
    }
}
END {
    printf "\r\nSum: %d   Pos: %d   Neg: %d\r\n\r\nEnd.\r\n", positive + negative, positive, negative
}
