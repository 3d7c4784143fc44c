# The chart of bench/throughput.py: MiB/s per source profile, one bar per
# command, each bar labelled with its figure.  Called as
#     gnuplot -e "data='T.tsv'; out='T.svg'; heading='...'; bars=N" bench/throughput.gp
# where T.tsv has a header line, then one line per profile: its name and
# the N commands' MiB/s, separated by tabs.
set terminal svg size 960,520 font "sans,12" background "white"
set output out
set datafile separator "\t"
set datafile columnheaders
set title heading font "sans,11"
set style fill solid 0.85 border -1
set logscale y
set yrange [1:*]
set ylabel "MiB/s, log scale (higher is faster)"
set grid ytics
set key below horizontal
set xtics nomirror scale 0
set ytics nomirror
set offsets 0.5, 0.5, 0, 0
# Profile r's bars are centred on x = r, bar i (from 0) a width to the
# right of bar i - 1; one bar's width is left between profiles.
width = 1.0 / (bars + 1)
bar(i) = $0 + (i - 2 - (bars - 1) / 2.0) * width
plot for [i=2:bars+1] data using (bar(i)):i:(0.9 * width) with boxes title columnheader(i), \
     data using 0:(NaN):xtic(1) notitle, \
     for [i=2:bars+1] data using (bar(i)):i:(sprintf("%.0f", column(i))) \
         with labels offset 0,0.7 font "sans,8" notitle
