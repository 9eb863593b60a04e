#!/usr/bin/env bash
# The demo itself, once built: writes the control signals, renders them
# through BIN/Module.so with BIN/modhost and reports what came out, every
# figure measured or computed by velm_demo. scripts/demo runs it after
# building; the tests run it too (tests/scripts/demo_test.sh).
#
#   tools/demo/demo.sh BIN OUT   BIN holds Module.so, modhost and velm_demo;
#                                the files go to OUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tools/demo/demo.sh BIN OUT" >&2; exit 2; }
bin=$1
out=$2
mkdir -p "$out"
"$bin/velm_demo" inputs "$out"

echo "== Rendering the demo through $bin/Module.so"
cat <<'TEXT'
The library offers one module, Velm: a mass on a spring. Its input "in"
moves the spring's anchor; its output "out" is where the mass is. The
control "k" sets the pitch (k = 0.5 asks for 440 Hz, every 0.1 more doubles
it) and "disp" the loss (1 loses nothing). modhost shows these controls in
display units, where 10 stands for 1.0, so k 0.5 is shown as 5.

The demo: six plucks (the anchor jumps) with k stepping 0.3 ... 0.8, then a
brief rest, then one pluck that rings on while k sweeps from 0.3 to 0.8.

TEXT
"$bin/modhost" render "$bin/Module.so" -i "$out/plucks.wav" -o "$out/velm-demo.wav" \
  --pin "k=$out/k.wav" --pin "disp=$out/disp.wav" --plot "$out/velm-demo.png" >/dev/null

echo "What each part asks for and what the resonator rang at, measured from the"
echo "output file by timing its crossings of its mean level:"
echo
"$bin/velm_demo" report "$out/velm-demo.wav"
echo
echo "Files:"
echo "  $out/velm-demo.wav   the sound (32-bit float WAV, 44100 Hz, 6.8 s): play it with any player"
echo "  $out/velm-demo.png   waveform, ringing frequency over time (the middle panel shows"
echo "                             each pluck and the sweep; the table above measures each part), spectrum"
echo "  $out/plucks.wav, k.wav, disp.wav   the control signals fed to in, k and disp"
echo
echo "Try your own: $bin/modhost render $bin/Module.so -i $out/plucks.wav -o mine.wav --pin k=4:7 --pin disp=9.5 --plot mine.png"
