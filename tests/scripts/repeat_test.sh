#!/usr/bin/env bash
# scripts/repeat with a command of the test's own that passes or fails by
# the run: the counts, the summary lines it copies, --until-failure, the
# logs it keeps and refuses to overwrite, and its exit status.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repeat=$here/../../scripts/repeat
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
expect() { # description, text, pattern (grep -E) it must hold
  grep -qE -- "$3" <<<"$2" && echo "pass: $1" || fail "$1: no line '$3' in: $2"
}

# A command that fails in its 2nd run and says so in a summary as
# scripts/test writes one.
cat >"$tmp/flaky" <<'SCRIPT'
#!/bin/sh
n=$(($(cat "$1" 2>/dev/null || echo 0) + 1))
echo "$n" >"$1"
echo "building..."
echo "=== summary"
if [ "$n" -eq 2 ]; then
  echo "FAILED: release (exit 1), 90 s"
  echo "  check: the DLL render"
  exit 1
fi
echo "passed: release, 88 s"
SCRIPT
chmod +x "$tmp/flaky"

out=$("$repeat" --logs "$tmp/a" 3 "$tmp/flaky" "$tmp/count-a")
code=$?
[ "$code" -eq 1 ] && echo "pass: a failed run makes exit 1" || fail "exit $code after a failed run"
expect "counts the runs" "$out" '^=== 3 runs: 2 passed, 1 failed'
expect "counts each stage's failures" "$out" '^release failed in 1 of them$'
expect "copies a run's summary" "$out" '^  FAILED: release \(exit 1\), 90 s$'
expect "copies the failed check" "$out" '^    check: the DLL render$'
expect "gives each run's exit status" "$out" '^=== run 2: exit 1 after [0-9]+ s$'
[ "$(ls "$tmp/a")" = $'run-1.log\nrun-2.log\nrun-3.log' ] && grep -q building "$tmp/a/run-3.log" &&
  echo "pass: keeps each run's whole output" || fail "logs: $(ls "$tmp/a")"

out=$("$repeat" --until-failure --logs "$tmp/b" 5 "$tmp/flaky" "$tmp/count-b")
expect "--until-failure stops at the first failed run" "$out" '^=== 2 runs: 1 passed, 1 failed'

out=$("$repeat" --logs "$tmp/c" 2 true)
code=$?
[ "$code" -eq 0 ] && echo "pass: all passed, exit 0" || fail "exit $code when all passed"
expect "all passed" "$out" '^=== 2 runs: 2 passed, 0 failed'

"$repeat" --logs "$tmp/c" 1 true >/dev/null 2>&1
code=$?
[ "$code" -eq 2 ] && echo "pass: does not overwrite earlier logs" || fail "exit $code over earlier logs"
for args in "" "0 true" "x true" "3"; do
  # shellcheck disable=SC2086 # the table's words are the arguments
  "$repeat" --logs "$tmp/d" $args >/dev/null 2>&1
  code=$?
  [ "$code" -eq 2 ] && echo "pass: '$args' is refused" || fail "'$args': exit $code"
done
exit $status
