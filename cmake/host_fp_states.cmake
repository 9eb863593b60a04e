# The named host floating-point states (host/host_fp_states.txt) for both
# sides: SE_HOST_FP_STATES, the names in order, for the tests that run once
# per state; and host_fp_states.inc in the build tree, the rows of the C++
# table kHostFpStates (host/host_fp_state.h includes it). Comment lines start
# with '#'; a row is four fields apart by '|'.
#
# As a script, it writes host_fp_states.inc alone, into OUT_DIR (for
# programs built outside CMake, such as scripts/guard-cost's):
#   cmake -DOUT_DIR=DIR -P cmake/host_fp_states.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT OUT_DIR)
    message(FATAL_ERROR "usage: cmake -DOUT_DIR=DIR -P cmake/host_fp_states.cmake")
  endif()
endif()
get_filename_component(se_fp_source_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(se_fp_states_file ${se_fp_source_dir}/host/host_fp_states.txt)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${se_fp_states_file})
endif()
file(STRINGS ${se_fp_states_file} se_fp_state_rows)
set(SE_HOST_FP_STATES "")
set(se_fp_state_rows_cpp "")
foreach(row IN LISTS se_fp_state_rows)
  string(STRIP "${row}" row)
  if(row STREQUAL "" OR row MATCHES "^#")
    continue()
  endif()
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 4)
    message(FATAL_ERROR "${se_fp_states_file}: not four fields: ${row}")
  endif()
  list(TRANSFORM fields STRIP)
  list(GET fields 0 name)
  list(GET fields 1 mxcsr)
  list(GET fields 2 x87)
  list(GET fields 3 about)
  if(name IN_LIST SE_HOST_FP_STATES OR name STREQUAL "default")
    message(FATAL_ERROR "${se_fp_states_file}: ${name} twice")
  endif()
  list(APPEND SE_HOST_FP_STATES ${name})
  string(APPEND se_fp_state_rows_cpp "    {\"${name}\", \"${about}\", ${mxcsr}u, ${x87}u},\n")
endforeach()
if(SE_HOST_FP_STATES STREQUAL "")
  message(FATAL_ERROR "${se_fp_states_file}: no states")
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  set(SE_GENERATED_DIR ${OUT_DIR})
else()
  set(SE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
endif()
file(CONFIGURE OUTPUT ${SE_GENERATED_DIR}/host_fp_states.inc
     CONTENT "// Made by cmake/host_fp_states.cmake from host/host_fp_states.txt.\n${se_fp_state_rows_cpp}"
     @ONLY)
# Every target that includes host_fp_state.h finds the rows.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  include_directories(${SE_GENERATED_DIR})
endif()
