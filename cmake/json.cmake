# nlohmann's JSON (header-only, Debian's nlohmann-json3-dev) as the target
# se_json, for modhost's JSON report and the tests that read it.
add_library(se_json INTERFACE)
find_package(nlohmann_json 3 QUIET)
if(nlohmann_json_FOUND)
  target_link_libraries(se_json INTERFACE nlohmann_json::nlohmann_json)
else()
  # Cross builds look for packages only under their own root; the header-only
  # library from the build machine serves them just as well.
  set(json_include ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
  target_include_directories(se_json SYSTEM INTERFACE ${json_include})
endif()
