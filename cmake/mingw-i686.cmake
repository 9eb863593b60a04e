# 32-bit Windows, cross-compiled with mingw-w64; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Plain `wine` until the project replaces it with its headless wrapper
# (cmake/wine.cmake); also what try_run would use.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Programs (tests, tools) carry the C and C++ runtimes inside them, as
# Module.dll does, so they run under Wine without any mingw DLL on a path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Installed with the module maker's SDK (in <prefix>/toolchains/), this file
# leads find_package(SeSdk2) to the prefix it lies in, whatever the search
# roots above allow. In the source tree, where no SDK lies beside it, it
# does nothing.
get_filename_component(_se_toolchain_prefix "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(NOT DEFINED SeSdk2_DIR AND EXISTS "${_se_toolchain_prefix}/lib/cmake/SeSdk2/SeSdk2Config.cmake")
  set(SeSdk2_DIR "${_se_toolchain_prefix}/lib/cmake/SeSdk2" CACHE PATH "the module maker's SDK")
endif()
