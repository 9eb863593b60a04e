# SSE2 scalar arithmetic keeps doubles at 64 bits between operations (x87
# would keep 80). Every target that computes or compares audio uses it: the
# library, its hosts, tools and tests.
set(SE_SSE_MATH_FLAGS -msse2 -mfpmath=sse)
# Flags every library object is compiled with. SSE2 scalar arithmetic, and
# contraction off so no multiply-add is ever fused: both are what make the
# audio bit-identical across builds.
set(SE_LIBRARY_FLAGS -O2 ${SE_SSE_MATH_FLAGS} -ffp-contract=off -fno-exceptions
    -fvisibility=hidden -fvisibility-inlines-hidden)
set(SE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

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
