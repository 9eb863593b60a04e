# se_add_module_library: one call makes a module library from its sources,
# the 32-bit .so of a Linux build and the DLL of a Windows build alike.
#
#   se_add_module_library(<target> SOURCES <file>...
#                         [OUTPUT_NAME <name>]   file name without suffix; default <target>
#                         [VERSION <M.m.p>]      default: the project's version, or 1.0.0
#                         [COMPANY <text>] [PRODUCT <text>]   for the version resource
#                         [LINK <library>...])   linked in besides the framework
#
# The framework is the target se_sdk2: in this source tree the framework
# itself, where find_package(SeSdk2) brought this file from an installed SDK
# an alias of SeSdk2::se_sdk2 (sdk/SeSdk2Config.cmake).
#
# What every module library gets from it:
# - exactly two exports, makeModule (ordinal 1) and getModuleProperties
#   (ordinal 2), undecorated; the export table (DLL) or SONAME (.so) names the
#   file itself, <name>.dll or <name>.so;
# - on Windows the version resource whose FileDescription is "SE_MODULE", the
#   text by which a host tells a module library from any other DLL;
# - the library's compile flags (cmake/flags.cmake): SSE2 scalar arithmetic,
#   no contraction, no exceptions, hidden symbols, warnings;
# - the DLL: the C and C++ runtimes linked in (the win32-thread variant), so
#   it imports nothing but KERNEL32.dll and msvcrt.dll; the .so: the system's
#   shared C and C++ runtimes (libc.so.6, libstdc++.so.6), which every
#   C++ host program on Linux has loaded before it loads a module library;
# - reproducible bytes: no time stamp; with SE_RELOCATABLE_PATHS no path of
#   the source or build folder either.
set(SE_MODULE_LIBRARY_DIR ${CMAKE_CURRENT_LIST_DIR}/module_library)

# The DLL starts no thread, yet the C++ runtime of the compiler the build uses
# (the POSIX thread model, which the test programs need for std::thread)
# brings winpthreads and its two dozen extra KERNEL32 imports along. The DLL
# links the runtime that the same GCC release builds for Windows' own threads
# instead: -B puts that variant's libstdc++, libgcc and start files first.
# The DLL's own objects touch no thread primitive, so the two runtimes agree
# on everything they share with it.
function(se_link_win32_thread_runtime target)
  find_program(SE_MINGW_WIN32_GCC ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-gcc-win32 REQUIRED)
  execute_process(COMMAND ${SE_MINGW_WIN32_GCC} -dumpfullversion
                  OUTPUT_VARIABLE win32_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${SE_MINGW_WIN32_GCC} -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT win32_version VERSION_EQUAL CMAKE_CXX_COMPILER_VERSION OR NOT EXISTS "${libgcc}")
    message(FATAL_ERROR "${SE_MINGW_WIN32_GCC} (${win32_version}) is not the win32-thread "
                        "variant of ${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_VERSION})")
  endif()
  get_filename_component(runtime_dir ${libgcc} DIRECTORY)
  target_link_options(${target} PRIVATE -B${runtime_dir}/)
endfunction()

# The export table and version resource of a module DLL, generated into the
# build tree from the templates beside this file.
function(se_module_dll_files target output_name version company product)
  set(se_output_name ${output_name})
  set(se_file_name ${output_name}.dll)
  set(se_version ${version})
  string(REPLACE "." "," se_version_commas ${version})
  set(se_company ${company})
  set(se_product ${product})
  foreach(text IN ITEMS output_name company product)
    if("${${text}}" MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "se_add_module_library(${target}): ${text} holds a quote, "
                          "backslash or line break: '${${text}}'")
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_module_files)
  configure_file(${SE_MODULE_LIBRARY_DIR}/module.def.in ${dir}/module.def @ONLY)
  configure_file(${SE_MODULE_LIBRARY_DIR}/version.rc.in ${dir}/version.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/module.def ${dir}/version.rc)
  se_module_dll_link_options(${target})
endfunction()

# How every module DLL is linked: the runtimes in, undecorated names, and no
# time stamp in the headers, so that the same sources give the same bytes.
function(se_module_dll_link_options target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                      -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp)
  se_link_win32_thread_runtime(${target})
endfunction()

# The .so's export list, and every symbol resolved when it is linked.
function(se_module_so_options target)
  set(map ${SE_MODULE_LIBRARY_DIR}/exports.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,-z,now)
  if(NOT SE_SANITIZE)
    # The sanitizer runtimes come from the executable instead, so this only
    # holds for the plain build.
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
endfunction()

# Sets <out> to TRUE when target <library> links the framework, itself or
# through the libraries it passes on.
function(se_links_framework library out)
  set(found FALSE)
  if(library STREQUAL "se_sdk2" OR library STREQUAL "SeSdk2::se_sdk2")
    set(found TRUE)
  elseif(TARGET ${library})
    get_target_property(next ${library} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS next)
      se_links_framework("${item}" item_found)
      if(item_found)
        set(found TRUE)
        break()
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(se_add_module_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME;VERSION;COMPANY;PRODUCT"
                        "SOURCES;LINK")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "se_add_module_library(${target} SOURCES <file>... [OUTPUT_NAME <name>] "
                        "[VERSION <M.m.p>] [COMPANY <text>] [PRODUCT <text>] [LINK <lib>...]): "
                        "unexpected '${ARG_UNPARSED_ARGUMENTS}'")
  endif()
  set(project_version ${PROJECT_VERSION})
  if(NOT project_version) # a project() without VERSION
    set(project_version 1.0.0)
  endif()
  foreach(default IN ITEMS OUTPUT_NAME:${target} VERSION:${project_version}
                           COMPANY:${PROJECT_NAME} PRODUCT:${target})
    string(REPLACE ":" ";" default ${default})
    list(GET default 0 key)
    list(GET default 1 value)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} ${value})
    endif()
  endforeach()
  if(NOT ARG_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "se_add_module_library(${target}): VERSION must be M.m.p, not '${ARG_VERSION}'")
  endif()

  add_library(${target} SHARED ${ARG_SOURCES})
  # The framework comes last; where a library of LINK brings it already, it
  # stays where that library puts it, so the archives' order (and with it
  # the bytes) is the one that library gives.
  set(framework se_sdk2)
  foreach(library IN LISTS ARG_LINK)
    se_links_framework(${library} brings)
    if(brings)
      set(framework "")
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LINK} ${framework})
  se_library_target(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(WIN32)
    se_module_dll_files(${target} ${ARG_OUTPUT_NAME} ${ARG_VERSION} "${ARG_COMPANY}"
                        "${ARG_PRODUCT}")
  else()
    se_module_so_options(${target})
  endif()
endfunction()
