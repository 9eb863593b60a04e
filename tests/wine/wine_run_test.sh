#!/usr/bin/env bash
# wine-run, the way Windows programs run under Wine in the tests and tools:
#   - the arguments reach the program as they are, its output comes back,
#     and its exit code becomes the status as Wine makes it (the real Wine,
#     through wine_launch);
#   - the status is the program's code that wine_launch wrote, even when the
#     process under wine-run then dies by SIGKILL, as Wine's server kills a
#     finished program whose Unix side is slow to end; with no code written,
#     the Unix status stands (a stand-in for wine on PATH).
#
#   wine_run_test.sh WINE_RUN PRINT_ARGS_EXE
set -uo pipefail
wine_run=$1
print_args=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- the real Wine
out=$("$wine_run" "$print_args" 0 'two words' 'a"quote' 'back\slash\' '' 'tab	in')
code=$?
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
exit $status
