#!/bin/sh
# Runs a program of the Linux build from the Windows build's tests.
#   linux_side.sh PROGRAM [ARG...]
# Exit 77 (skipped) when the Linux build has not made PROGRAM, or 1 when
# SE_REQUIRE_CROSS_CHECK=1 says it must be there.
set -eu
if [ ! -x "$1" ]; then
  echo "linux_side: $1 is missing: build the linux-x86 preset first"
  [ "${SE_REQUIRE_CROSS_CHECK:-0}" = 1 ] && exit 1
  exit 77
fi
exec "$@"
