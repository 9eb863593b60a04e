#!/usr/bin/env bash
# The module maker's path, proven from outside the source tree with the
# guide's own commands: installs the SDK from a Linux and a Windows build
# into a temporary prefix, copies the template and each example into empty
# folders beside it, builds each as .so and DLL with the SDK alone, and
# checks them: modhost info, validate and fuzz --scenarios 30 on the .so;
# the same through the SDK's modhost.exe under Wine on the DLL (in the
# emulated machine where this kernel runs no i386 programs, scripts/i386-vm).
#
#   tests/sdk/check_sdk.sh                       from build/linux-x86 and build/windows-x86
#   tests/sdk/check_sdk.sh --unpacked SDK_FOLDER [--keep DIR]
#                        the template alone, built from an unpacked SDK (the
#                        release check); --keep builds it in DIR and leaves it
#
# The commands are the guide's (docs/writing-a-module.md): each block there
# under a line `<!-- check: NAME -->` is run as written, in the library's
# folder, with SE_SDK set; for an example, its own name stands for the
# template's MyModule. Every line of a block must succeed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
guide=$top/docs/writing-a-module.md

# The block NAME of the guide, as written.
block() { # name
  local text
  text=$(awk -v name="$1" '
    $0 == "<!-- check: " name " -->" { want = 1; next }
    want && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$guide")
  [ -n "$text" ] || { echo "check_sdk: the guide has no block '$1'" >&2; return 1; }
  printf '%s\n' "$text"
}

# Runs block NAME in folder DIR for the library LIB (MyModule, Gain, Steps),
# its commands echoed, its output also kept in LOG; tells its time.
run_block() { # name dir lib log
  local script start=$SECONDS status=0
  script=$(block "$1" | sed "s/MyModule/$3/g")
  echo "--- $3: $1"
  (cd "$2" && SE_SDK=$sdk bash -euo pipefail -xc "$script") >"$4" 2>&1 || status=$?
  cat "$4"
  echo "--- $3: $1 took $((SECONDS - start)) s$([ "$status" -eq 0 ] || echo ", exit $status")"
  [ "$status" -eq 0 ] || echo "check_sdk: $3: the guide's block '$1' failed (exit $status)" >&2
  return "$status"
}

# What every check block must have said besides succeeding: each validate
# valid, each fuzz without a finding.
expect_clean() { # log lib
  local validated fuzzed
  # (A Windows program's lines end in CR LF.)
  validated=$(tr -d '\r' <"$1" | grep -c '^summary: .*: valid$' || true)
  fuzzed=$(tr -d '\r' <"$1" | grep -c '^summary: .* 0 findings, .*: nothing found$' || true)
  if [ "$validated" -lt 1 ] || [ "$fuzzed" -lt 1 ]; then
    echo "check_sdk: $2: $validated valid validate runs and $fuzzed clean fuzz runs in $1" >&2
    return 1
  fi
}

libs=(MyModule Gain Steps)
declare -A folder=([MyModule]=mymodule [Gain]=gain [Steps]=steps)

# The Wine side, in two lanes as the Windows suite runs (two processors):
# Steps, the longest, beside the template and then Gain; their output in
# order. Run in the emulated machine, or here on a kernel that runs i386
# programs.
wine_lane() { # work lib...
  local work=$1 lib status=0
  shift
  for lib in "$@"; do
    run_block check-windows "$work/${folder[$lib]}" "$lib" "$work/$lib.wine.log" \
      >"$work/$lib.wine.out" 2>&1 || status=1
  done
  return "$status"
}
if [ "${1:-}" = --wine ]; then
  work=$2 sdk=$2/sdk status=0
  wine_lane "$work" Steps &
  steps=$!
  wine_lane "$work" MyModule Gain || status=1
  wait "$steps" || status=1
  for lib in "${libs[@]}"; do
    cat "$work/$lib.wine.out"
    expect_clean "$work/$lib.wine.log" "$lib.dll" || status=1
  done
  exit "$status"
fi

if [ "${1:-}" = --unpacked ] && [ "${3:-}" = --keep ]; then
  work=${4:?--keep needs a folder}
  mkdir "$work" || exit 1
else
  work=$(mktemp -d /tmp/velm-sdk-check.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
status=0
if [ "${1:-}" = --unpacked ]; then
  sdk=$(cd "${2:?--unpacked needs the SDK folder}" && pwd)
  libs=(MyModule)
else
  sdk=$work/sdk
  run_block install "$top" SDK "$work/install.log" || exit 1
fi
# The template as the guide starts it; the examples copied the same way,
# with the template's presets.
run_block start "$work" MyModule "$work/start.log" || exit 1
for lib in "${libs[@]:1}"; do
  cp -r "$sdk/examples/${folder[$lib]}" "$work/${folder[$lib]}"
  cp "$sdk/template/CMakePresets.json" "$work/${folder[$lib]}/"
done
for lib in "${libs[@]}"; do
  dir=$work/${folder[$lib]}
  run_block build "$dir" "$lib" "$work/$lib.build.log" || { status=1; continue; }
  [ "${1:-}" = --unpacked ] && continue
  run_block check-linux "$dir" "$lib" "$work/$lib.linux.log" &&
    expect_clean "$work/$lib.linux.log" "$lib.so" || status=1
done
[ "${1:-}" = --unpacked ] && exit "$status"

# The DLLs under Wine: here where i386 programs run, else in the emulated machine.
if [ "$("$top/scripts/i386-exec")" = native ]; then
  "$0" --wine "$work" || status=1
elif [ "${VELM_I386_VM:-1}" != 0 ]; then
  "$top/scripts/i386-vm" run --share "$work" -- "$0" --wine "$work" || status=1
else
  echo "not run: the DLLs' checks under Wine: this kernel runs no i386 programs and VELM_I386_VM=0 leaves the emulated machine out"
fi
exit "$status"
