# 32-bit x86 Linux with the host's multilib g++ (or clang): the host interface is 32-bit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
set(PKG_CONFIG_EXECUTABLE /usr/bin/i686-linux-gnu-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Installed with the module maker's SDK (in <prefix>/toolchains/), this file
# leads find_package(SeSdk2) to the prefix it lies in, whatever the search
# roots above allow. In the source tree, where no SDK lies beside it, it
# does nothing.
get_filename_component(_se_toolchain_prefix "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(NOT DEFINED SeSdk2_DIR AND EXISTS "${_se_toolchain_prefix}/lib/cmake/SeSdk2/SeSdk2Config.cmake")
  set(SeSdk2_DIR "${_se_toolchain_prefix}/lib/cmake/SeSdk2" CACHE PATH "the module maker's SDK")
endif()
