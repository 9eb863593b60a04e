#!/usr/bin/env bash
# Checks the tools package the way a module maker would: the download's
# checksum, unzipping it, the checksums inside, the two programs (what
# modhost.exe imports, the Linux modhost's version), and the packaged
# modhost.exe run under Wine on the Module.dll of the release package:
# info lists Velm, validate finds it valid, a short fuzz finds nothing.
#
#   tests/release/check_tools_package.sh TOOLS_ZIP PACKAGE_ZIP WINDOWS_BUILD
#
# WINDOWS_BUILD is a windows-x86 build tree (its wine-run starts the program
# in a Wine prefix of that build's own). Where this kernel runs no i386
# program, Wine runs in the emulated machine (scripts/i386-vm) unless
# VELM_I386_VM=0 leaves it out. Prints one line per check, "not run: REASON"
# for a check this machine cannot make, and ends with "N passed, N failed".
# Exits 1 when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ $# -ne 3 ]; then
  echo "usage: $0 TOOLS_ZIP PACKAGE_ZIP WINDOWS_BUILD" >&2
  exit 2
fi
zip=$(realpath "$1")
package_zip=$(realpath "$2")
windows=$(realpath "$3")

. "$root/tests/release/package_checks.sh"

# The work folder lies in the build tree, which the emulated machine sees.
mkdir -p "$root/build"
tmp=$(mktemp -d "$root/build/tools-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# ---- the download and the checksums inside
check "the release package unzips" unzip -q "$package_zip" -d "$tmp/package"
unpack_download "$zip" "$tmp/tools" velm-tools || finish
tools=$package
dll=$(echo "$tmp"/package/velm-*/Module.dll)
for file in windows/modhost.exe windows/modhost.exe.debug linux/modhost linux/modhost.debug \
  README.txt LICENSE; do
  check "$file is there" test -s "$tools/$file"
done
check "README.txt names modhost $version" grep -q "modhost $version" "$tools/README.txt"

# ---- the programs as files
# Windows' own DLLs only: bcrypt.dll (BCryptGenRandom) is where the C++
# runtime's std::random_device gets its bytes, part of Windows since Vista.
system_imports_only() {
  local dlls
  dlls=$(i686-w64-mingw32-objdump -p "$tools/windows/modhost.exe" | awk '/DLL Name:/ { print $3 }')
  [ -n "$dlls" ] || return 1
  printf '%s\n' "$dlls" | grep -vixE 'KERNEL32\.dll|msvcrt\.dll|bcrypt\.dll|USER32\.dll|ADVAPI32\.dll' &&
    { echo "imports DLLs beyond the system's: $dlls"; return 1; }
  return 0
}
check "modhost.exe imports only system DLLs" system_imports_only
if "$root/scripts/i386-exec" --emulated || [ "$("$root/scripts/i386-exec" 2>/dev/null)" = native ]; then
  check "linux/modhost --version says modhost $version" \
    sh -c '"$1" --version | grep -qx "modhost $2"' sh "$tools/linux/modhost" "$version"
else
  echo "not run: linux/modhost --version: this machine runs no i386 program"
fi

# ---- the packaged modhost.exe on the packaged Module.dll, under Wine
wine_side=()
host_kind=$("$root/scripts/i386-exec" 2>/dev/null || echo none)
where=
if [ "$host_kind" = emulated ] && [ "${VELM_I386_VM:-1}" != 0 ]; then
  wine_side=("$root/scripts/i386-vm" run --)
  where=" in the emulated machine"
fi
if [ "$host_kind" != native ] && [ -z "$where" ]; then
  echo "not run: the packaged modhost.exe under Wine: this kernel runs no i386 program" \
    "natively, and Wine runs no 32-bit Windows program under qemu-user emulation"
elif [ ! -x "$windows/wine-run" ]; then
  echo "not run: the packaged modhost.exe under Wine: no windows-x86 build with wine-run at $windows"
else
  # One run of the machine for the three commands; their outputs come back
  # in files of the work folder.
  script=$tmp/under-wine.sh
  cat >"$script" <<SCRIPT
cd "$tmp"
"$windows/wine-run" "$tools/windows/modhost.exe" info "$dll" >info.txt 2>&1; echo \$? >info.status
"$windows/wine-run" "$tools/windows/modhost.exe" validate "$dll" >validate.txt 2>&1; echo \$? >validate.status
"$windows/wine-run" "$tools/windows/modhost.exe" fuzz "$dll" --scenarios 5 --seed 1 --out "$tmp/findings" \
  >fuzz.txt 2>&1; echo \$? >fuzz.status
SCRIPT
  "${wine_side[@]}" bash "$script" >"$tmp/wine.log" 2>&1
  ran() { # command pattern: status 0 and the pattern in its output (lines end in CR LF)
    [ "$(cat "$tmp/$1.status" 2>/dev/null)" = 0 ] && tr -d '\r' <"$tmp/$1.txt" | grep -q "$2" ||
      { cat "$tmp/$1.txt" "$tmp/wine.log" 2>/dev/null | tail -20; return 1; }
  }
  check "modhost.exe info lists Velm in the packaged Module.dll$where" \
    ran info '^\[0\] Velm (id "qz Velm"'
  check "modhost.exe validate finds the packaged Module.dll valid$where" ran validate ': valid$'
  check "modhost.exe fuzz finds nothing in the packaged Module.dll (5 scenarios)$where" \
    ran fuzz 'nothing found'
fi

finish
