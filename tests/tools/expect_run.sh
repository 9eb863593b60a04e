#!/bin/sh
# Runs a command and holds it to the exit status and the output (stdout and
# stderr together) expected of it; ctest's own regular expressions ignore the
# status.
#   expect_run.sh STATUS REGEX... -- COMMAND [ARG...]
# Each REGEX (grep -E) must match a line of the output. A command that exits
# 77 (skipped, as linux_side.sh does) passes 77 on.
set -u
want_status=$1
shift
patterns=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  patterns="$patterns$1
"
  shift
done
[ $# -gt 1 ] || { echo "expect_run: no command after --"; exit 2; }
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" = 77 ] && exit 77
failed=0
if [ "$status" != "$want_status" ]; then
  echo "expect_run: exit status $status, expected $want_status"
  failed=1
fi
while IFS= read -r pattern; do
  [ -n "$pattern" ] || continue
  if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "expect_run: no line matches: $pattern"
    failed=1
  fi
done <<END
$patterns
END
exit $failed
