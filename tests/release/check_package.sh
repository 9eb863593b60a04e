#!/usr/bin/env bash
# Checks a release package the way its user would: the download's checksum,
# unzipping it, the checksums inside, what the page and README refer to, the
# DLL as a host reads it (exports, version resource), the LV2 bundle as LV2
# tools find it, each binary's link to its debug information, one case
# rendered through the packaged DLL under Wine against the Linux build, and
# the audition page opened from the unzipped folder in headless Chromium
# (web/test/browser.test.mjs).
#
#   tests/release/check_package.sh ZIP LINUX_BUILD [WINDOWS_BUILD]
#
# LINUX_BUILD is a linux-x86 build tree of the same sources (its
# dll_image_tests, render_module and Module.so are used); WINDOWS_BUILD a
# windows-x86 one (render_module.exe and its wine-run). Prints one line per
# check, "not run: REASON" for a check this machine cannot make, and ends with
# "N passed, N failed". Exits 1 when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 ZIP LINUX_BUILD [WINDOWS_BUILD]" >&2
  exit 2
fi
zip=$(realpath "$1")
linux=$(realpath "$2")
windows=${3:+$(realpath "$3")}

. "$root/tests/release/package_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---- the download and the checksums inside
unpack_download "$zip" "$tmp/unpacked" velm || finish
pkg=$package

# ---- what a user opens
for file in Module.dll Module.dll.debug README.txt LICENSE help.html help.md velm.html \
  velm.lv2/manifest.ttl velm.lv2/velm.ttl velm.lv2/velm.so velm.lv2/velm.so.debug; do
  check "$file is there" test -s "$pkg/$file"
done
pictures_present() { # page, pattern of its picture references
  local refs
  refs=$(grep -o "$2" "$pkg/$1" | sed 's/^[^"(]*["(]//; s/[")]$//')
  [ -n "$refs" ] || { echo "$1 shows no picture"; return 1; }
  local ref status=0
  for ref in $refs; do
    [[ $ref =~ ^[a-z_]+\.png$ ]] && [ -s "$pkg/$ref" ] || { echo "$1 shows $ref, not in the package"; status=1; }
    file "$pkg/$ref" | grep -q 'PNG image data' || { echo "$ref is not a PNG"; status=1; }
  done
  return $status
}
check "every picture help.html shows is a PNG in the package" pictures_present help.html 'src="[^"]*"'
check "every picture help.md shows is a PNG in the package" pictures_present help.md '!\[[^]]*\]([^)]*)'
check "README.txt names Velm $version" grep -q "Velm $version" "$pkg/README.txt"
check "help.html names Velm $version" grep -q "Velm $version" "$pkg/help.html"
check "the pitch table is on the page" grep -q '44100 Hz.*48000 Hz.*96000 Hz' "$pkg/help.md"
check "velm.html names Velm $version" grep -q "<title>Velm $version:" "$pkg/velm.html"
check "help.html links to velm.html" grep -q '<a href="velm.html">' "$pkg/help.html"
check "help.md links to velm.html" grep -q '\](velm.html)' "$pkg/help.md"
check "README.txt tells of velm.html" grep -q 'velm.html' "$pkg/README.txt"

# ---- the DLL as a host reads it: the project's PE reader, on the packaged DLL
same_version_as_build() {
  grep -q "VELM_VERSION_TEXT \"$version\"" "$linux/module/generated/velm_version.h"
}
check "the package's version is the Linux build's" same_version_as_build
check "exports, imports and version resource ($linux/dll_image_tests)" \
  env SE_MODULE_DLL="$pkg/Module.dll" "$linux/dll_image_tests" --gtest_brief=1

# ---- the LV2 bundle as LV2 tools see it: found, described, one export
mkdir -p "$tmp/lv2-path"
ln -s "$pkg/velm.lv2" "$tmp/lv2-path/velm.lv2"
lists_every_plugin() {
  local found
  found=$(LV2_PATH=$tmp/lv2-path lv2ls) || return 1
  printf '%s\n' "$found" | grep -qx 'urn:quorvel:velm' &&
    printf '%s\n' "$found" | grep -qx 'urn:quorvel:velm-cv' &&
    printf '%s\n' "$found" | grep -qx 'urn:quorvel:velm-audio' ||
    { echo "lv2ls found: $found"; return 1; }
}
check "lv2ls finds Velm, Velm CV and Velm Audio in the packaged velm.lv2" lists_every_plugin
check "lv2info describes urn:quorvel:velm from the package" \
  sh -c 'LV2_PATH="$1" lv2info urn:quorvel:velm | grep -q "Symbol: *disp"' sh "$tmp/lv2-path"
only_lv2_descriptor() {
  [ "$(nm -D --defined-only "$pkg/velm.lv2/velm.so" | awk '{ print $3 }')" = lv2_descriptor ]
}
check "velm.so exports lv2_descriptor alone" only_lv2_descriptor

# ---- stripped, and linked to its debug information by name and CRC-32
has_debug_info() { # objdump binary
  "$1" -h "$2" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | grep -q '^\.debug_info$'
}
lacks_debug_info() { ! has_debug_info "$@"; }
debuglink_matches() { # objcopy binary
  local objcopy=$1 binary=$2 named crc expected
  "$objcopy" --dump-section .gnu_debuglink="$tmp/debuglink" "$binary" "$tmp/binary-copy" || return 1
  IFS= read -r -d '' named <"$tmp/debuglink"
  # The link ends with the file's CRC-32, little-endian; gzip ends its
  # stream with the same CRC of the same bytes, little-endian too.
  crc=$(tail -c 4 "$tmp/debuglink" | od -An -tx4 | tr -d ' ')
  expected=$(gzip -c "$binary.debug" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
  [ "$named" = "$(basename "$binary").debug" ] || { echo "debuglink names '$named'"; return 1; }
  [ "$crc" = "$expected" ] || { echo "debuglink CRC $crc, $(basename "$binary").debug has $expected"; return 1; }
}
for binary in "Module.dll i686-w64-mingw32-" "velm.lv2/velm.so "; do
  read -r file prefix <<<"$binary"
  check "$file carries no debug information" lacks_debug_info "${prefix}objdump" "$pkg/$file"
  check "$file.debug carries it" has_debug_info "${prefix}objdump" "$pkg/$file.debug"
  check "$file's debuglink names $(basename "$file").debug with its CRC" \
    debuglink_matches "${prefix}objcopy" "$pkg/$file"
done

# ---- one case through the packaged DLL under Wine against the Linux build
# Where this kernel runs no i386 program, Wine runs in the emulated machine
# (scripts/i386-vm), unless VELM_I386_VM=0 leaves it out.
render_args=(--rate 48000 --split random --control moving --seed 7)
wine_side=()
same_render() {
  "${wine_side[@]}" "$windows/wine-run" "$windows/render_module.exe" render --module "$pkg/Module.dll" \
    --out "$tmp/dll.f32" "${render_args[@]}" &&
    "$linux/render_module" render --module "$linux/Module.so" --out "$tmp/so.f32" "${render_args[@]}" &&
    cmp "$tmp/dll.f32" "$tmp/so.f32"
}
host_kind=$("$root/scripts/i386-exec" 2>/dev/null || echo none)
where=
if [ "$host_kind" = emulated ] && [ "${VELM_I386_VM:-1}" != 0 ]; then
  wine_side=("$root/scripts/i386-vm" run --share "$tmp" --)
  where=" in the emulated machine"
fi
if [ "$host_kind" != native ] && [ -z "$where" ]; then
  echo "not run: render through the packaged Module.dll under Wine: this kernel runs no i386" \
    "program natively, and Wine runs no 32-bit Windows program under qemu-user emulation"
elif [ -z "$windows" ] || [ ! -f "$windows/render_module.exe" ] || [ ! -x "$windows/wine-run" ]; then
  echo "not run: render through the packaged Module.dll under Wine: no windows-x86 build with" \
    "render_module.exe and wine-run${windows:+ at $windows}"
else
  check "one case (${render_args[*]}) through the packaged DLL under Wine$where equals Module.so's" \
    same_render
fi

# ---- the audition page as a user opens it: from the unzipped folder (file://)
if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ]; then
  echo "not run: the packaged velm.html in Chromium: it needs node and /usr/bin/chromium"
else
  check "velm.html from the unzipped package in Chromium: golden hash, controls, file, warning" \
    env VELM_PAGE="$pkg/velm.html" VELM_EXPECT_HELP=1 VELM_SOURCE_DIR="$root" \
    node --test "$root/web/test/browser.test.mjs"
fi

finish
