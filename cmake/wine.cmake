# Windows programs of a cross build run under Wine through wine-run, a
# wrapper generated into the build tree: headless, no standard input, and a
# Wine prefix of the build's own (created by the first run, 12 s, ~600 MB).
# Tests, test discovery and tools all use it as their emulator.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

find_program(SE_WINE wine REQUIRED)
set(SE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
# wine-run starts each program through this launcher, which hands it the
# program's exit code as Wine's server keeps it (see its head). It quotes
# the program's arguments as the validator's Windows child runner does.
add_executable(wine_launch ${PROJECT_SOURCE_DIR}/tools/wine_launch/wine_launch.cpp)
target_include_directories(wine_launch PRIVATE ${PROJECT_SOURCE_DIR}/validator/isolation/include)
target_link_options(wine_launch PRIVATE -municode)
set(SE_WINE_LAUNCH ${CMAKE_BINARY_DIR}/wine_launch.exe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${SE_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SE_WINE_RUN})
