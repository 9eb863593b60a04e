#!/usr/bin/env bash
# Checks the SDK download the way a module maker starts with it: its
# checksum, unzipping it, the checksums inside, the files the guide names,
# and the template built from the unpacked folder alone as .so and DLL with
# the guide's commands (tests/sdk/check_sdk.sh --unpacked), the DLL's
# exports and description read by the SDK's own Linux modhost.
#
#   tests/release/check_sdk_package.sh SDK_ZIP
#
# Prints one line per check and ends with "N passed, N failed"; exits 1
# when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 SDK_ZIP" >&2; exit 2; }
zip=$(realpath "$1")

. "$root/tests/release/package_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unpack_download "$zip" "$tmp/unpacked" velm-sdk || finish
sdk=$package
for file in include/se_sdk2/semodule_base.h lib/se_sdk2/linux-x86/libse_sdk2.a \
  lib/se_sdk2/windows-x86/libse_sdk2.a lib/cmake/SeSdk2/SeSdk2Config.cmake \
  toolchains/linux-i386.cmake toolchains/mingw-i686.cmake bin/modhost bin/modhost.exe \
  bin/wine-modhost bin/wine_launch.exe \
  template/CMakeLists.txt template/CMakePresets.json doc/writing-a-module.md README.txt LICENSE; do
  check "$file is there" test -s "$sdk/$file"
done
check "the template builds from the unpacked SDK alone, as .so and DLL" \
  "$root/tests/sdk/check_sdk.sh" --unpacked "$sdk" --keep "$tmp/template"
dll_identity() { # the file's checks of the DLL pass; the rest need Wine
  local out
  out=$("$sdk/bin/modhost" validate "$tmp/template/mymodule/build/windows-x86/MyModule.dll")
  [ $? -eq 3 ] || return 1
  for line in "pass  Binary/exports" "pass  Binary/ordinals" "pass  Binary/description" \
    "pass  Binary/library-name"; do
    grep -q "^  $line " <<<"$out" || { printf '%s\n' "$out"; return 1; }
  done
}
check "the template's DLL: makeModule @1, getModuleProperties @2, \"SE_MODULE\", its own name" \
  dll_identity
finish
