#!/bin/sh
# Renders the same matrix through Module.so (Linux, natively) and Module.dll
# (Windows, under Wine) and compares the outputs byte for byte.
#   compare_platforms.sh LINUX_RENDERER MODULE_SO WINE_RUN WINDOWS_RENDERER MODULE_DLL WORKDIR X87_BITS
# Exit 0: identical; 1: a difference (listed); 77: no Linux build to compare
# against (a failure instead when SE_REQUIRE_CROSS_CHECK=1).
set -eu
linux_renderer=$1 module_so=$2 wine_run=$3 windows_renderer=$4 module_dll=$5 work=$6 x87=$7

for f in "$linux_renderer" "$module_so"; do
  if [ ! -f "$f" ]; then
    echo "compare_platforms: $f is missing: build the linux-x86 preset first"
    [ "${SE_REQUIRE_CROSS_CHECK:-0}" = 1 ] && exit 1
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
"$linux_renderer" matrix --module "$module_so" --dir "$work/linux"
"$wine_run" "$windows_renderer" matrix --module "$module_dll" --dir "$work/windows" --x87 "$x87"
"$linux_renderer" compare "$work/linux" "$work/windows"
