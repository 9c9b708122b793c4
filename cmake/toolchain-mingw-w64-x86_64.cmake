# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix).
# The posix thread model: std::thread and std::mutex come from winpthread, linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vl_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vl_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vl_mingw_prefix}-g++-posix)
set(CMAKE_ASM_COMPILER ${vl_mingw_prefix}-gcc-posix)
set(CMAKE_RC_COMPILER ${vl_mingw_prefix}-windres)
set(CMAKE_OBJCOPY ${vl_mingw_prefix}-objcopy CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${vl_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through wine (see scripts/build-windows.sh).
find_program(VL_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VL_WINE64})
endif()
