# Cross build for another Linux architecture with Debian's cross compilers (g++-<triple>), the
# target named by its GNU triple: cmake -DCORVASIL_TRIPLE=aarch64-linux-gnu. Tests run the
# programs under qemu's user mode with that architecture's C library from /usr/<triple>.
set(CORVASIL_TRIPLE "" CACHE STRING "GNU triple of the target, such as aarch64-linux-gnu")
set(CORVASIL_QEMU_CPU "" CACHE STRING
    "The processor qemu emulates for the tests, in place of packaging/matrix's (arm1176, ...)")
# The checks CMake compiles read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVASIL_TRIPLE CORVASIL_QEMU_CPU)
if(NOT CORVASIL_TRIPLE)
  message(FATAL_ERROR "Name the target: -DCORVASIL_TRIPLE=aarch64-linux-gnu, for example")
endif()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${CORVASIL_TRIPLE})
set(CMAKE_C_COMPILER ${CORVASIL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CORVASIL_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVASIL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Only the tests need qemu.
include(${CMAKE_CURRENT_LIST_DIR}/Qemu.cmake)
corvasil_use_qemu(${CORVASIL_TRIPLE} "${CORVASIL_QEMU_CPU}")
