# Writes the audition page: the template with the version, the worklet's
# code, the page's script and velm.wasm (as hexadecimal text) put in.
#   cmake -DTEMPLATE=... -DWORKLET=... -DSCRIPT=... -DWASM=... -DVERSION=... -DOUT=... -P embed.cmake
# The page is written beside OUT first and renamed, so a failure never
# leaves a partial one.
cmake_minimum_required(VERSION 3.25)
foreach(var TEMPLATE WORKLET SCRIPT WASM VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${TEMPLATE}" page)
file(READ "${WORKLET}" worklet)
file(READ "${SCRIPT}" script)
file(READ "${WASM}" wasm_hex HEX)
foreach(part worklet script)
  if("${${part}}" MATCHES "</script" OR "${${part}}" MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "embed.cmake: ${part} holds </script or a placeholder; it cannot be embedded")
  endif()
endforeach()
# 64 bytes a line.
string(REGEX REPLACE "([0-9a-f]{128})" "\\1\n" wasm_hex "${wasm_hex}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@WASM_HEX@" "${wasm_hex}" page "${page}")
string(REPLACE "@WORKLET@" "${worklet}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
file(WRITE "${OUT}.tmp" "${page}")
file(RENAME "${OUT}.tmp" "${OUT}")
