# The package checks' common part, sourced by check_package.sh,
# check_tools_package.sh and check_sdk_package.sh: one line per check, the
# closing count, and a download taken apart the way its user does.
# shellcheck shell=bash

passed=0
failed=0
check() { # description command...: one line, pass or FAIL; returns 1 on FAIL
  local what=$1 output
  shift
  if output=$("$@" 2>&1); then
    echo "pass: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    printf '%s\n' "$output" | sed 's/^/    /'
    failed=$((failed + 1))
    return 1
  fi
}
finish() { # the count, and exit 1 when a check failed
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

one_folder_named() { # dir name: dir holds one folder, name-M.m.p, and nothing else
  local found
  found=$(ls -A "$1") || return 1
  [[ $found =~ ^"$2"-[0-9]+\.[0-9]+\.[0-9]+$ && -d $1/$found ]] ||
    { printf 'found:\n%s\n' "$found"; return 1; }
}
every_file_summed() { # dir: its SHA256SUMS lists every file in it, and only those
  diff <(cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort) \
    <(sed 's/^[0-9a-f]\{64\}  //' "$1/SHA256SUMS" | LC_ALL=C sort)
}

# unpack_download ZIP INTO NAME: checks ZIP against ZIP.sha256 where that lies
# beside it, unzips it into INTO, which must then hold one folder,
# NAME-VERSION, and checks that folder's SHA256SUMS. Sets `package` to the
# folder and `version` to its VERSION; returns 1 when there is no such folder.
unpack_download() {
  local zip=$1 into=$2 name=$3
  if [ -f "$zip.sha256" ]; then
    check "the download matches $(basename "$zip").sha256" \
      sh -c 'cd "$(dirname "$1")" && sha256sum --strict -c "$(basename "$1").sha256"' sh "$zip"
  fi
  check "unzips" unzip -q "$zip" -d "$into"
  check "holds one folder, $name-VERSION" one_folder_named "$into" "$name" || return 1
  package=$into/$(ls -A "$into")
  version=${package##*/"$name"-}
  check "sha256sum -c SHA256SUMS" sh -c 'cd "$1" && sha256sum --strict -c SHA256SUMS' sh "$package"
  check "SHA256SUMS lists every file, and only those" every_file_summed "$package"
}
