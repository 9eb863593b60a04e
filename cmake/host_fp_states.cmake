# The named host floating-point states (host/host_fp_states.txt) for both
# sides: SE_HOST_FP_STATES, the names in order, for the tests that run once
# per state; and host_fp_states.inc in the build tree, the rows of the C++
# table kHostFpStates (host/host_fp_state.h includes it). Comment lines start
# with '#'; a row is four fields apart by '|'.
set(se_fp_states_file ${PROJECT_SOURCE_DIR}/host/host_fp_states.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${se_fp_states_file})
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
set(SE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${SE_GENERATED_DIR}/host_fp_states.inc
     CONTENT "// Made by cmake/host_fp_states.cmake from host/host_fp_states.txt.\n${se_fp_state_rows_cpp}"
     @ONLY)
# Every target that includes host_fp_state.h finds the rows.
include_directories(${SE_GENERATED_DIR})
