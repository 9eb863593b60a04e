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

passed=0
failed=0
check() { # description command...: one line, pass or FAIL
  local what=$1 output
  shift
  if output=$("$@" 2>&1); then
    echo "pass: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    printf '%s\n' "$output" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -f "$zip.sha256" ]; then
  check "the download matches $(basename "$zip").sha256" \
    sh -c 'cd "$(dirname "$1")" && sha256sum --strict -c "$(basename "$1").sha256"' sh "$zip"
fi
check "unzips" unzip -q "$zip" -d "$tmp/unpacked"
one_folder() {
  [[ $(ls -A "$tmp/unpacked") =~ ^velm-sdk-[0-9]+\.[0-9]+\.[0-9]+$ ]] &&
    [ "$(ls -A "$tmp/unpacked" | wc -l)" -eq 1 ]
}
check "holds one folder, velm-sdk-VERSION" one_folder || finish
sdk=$tmp/unpacked/$(ls -A "$tmp/unpacked")
check "sha256sum -c SHA256SUMS" sh -c 'cd "$1" && sha256sum --strict -c SHA256SUMS' sh "$sdk"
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
