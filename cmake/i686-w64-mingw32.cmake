# Cross build for 32-bit x86 Windows with Debian's mingw-w64; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The exe that ships uses the win32 thread model: it links no threading library and imports only
# what Windows XP has. GoogleTest needs std::mutex, which only the posix model offers, so the
# unit tests' build asks for that one.
set(CORVASIL_MINGW_THREADS win32 CACHE STRING "mingw-w64 thread model: win32 or posix")
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${CORVASIL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${CORVASIL_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Only the tests need Wine.
find_program(CORVASIL_WINE NAMES wine)
if(CORVASIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVASIL_WINE})
endif()
