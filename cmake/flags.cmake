# The compile flags of every build, defined here alone: the native builds'
# targets, the WebAssembly build (web/, which includes this file too, and
# takes only the flag sets below) and scripts/guard-cost, which reads a set
# by running this file as a script:
#
#   cmake -DSE_PRINT_FLAGS=SE_LIBRARY_FLAGS -P cmake/flags.cmake
#
# prints the set's flags on one line, separated by blanks.

# SSE2 scalar arithmetic keeps doubles at 64 bits between operations (x87
# would keep 80). Every target that computes or compares audio uses it: the
# library, its hosts, tools and tests.
set(SE_SSE_MATH_FLAGS -msse2 -mfpmath=sse)
# Contraction off, so that no multiply-add is ever fused: with SSE2 scalar
# arithmetic (or WebAssembly's own), what makes the audio bit-identical
# across builds.
set(SE_FP_CONTRACT_FLAGS -ffp-contract=off)
set(SE_OPTIMIZE_FLAGS -O2)
set(SE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
# Flags every library object is compiled with (and the guard's cost is
# measured with, scripts/guard-cost).
set(SE_LIBRARY_FLAGS ${SE_OPTIMIZE_FLAGS} ${SE_SSE_MATH_FLAGS} ${SE_FP_CONTRACT_FLAGS}
    -fno-exceptions -fvisibility=hidden -fvisibility-inlines-hidden)
# The resonator core as WebAssembly: the same floating-point rules, nothing
# relaxed or vector (the target's generic features only), and no C library:
# the freestanding headers stand in for the few std calls the core makes,
# each one WebAssembly instruction.
set(SE_WASM_FLAGS ${SE_OPTIMIZE_FLAGS} ${SE_FP_CONTRACT_FLAGS} -fno-exceptions -fno-rtti
    -nostdlib -nostdlibinc ${SE_WARNING_FLAGS})

# Run as a script: print the set asked for, and nothing else.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED SE_PRINT_FLAGS OR NOT DEFINED ${SE_PRINT_FLAGS})
    message(FATAL_ERROR "flags.cmake: -DSE_PRINT_FLAGS=NAME names a flag set of this file")
  endif()
  list(JOIN ${SE_PRINT_FLAGS} " " flags)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${flags}")
  return()
endif()
# The WebAssembly build takes the flag sets alone: none of what follows.
if(SE_WASM)
  return()
endif()

if(SE_SANITIZE)
  # Line tables are all a sanitizer's report needs for its stack traces; the
  # full debug information of -g makes the sanitized build a third slower.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applies the library's flags to a target built from library sources.
function(se_library_target target)
  target_compile_options(${target} PRIVATE ${SE_LIBRARY_FLAGS} ${SE_WARNING_FLAGS})
endfunction()

# Source and build folders left out of the objects (debug information, file
# names in messages), so that the bytes of a build do not depend on where the
# tree lies: the release package is built from a fresh copy in a new folder
# every time and must come out the same.
option(SE_RELOCATABLE_PATHS "Record source paths relative to the source tree" OFF)
if(SE_RELOCATABLE_PATHS)
  # Without a trailing slash, so that the build folder itself, the compiler's
  # working folder recorded as DW_AT_comp_dir, is mapped too.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
