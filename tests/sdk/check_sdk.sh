#!/usr/bin/env bash
# The module maker's path, proven from outside the source tree with the
# guide's own commands. Installs the SDK from the Linux and the Windows
# build into a temporary prefix; copies the template and both examples into
# empty folders beside it and builds each as .so and DLL with the SDK alone;
# then checks them: modhost info, validate (valid) and fuzz --scenarios 30
# (nothing found) through the SDK's modhost on each .so and through its
# modhost.exe under Wine on each DLL (in the emulated machine where this
# kernel runs no i386 programs, scripts/i386-vm), whose validate also reads
# the exports at ordinals 1 and 2 and the description "SE_MODULE"; the
# template's render, replay and golden render made a test of its project;
# and a library in the framework's older form (tests/sdk/legacy_gain)
# built the same way and validated. The checks run two at a time, the
# longest first, the .so files' beside the DLLs'; each one's output is told
# whole, in order.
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
    $0 ~ "^ *<!-- check: " name " -->$" { want = 1; indent = index($0, "<") - 1; next }
    want && /^ *```/ { if (inside) exit; inside = 1; next }
    inside { print substr($0, indent + 1) }' "$guide")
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

# What a check block's log must hold besides its commands' success: a valid
# verdict (validate), a fuzz run without a finding, a golden hash, a passing
# golden test.
expect_verdict() { # block log lib
  local pattern='^summary: .*: valid$' what="a valid verdict"
  case $1 in
    fuzz-*) pattern='^summary: .* 0 findings, .*: nothing found$' what="a fuzz run without findings" ;;
    golden-record) pattern='^hash 0x[0-9A-F]\{16\}$' what="a golden hash" ;;
    golden-test) pattern='^100% tests passed' what="a passing golden test" ;;
    replay) pattern='^replay: passes$' what="a replay that passes" ;;
    render) pattern='^output: RMS ' what="a render's report" ;;
  esac
  # The log as text, without the CR of a Windows program's line ends. (Read
  # whole first: `grep -q` at the end of a pipe ends it early, and the
  # writer's broken pipe would fail the pipe under pipefail.)
  local text
  text=$(tr -d '\r' <"$2")
  if ! grep -q "$pattern" <<<"$text"; then
    echo "check_sdk: $3: no $what in $2" >&2
    return 1
  fi
  # What a Windows host takes a module library by.
  if [ "$1" = check-windows ]; then
    local check
    for check in Binary/exports Binary/ordinals Binary/description Binary/library-name; do
      grep -q "^  pass  $check " <<<"$text" && continue
      echo "check_sdk: $3: $check did not pass in $2" >&2
      return 1
    done
  fi
}

libs=(MyModule Gain Steps)
declare -A folder=([MyModule]=mymodule [Gain]=gain [Steps]=steps [LegacyGain]=legacy_gain)

# One check, BLOCK:LIB, its output to a file of its own; fails when the
# block or its verdict does.
run_check() { # block:lib
  local name=${1%%:*} lib=${1#*:}
  local log=$work/$lib.$name.log
  run_block "$name" "$work/${folder[$lib]}" "$lib" "$log" >"$log.out" 2>&1 &&
    expect_verdict "$name" "$log" "$lib" 2>>"$log.out"
}

# Runs the checks two at a time in the order given, then tells each one's
# output in that order. Fails when one failed.
run_checks() { # block:lib...
  local check running=0 status=0
  for check in "$@"; do
    if [ "$running" -ge 2 ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    run_check "$check" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  for check in "$@"; do cat "$work/${check#*:}.${check%%:*}.log.out"; done
  return "$status"
}

# The longest first: fuzz, then Steps (two types) before the others.
ordered_checks() { # system
  local lib
  for lib in Steps Gain MyModule; do echo "fuzz-$1:$lib"; done
  for lib in Steps Gain MyModule; do echo "check-$1:$lib"; done
}

# The Wine side: the DLLs' checks, in the emulated machine or here on a
# kernel that runs i386 programs.
if [ "${1:-}" = --wine ]; then
  work=$2 sdk=$2/sdk
  mapfile -t checks < <(ordered_checks windows)
  run_checks "${checks[@]}"
  exit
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
  run_block build "$work/${folder[$lib]}" "$lib" "$work/$lib.build.log" || status=1
done
[ "${1:-}" = --unpacked ] || [ "$status" -ne 0 ] && exit "$status"
# A library in the framework's older, longer form (its own entry points and
# pin rows: tests/sdk/legacy_gain) builds against the SDK unchanged, as .so
# and DLL, and its .so is valid.
cp -r "$top/tests/sdk/legacy_gain" "$work/legacy_gain"
cp "$sdk/template/CMakePresets.json" "$work/legacy_gain/"
run_block build "$work/legacy_gain" LegacyGain "$work/LegacyGain.build.log" || status=1

# The template's render, and its golden render recorded and made a test of
# its project.
for name in render golden-record golden-test; do
  run_check "$name:MyModule" || status=1
  cat "$work/MyModule.$name.log.out"
done

# The .so files' checks here, beside the DLLs' under Wine: here where i386
# programs run, else in the emulated machine.
mapfile -t checks < <(ordered_checks linux)
checks+=(check-linux:LegacyGain)
run_checks "${checks[@]}" >"$work/linux.out" 2>&1 &
linux=$!
if [ "$("$top/scripts/i386-exec")" = native ]; then
  "$0" --wine "$work" || status=1
elif [ "${VELM_I386_VM:-1}" != 0 ]; then
  "$top/scripts/i386-vm" run --share "$work" -- "$0" --wine "$work" || status=1
else
  echo "not run: the DLLs' checks under Wine: this kernel runs no i386 programs and VELM_I386_VM=0 leaves the emulated machine out"
fi
wait "$linux" || status=1
cat "$work/linux.out"
# The template's fuzz wrote a note's scenario, which the guide replays.
run_check replay:MyModule || status=1
cat "$work/MyModule.replay.log.out"
exit "$status"
