#!/usr/bin/env bash
# The demo as scripts/demo runs it once built (tools/demo/demo.sh), on the
# build's own Module.so, modhost and velm_demo: it renders, writes its files
# and reports every part, and what its report says holds: the plucks ring
# at the pitch the core's stiffness gives, and their swing falls to 1/e in
# the time its damping gives.
#
#   tests/scripts/demo_test.sh BIN
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! report=$(bash "$here/../../tools/demo/demo.sh" "$bin" "$tmp/demo" 2>&1); then
  echo "$report"
  echo "FAIL: the demo stopped"
  exit 1
fi
echo "$report"
echo

for f in velm-demo.wav velm-demo.png plucks.wav k.wav disp.wav; do
  [ -s "$tmp/demo/$f" ] && echo "pass: $f written" || fail "no $f"
done
plucks=$(grep -cE '^  pluck [1-6] .* s$' <<<"$report")
sweeps=$(grep -cE '^  sweep ' <<<"$report")
[ "$plucks" -eq 6 ] && [ "$sweeps" -eq 6 ] && echo "pass: 6 plucks and 6 sweep windows" ||
  fail "$plucks pluck rows and $sweeps sweep rows"
grep -qiE '\b(nan|inf)\b' <<<"$report" && fail "a figure is not a number" || echo "pass: every figure a number"

# "to within N% for the plucks": the measured pitch is the expected one.
within=$(tr '\n' ' ' <<<"$report" | grep -oE 'to within [0-9.]+% for' | grep -oE '[0-9.]+')
if [ -n "$within" ] && awk -v n="$within" 'BEGIN { exit !(n < 0.05) }'; then
  echo "pass: the plucks ring within $within% of the expected pitch"
else
  fail "the plucks' pitch against the expected one: '${within:-no figure}'"
fi
# "falls to 1/e in A to B s as measured; ... in C s": measured and computed agree.
decay=$(tr '\n' ' ' <<<"$report" | grep -oE 'in [0-9.]+ to [0-9.]+ s as measured;.* in [0-9.]+ s\.' |
  grep -oE '[0-9]+\.[0-9]+' | tr '\n' ' ')
# The figures: A, B, the damping factor, C.
if [ -n "$decay" ] && awk -v d="$decay" 'BEGIN { n = split(d, v, " ");
    exit !(n == 4 && v[1] > 0.95 * v[4] && v[2] < 1.05 * v[4]) }'; then
  echo "pass: the measured decays agree with the computed one ($decay)"
else
  fail "the decays measured against the computed one: '${decay:-no figures}'"
fi
exit $status
