# Draws the help page's figures from what velm_helppage measured:
#   gnuplot -c tools/helppage/figures.gp DATA_DIR PAGE_DIR
# The figures' captions, on the page, say how each was measured.

data = ARG1
out = ARG2

set terminal pngcairo size 880,500 font "DejaVu Sans,11" noenhanced
set encoding utf8
set datafile missing "NaN"
set grid lc rgb "#dddddd"
set border lc rgb "#444444"

rates = "44100 48000 96000"
colours = "#1f77b4 #d62728 #2ca02c"

# --- decay time to 1/e against "disp"
set output out."/decay.png"
set title "Decay time to 1/e against disp, k 5 (0.5)"
set xlabel "disp (signal; the host shows 10 times this)"
set ylabel "time to 1/e (seconds)"
set logscale y
set format y "%g"
set xrange [0:1]
set key top left
plot for [i=1:3] data."/decay.dat" using 1:(column(i+1)) with linespoints lw 2 pt 7 ps 0.6 \
     lc rgb word(colours, i) title word(rates, i)." Hz"
unset logscale y
set format y "% h"

# --- the limiter's curve
set output out."/limiter.png"
set title "Limiter: the position the mass reached, and what was written out"
set xlabel "position before the limiter"
set ylabel "output"
set xrange [-6:6]
set yrange [-2.5:2.5]
set key top left
plot data."/limiter.dat" using 1:2 with lines lw 2.5 lc rgb word(colours, 1) title "measured", \
     x with lines dt 2 lc rgb "#888888" title "output = position", \
     2 with lines dt 3 lc rgb "#888888" notitle, \
     -2 with lines dt 3 lc rgb "#888888" notitle
set autoscale

# --- the stability map: one coloured cell per measured point, five classes
set output out."/stability.png"
set title "What the motion does after a step, k 5 (0.5)"
set xlabel "sample rate (kHz)"
set ylabel "disp as shown (signal × 10)"
class_colours = "#bdbdbd #b8e186 #4393c3 #fdae61 #d7191c"
array class_names = ["does not move", "decays", "keeps ringing", "grows, held by the limiter", "grows to NaN"]
set palette maxcolors 5
set palette defined (0 "#bdbdbd", 1 "#b8e186", 2 "#4393c3", 3 "#fdae61", 4 "#d7191c")
set cbrange [-0.5:4.5]
unset colorbox
set xrange [7.5:50.5]
set yrange [-0.25:20.25]
set key outside right top
set rmargin 28
set style fill solid 1.0 noborder
plot data."/stability.dat" using ($1/1000):($2*10):3 with image pixels notitle, \
     for [i=1:5] NaN with boxes lc rgb word(class_colours, i) \
     title class_names[i]
set rmargin -1
set autoscale
set style fill empty

# --- step and impulse response at the defaults
set output out."/response.png"
set terminal pngcairo size 880,700 font "DejaVu Sans,11" noenhanced
set multiplot layout 2,1 title "At the defaults: k 5 (0.5), disp 0.5 (0.05)"
set key inside bottom right
set xrange [0:150]
set title "Step response: the input steps from 0 to 1"
set xlabel "time (ms)"
set ylabel "output"
plot for [i=1:3] data."/response_".word(rates, i).".dat" using 1:2 with lines lw 2 \
     lc rgb word(colours, i) title word(rates, i)." Hz"
set key inside top right
set title "Impulse response: the input is 1 on the first sample"
plot for [i=1:3] data."/response_".word(rates, i).".dat" using 1:3 with lines lw 2 \
     lc rgb word(colours, i) title word(rates, i)." Hz"
unset multiplot
