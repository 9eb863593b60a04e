#!/usr/bin/env bash
# scripts/failures against logs of each form it reads (failures/NAME.log,
# what it must print in failures/NAME.expected): ctest with a failed, a
# killed, a timed-out and a parameterized test among passed ones; the
# release checks; a build; a CMake configure; the emulated machine; and a
# log of none of these.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failures=$here/../../scripts/failures
status=0
fail() { echo "FAIL: $*"; status=1; }

for log in "$here"/failures/*.log; do
  name=$(basename "$log" .log)
  if diff -u "$here/failures/$name.expected" <("$failures" "$log"); then
    echo "pass: $name"
  else
    fail "$name: the output above differs from failures/$name.expected"
  fi
done

# --lines: how much of each check's output.
out=$("$failures" --lines 2 "$here/failures/ctest.log")
expected=$'  test fails.Case (Failed)\n      line 14\n      line 15\n  test killed (Subprocess killed)\n      [  PASSED  ] 1 test.\n  test slow (Timeout)\n      (no output)\n  test Cases/Param.Holds/Odd  # GetParam() = 16-byte object <60-68 9B-56> (Failed)\n      Expected: true\n      [  FAILED  ] Cases/Param.Holds/Odd'
[ "$out" = "$expected" ] && echo "pass: --lines 2" || fail "--lines 2 gave: $out"

# Misuse: a usage message and status 2, nothing on standard output.
for args in "" "--lines 0 $here/failures/ctest.log" "--lines x $here/failures/ctest.log" \
  "$here/failures/no-such.log" "a b"; do
  # shellcheck disable=SC2086 # the table's words are the arguments
  out=$("$failures" $args 2>/dev/null)
  code=$?
  [ "$code" -eq 2 ] && [ -z "$out" ] && echo "pass: '$args' is refused" ||
    fail "'$args': exit $code, output '$out'"
done
exit $status
