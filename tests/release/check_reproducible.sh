#!/usr/bin/env bash
# Builds the release package of HEAD twice with scripts/release and compares
# the two byte for byte: the zip, its checksum, and every file of the package
# folder (Module.dll, its debug information, SHA256SUMS, the page and its
# figures), of the tools package (modhost.exe, modhost) and of the SDK
# (framework libraries, modhost, CMake files). Each run copies the commit and builds it in a folder of its own,
# so a path or a time that leaks into the bytes shows as a difference.
#
#   tests/release/check_reproducible.sh [OUT]
#
# The first run writes to OUT (default dist/), where it stays for the package
# check; the second to a temporary folder. Ends with "N passed, N failed";
# exits 1 when something differs.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
second=$(mktemp -d)
trap 'rm -rf "$second"' EXIT
# Both runs build this commit, whatever is committed meanwhile.
commit=$(git -C "$root" rev-parse --verify HEAD)

passed=0
failed=0
result() { # status description
  if [ "$1" -eq 0 ]; then
    echo "pass: $2"
    passed=$((passed + 1))
  else
    echo "FAIL: $2"
    failed=$((failed + 1))
  fi
}

for run in 1 2; do
  dir=$out
  [ $run -eq 2 ] && dir=$second
  start=$SECONDS
  "$root/scripts/release" --out "$dir" --commit "$commit" >"$second.run$run.log" 2>&1
  status=$?
  result $status "scripts/release run $run ($((SECONDS - start)) s)"
  if [ $status -ne 0 ]; then
    sed 's/^/    /' "$second.run$run.log"
    rm -f "$second".run*.log
    echo "$passed passed, $failed failed"
    exit 1
  fi
done
rm -f "$second".run*.log

name=$(cd "$out" && ls -d velm-[0-9]*.zip | sed 's/\.zip$//')
tools=velm-tools-${name#velm-}
sdk=velm-sdk-${name#velm-}
for file in "$name.zip" "$name.zip.sha256" "$name/Module.dll" "$name/Module.dll.debug" \
  "$name/SHA256SUMS" "$tools.zip" "$tools.zip.sha256" "$tools/windows/modhost.exe" \
  "$tools/linux/modhost" "$tools/SHA256SUMS" "$sdk.zip" "$sdk.zip.sha256" \
  "$sdk/lib/se_sdk2/linux-x86/libse_sdk2.a" "$sdk/lib/se_sdk2/windows-x86/libse_sdk2.a" \
  "$sdk/bin/modhost" "$sdk/bin/modhost.exe" "$sdk/SHA256SUMS"; do
  cmp "$out/$file" "$second/$file" >/dev/null 2>&1
  result $? "$file is the same in both runs"
done
for package in "$name" "$tools" "$sdk"; do
  differences=$(diff -rq "$out/$package" "$second/$package")
  result $? "the $package folders are the same file for file"
  [ -n "$differences" ] && printf '%s\n' "$differences" | sed 's/^/    /'
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
