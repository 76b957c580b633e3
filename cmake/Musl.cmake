# The portable program is linked against musl, statically: the C library the build matrix
# (packaging/matrix) pins for the target, Debian's musl-dev at that version, unpacked into the
# build tree from the package tools/fetch-musl downloaded. The compiler stays Debian's GCC for
# glibc: its C++ headers and runtime are used with musl's C headers and library, and the link is
# the project's own (cmake/musl-static.gcc). Sets CORVASIL_MUSL_VERSION, CORVASIL_MUSL_ROOT,
# CORVASIL_MUSL_APPLIES_RELR and CORVASIL_LINKER_MAKES_STATIC_PIE.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                OUTPUT_STRIP_TRAILING_WHITESPACE)
include(${PROJECT_SOURCE_DIR}/cmake/Matrix.cmake)
corvasil_matrix_row(${triple} target)
if(NOT target_FOUND)
  message(FATAL_ERROR "${triple} has no line in packaging/matrix: no musl to link")
endif()
set(architecture ${target_debian})
set(pinned ${target_musl})
if(NOT pinned)
  message(FATAL_ERROR "packaging/matrix names no musl for ${triple}: it has no portable program")
endif()
string(REGEX REPLACE "^[^/]*/" "" CORVASIL_MUSL_PACKAGE_VERSION ${pinned})
string(REGEX REPLACE "^([0-9]+:)?([^-]+).*$" "\\2" CORVASIL_MUSL_VERSION
       ${CORVASIL_MUSL_PACKAGE_VERSION})
string(REGEX REPLACE "^[0-9]+:" "" file_version ${CORVASIL_MUSL_PACKAGE_VERSION})

set(CORVASIL_MUSL_DEBS "$ENV{HOME}/.cache/corvasil/musl" CACHE PATH
    "Where tools/fetch-musl put the musl-dev packages that the portable programs link")
set(deb ${CORVASIL_MUSL_DEBS}/musl-dev_${file_version}_${architecture}.deb)
if(NOT EXISTS ${deb})
  message(FATAL_ERROR "${deb} not found: tools/fetch-musl downloads it (tools/install-test-deps "
                      "runs it)")
endif()
set(unpacked ${CMAKE_BINARY_DIR}/musl)
set(unpacked_from)
if(EXISTS ${unpacked}/unpacked-from)
  file(READ ${unpacked}/unpacked-from unpacked_from)
endif()
if(NOT unpacked_from STREQUAL deb OR ${deb} IS_NEWER_THAN ${unpacked}/unpacked-from)
  file(REMOVE_RECURSE ${unpacked})
  execute_process(COMMAND dpkg-deb -x ${deb} ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  # What make-sbom names: the package as Debian describes it.
  execute_process(COMMAND dpkg-deb --field ${deb} OUTPUT_FILE ${unpacked}/control
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "/.*$" "" release ${pinned})
  file(WRITE ${unpacked}/release "${release}\n")
  file(GLOB libc ${unpacked}/usr/lib/*-linux-musl*/libc.a)
  get_filename_component(folder ${libc} DIRECTORY)
  # The start files come with debug information, whose relocations on riscv64
  # (R_RISCV_SET_ULEB128, from Debian 13's binutils) crash the linker of Debian 12's.
  file(GLOB start_files ${folder}/*.o)
  foreach(start_file IN LISTS start_files)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-debug ${start_file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(WRITE ${unpacked}/unpacked-from ${deb})
endif()
file(GLOB libc ${unpacked}/usr/lib/*-linux-musl*/libc.a)
get_filename_component(CORVASIL_MUSL_ROOT ${libc} DIRECTORY)
get_filename_component(musl_triple ${CORVASIL_MUSL_ROOT} NAME)
set(musl_include ${unpacked}/usr/include/${musl_triple})

# musl's start file applies packed relative relocations (DT_RELR) from 1.2.4 on; 1.2.3's static
# PIE start ignores them and the program crashes before main.
if(CORVASIL_MUSL_VERSION VERSION_GREATER_EQUAL 1.2.4)
  set(CORVASIL_MUSL_APPLIES_RELR ON)
else()
  set(CORVASIL_MUSL_APPLIES_RELR OFF)
endif()

# No system header folder of glibc's: GCC's C++ headers, then its own (stddef.h, stdarg.h, the
# intrinsics), then musl's. libstdc++'s configuration asks glibc's version of the C library
# (bits/os_defines.h): musl is no glibc of any version.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(includes)
foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(folder MATCHES "/c\\+\\+/")
    string(APPEND includes " -isystem ${folder}")
  endif()
endforeach()
string(APPEND CMAKE_CXX_FLAGS
       " -nostdinc${includes} -isystem ${gcc_include} -isystem ${musl_include}"
       " '-D__GLIBC_PREREQ(major,minor)=0'")
string(APPEND CMAKE_C_FLAGS " -nostdinc -isystem ${gcc_include} -isystem ${musl_include}")
# Every link of the build static, the checks' included: a static PIE (musl has the start file
# for one on every target) but on MIPS, whose linker writes the number of output sections into
# the dynamic section (DT_MIPS_UNREFEXTNO), so that a PIE's bytes would depend on its debug
# sections. musl's folder first in the driver's search (-B), so that the start files and libc.a
# found are musl's; cmake/musl-static.gcc names them. No default library: g++ would add glibc's libm
# and all of libstdc++, of which the program needs only the language support (libsupc++).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  set(CORVASIL_LINKER_MAKES_STATIC_PIE OFF)
  set(static -static)
else()
  set(CORVASIL_LINKER_MAKES_STATIC_PIE ON)
  set(static -static-pie)
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${static} -B${CORVASIL_MUSL_ROOT}/"
       " -specs=${CMAKE_CURRENT_LIST_DIR}/musl-static.gcc -nodefaultlibs")
