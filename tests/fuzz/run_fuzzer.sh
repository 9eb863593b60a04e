#!/bin/sh
# Runs one fuzzer test with the sanitizers' settings:
#
#   run_fuzzer.sh LEAK_CHECK FUZZER ARGS...
#
# LEAK_CHECK is ON, OFF or AUTO. LeakSanitizer stops the process's threads
# with ptrace for its exit-time check, which qemu-user does not offer, so
# every fuzzer would hang at exit where the kernel hands i386 programs to
# qemu: AUTO (32-bit builds) decides that here, when the test runs, on the
# machine that runs it, by asking scripts/i386-exec (the emulated machine of
# scripts/i386-vm runs them natively and keeps the check).
set -eu
leak_check=$1
shift
if [ "$leak_check" = AUTO ]; then
  leak_check=ON
  if "$(dirname "$0")/../../scripts/i386-exec" --emulated; then
    leak_check=OFF
  fi
fi
detect_leaks=1
[ "$leak_check" = ON ] || detect_leaks=0
# Leaks count as failures, a refused allocation yields null (the library must
# cope), any report stops the run.
ASAN_OPTIONS=detect_leaks=$detect_leaks:allocator_may_return_null=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 exec "$@"
