#!/usr/bin/env bash
# The package checks' common part (tests/release/package_checks.sh) on small
# downloads made here: a sound one passes and names its folder and version;
# each fault is a FAIL line, and where the download holds no single
# NAME-VERSION folder the checks stop there.
#
#   tests/scripts/package_checks_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

sum_folder() { # dir: writes its SHA256SUMS as the release does
  (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum >"$tmp/sums") && mv "$tmp/sums" "$1/SHA256SUMS"
}
make_zip() { # name folder...: zips the folders of $tmp/src and writes name.zip.sha256
  local name=$1
  shift
  (cd "$tmp/src" && zip -qr "$tmp/$name.zip" "$@") &&
    (cd "$tmp" && sha256sum "$name.zip" >"$name.zip.sha256")
}

mkdir -p "$tmp/src/kit-1.2.3/doc" "$tmp/src/kit-1.2.4"
echo readme >"$tmp/src/kit-1.2.3/README.txt"
echo guide >"$tmp/src/kit-1.2.3/doc/guide.md"
sum_folder "$tmp/src/kit-1.2.3"
make_zip sound kit-1.2.3
make_zip two kit-1.2.3 kit-1.2.4
echo more >"$tmp/src/kit-1.2.3/extra.txt"
make_zip unsummed kit-1.2.3
rm "$tmp/src/kit-1.2.3/extra.txt"
echo changed >"$tmp/src/kit-1.2.3/README.txt"
make_zip changed kit-1.2.3
cp "$tmp/sound.zip" "$tmp/swapped.zip"
sed 's/two.zip/swapped.zip/' "$tmp/two.zip.sha256" >"$tmp/swapped.zip.sha256"

# zip name | exit | a line the output holds | the last line
cases=(
  "sound|kit|0|reached kit-1.2.3 1.2.3|5 passed, 0 failed"
  "sound|other|1|FAIL: holds one folder, other-VERSION|2 passed, 1 failed"
  "two|kit|1|    kit-1.2.4|2 passed, 1 failed"
  "unsummed|kit|1|FAIL: SHA256SUMS lists every file, and only those|4 passed, 1 failed"
  "changed|kit|1|FAIL: sha256sum -c SHA256SUMS|4 passed, 1 failed"
  "swapped|kit|1|FAIL: the download matches swapped.zip.sha256|4 passed, 1 failed"
)
for row in "${cases[@]}"; do
  IFS='|' read -r zip name want line last <<<"$row"
  out=$(bash -c '. "$1"; unpack_download "$2" "$3" "$4" || finish
    echo "reached ${package##*/} $version"; finish' sh "$here/../release/package_checks.sh" \
    "$tmp/$zip.zip" "$tmp/unpacked-$zip-$name" "$name" 2>&1)
  got=$?
  if [ "$got" -eq "$want" ] && grep -qxF -- "$line" <<<"$out" && [ "$(tail -n 1 <<<"$out")" = "$last" ]; then
    echo "pass: $zip as $name: exit $got, '$line'"
  else
    fail "$zip as $name: exit $got (want $want), want '$line' and last '$last':"
    printf '%s\n' "$out" | sed 's/^/    /'
  fi
done
exit $status
