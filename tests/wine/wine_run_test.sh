#!/usr/bin/env bash
# wine-run, the way Windows programs run under Wine in the tests and tools:
#   - the arguments reach the program as they are, its output comes back,
#     and its exit code becomes the status as Wine makes it (the real Wine,
#     through wine_launch);
#   - a finished program whose Unix side is slow to end (SLOW_EXIT_PRELOAD,
#     from the Linux build) is killed by Wine's server: run by wine alone,
#     its status says SIGKILL; through wine-run, it is the program's code;
#   - the status is the program's code that wine_launch wrote, even when the
#     process under wine-run then dies by SIGKILL; with no code written, the
#     Unix status stands (a stand-in for wine on PATH).
# Exits 77 (skipped) when the Linux build has not made the preload, or 1
# when SE_REQUIRE_CROSS_CHECK=1 says it must be there.
#
#   wine_run_test.sh WINE_RUN PRINT_ARGS_EXE SLOW_EXIT_PRELOAD WINEPREFIX
# (SE_WINEPREFIX, where set, names the prefix instead, as for wine-run.)
set -uo pipefail
wine_run=$1
print_args=$2
slow_exit=$3
prefix=${SE_WINEPREFIX:-$4}
status=0
skipped=0
fail() { echo "FAIL: $*"; status=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- the real Wine
# (The C runtime writes text with CR LF line ends.)
out=$("$wine_run" "$print_args" 0 'two words' 'a"quote' 'back\slash\' '' 'tab	in')
code=$?
out=${out//$'\r'/}
expected=$'[0]\n[two words]\n[a"quote]\n[back\\slash\\]\n[]\n[tab\tin]'
[ "$code" -eq 0 ] && [ "$out" = "$expected" ] && echo "pass: arguments and output" ||
  fail "arguments and output: exit $code, output: $out"
# Windows exit code -> status, as Wine maps them: the low byte, or 1.
while read -r windows_code unix_status; do
  "$wine_run" "$print_args" "$windows_code" >/dev/null
  code=$?
  [ "$code" -eq "$unix_status" ] && echo "pass: exit code $windows_code gives $unix_status" ||
    fail "exit code $windows_code gave $code, not $unix_status"
done <<'TABLE'
0 0
3 3
300 44
256 1
TABLE

# --- a program that has ended, killed on its slow way out
if [ -f "$slow_exit" ]; then
  LD_PRELOAD=$slow_exit WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all \
    wine "$print_args" 3 >/dev/null 2>&1 </dev/null
  code=$?
  [ "$code" -eq 137 ] && echo "pass: wine alone: Wine's server kills the finished program (137)" ||
    fail "wine alone gave $code, not 137: the slowed end no longer shows what it should"
  LD_PRELOAD=$slow_exit "$wine_run" "$print_args" 3 >/dev/null 2>&1
  code=$?
  [ "$code" -eq 3 ] && echo "pass: wine-run: the killed program's own code (3)" ||
    fail "wine-run gave $code, not the program's 3"
else
  echo "not run: the slowed end: $slow_exit is missing: build the linux-x86 preset first"
  [ "${SE_REQUIRE_CROSS_CHECK:-0}" = 1 ] && status=1 || skipped=1
fi

# --- a stand-in for wine: writes CODE to the exit file (unless CODE is
# "none"), then ends as told: killed (SIGKILL) or exiting with STATUS.
mkdir "$tmp/bin"
cat >"$tmp/bin/wine" <<'STANDIN'
#!/bin/sh
[ "$STANDIN_CODE" = none ] || echo "$STANDIN_CODE" >"$SE_WINE_EXIT_FILE"
[ "$STANDIN_END" = killed ] && kill -9 $$
exit "$STANDIN_END"
STANDIN
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/wineserver" # "a server is up already"
chmod +x "$tmp/bin/wine" "$tmp/bin/wineserver"
mkdir -p "$tmp/prefix" "$tmp/files" && touch "$tmp/prefix/.se-ready"
while read -r written end expected what; do
  PATH=$tmp/bin:$PATH TMPDIR=$tmp/files SE_WINEPREFIX=$tmp/prefix STANDIN_CODE=$written \
    STANDIN_END=$end "$wine_run" program.exe
  code=$?
  [ "$code" -eq "$expected" ] && echo "pass: $what" || fail "$what: status $code, not $expected"
done <<'TABLE'
0 killed 0 a finished program killed by SIGKILL keeps its code 0
7 killed 7 a finished program killed by SIGKILL keeps its code 7
3221225477 killed 5 a crash's code killed after it ends gives 5, as Wine makes it
none killed 137 killed before its code was written: the Unix status
none 124 124 no code written (timed out, say): the Unix status
TABLE
[ -z "$(ls -A "$tmp/files")" ] && echo "pass: no exit file left behind" ||
  fail "files left: $(ls -A "$tmp/files")"
[ "$status" -eq 0 ] && [ "$skipped" -eq 1 ] && exit 77
exit $status
