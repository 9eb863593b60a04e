# CLI11 (header-only, from Debian's libcli11-dev) for the Windows cross build.
# Its headers sit in the build machine's /usr/include, which the mingw
# compiler must not search (glibc's headers are there too), and its package
# files lie outside the cross build's search root. So expose only its CLI/
# folder, through a folder of the build's own: to code that includes
# <CLI/CLI.hpp> directly, and as CLI11::CLI11 to find_package(CLI11).
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()
find_path(SE_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
if(NOT SE_CLI11_INCLUDE_DIR)
  return()
endif()

set(cli11_shim ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${cli11_shim}/include)
file(CREATE_LINK ${SE_CLI11_INCLUDE_DIR}/CLI ${cli11_shim}/include/CLI SYMBOLIC)
file(WRITE ${cli11_shim}/CLI11Config.cmake
     "if(NOT TARGET CLI11::CLI11)\n"
     "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
     "  set_target_properties(CLI11::CLI11 PROPERTIES\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${cli11_shim}/include\")\n"
     "endif()\n")
foreach(version_file /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake
                     /usr/lib/cmake/CLI11/CLI11ConfigVersion.cmake)
  if(EXISTS ${version_file})
    configure_file(${version_file} ${cli11_shim}/CLI11ConfigVersion.cmake COPYONLY)
    break()
  endif()
endforeach()
set(CLI11_DIR ${cli11_shim} CACHE PATH "CLI11 package for the Windows cross build" FORCE)
include_directories(SYSTEM ${cli11_shim}/include)
