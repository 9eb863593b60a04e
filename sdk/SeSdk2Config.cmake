# find_package(SeSdk2 CONFIG REQUIRED): the module framework and
# se_add_module_library, from the SDK this file lies in.
#
# Configure with one of the SDK's toolchain files (toolchains/, which also
# lead find_package here): linux-i386.cmake for a 32-bit Linux .so,
# mingw-i686.cmake for a Windows DLL. Module libraries are 32-bit; this file
# picks the framework built for the system in use. It gives:
#   se_add_module_library(...)   as lib/cmake/SeSdk2/module_library.cmake describes
#   SeSdk2::se_sdk2              the framework, linked into every module library;
#                                also by its source tree's name, se_sdk2
#   SE_MODHOST                   the SDK's checker for that system (bin/modhost,
#                                bin/modhost.exe), for the project's own tests
get_filename_component(_se_sdk_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_se_sdk_system "")
elseif(WIN32)
  set(_se_sdk_system windows-x86)
  set(SE_MODHOST ${_se_sdk_prefix}/bin/modhost.exe)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_se_sdk_system linux-x86)
  set(SE_MODHOST ${_se_sdk_prefix}/bin/modhost)
else()
  set(_se_sdk_system "")
endif()
if(NOT _se_sdk_system)
  set(SeSdk2_FOUND FALSE)
  set(SeSdk2_NOT_FOUND_MESSAGE
      "module libraries are 32-bit Linux .so or Windows DLL files: configure with "
      "-DCMAKE_TOOLCHAIN_FILE=${_se_sdk_prefix}/toolchains/linux-i386.cmake or "
      "${_se_sdk_prefix}/toolchains/mingw-i686.cmake")
  return()
endif()
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/${_se_sdk_system}/SeSdk2Targets.cmake)
  set(SeSdk2_FOUND FALSE)
  set(SeSdk2_NOT_FOUND_MESSAGE
      "this SDK (${_se_sdk_prefix}) holds no framework for ${_se_sdk_system}: install "
      "it from that build too (cmake --install build/${_se_sdk_system} --prefix ${_se_sdk_prefix})")
  return()
endif()

if(NOT TARGET SeSdk2::se_sdk2)
  include(${CMAKE_CURRENT_LIST_DIR}/${_se_sdk_system}/SeSdk2Targets.cmake)
  # By the name it has in the source tree too, so that a maker's own
  # libraries that link se_sdk2 (as LINK libraries of se_add_module_library
  # may) build unchanged.
  set_target_properties(SeSdk2::se_sdk2 PROPERTIES IMPORTED_GLOBAL TRUE)
  if(NOT TARGET se_sdk2)
    add_library(se_sdk2 ALIAS SeSdk2::se_sdk2)
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/flags.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/module_library.cmake)
