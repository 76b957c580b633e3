# What ships: the install tree, and the archive CPack makes of it for the portable Linux archive
# and the Windows zip. The Debian package is debhelper's (debian/), made of the same install tree.

set(CORVASIL_VENDOR "The Corvasil developers")
set(CORVASIL_CONTACT "${CORVASIL_VENDOR} <developers@corvasil.invalid>")
set(CORVASIL_COPYRIGHT "Copyright 2026 ${CORVASIL_VENDOR}")

include(GNUInstallDirs)
# Directories keep these modes whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What the build was made with, for the release's steps (packaging/make-sbom), which read this
# record rather than CMake's own files.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/build-record.json @ONLY CONTENT [[{
  "compiler": "@CMAKE_CXX_COMPILER@",
  "system": "@CMAKE_SYSTEM_NAME@",
  "version": "@PROJECT_VERSION@"
}
]])

# The name packaging/artifacts.py gives artifact `key` of this version, where its pattern names
# one, for the processor `processor`.
function(corvasil_artifact_name key processor variable)
  set(where)
  if(processor)
    set(where --processor ${processor})
  endif()
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/artifacts.py name ${key}
                          --version ${PROJECT_VERSION} ${where}
                  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} ${name} PARENT_SCOPE)
endfunction()

# Compressed with no name or time stored, so that the bytes depend on the contents alone.
function(corvasil_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

set(CPACK_PACKAGE_NAME corvasil)
set(CPACK_PACKAGE_VENDOR "${CORVASIL_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${CORVASIL_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# The same bytes from every build of the same sources, as far as the packages go.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Normalize.cmake)

if(WIN32)
  # Explorer's Properties and the loader read these: the version, and a manifest that runs the
  # program as its invoker and as a program of every Windows from Vista on.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/corvasil.exe.manifest.in corvasil.exe.manifest
                 @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/corvasil.rc.in corvasil.rc @ONLY)
  target_sources(corvasil PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/corvasil.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/corvasil.rc APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_BINARY_DIR}/corvasil.exe.manifest)

  # A zip for Windows users: the exe, and texts that Notepad shows with their line breaks.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS corvasil RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows/PrepareExe.cmake)
  # CPack adds the generator's ending to the name.
  corvasil_artifact_name(windows-zip "" zip_name)
  cmake_path(GET zip_name STEM LAST_ONLY CPACK_PACKAGE_FILE_NAME)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The manual page is dated by the version's changelog entry, the release's own date.
configure_file(${PROJECT_SOURCE_DIR}/doc/corvasil.1.in corvasil.1 @ONLY)
corvasil_gzip(${CMAKE_CURRENT_BINARY_DIR}/corvasil.1 ${CMAKE_CURRENT_BINARY_DIR}/corvasil.1.gz)
set(compressed_docs ${CMAKE_CURRENT_BINARY_DIR}/corvasil.1.gz)

install(TARGETS corvasil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# binutils' strip keeps the compilers' notes, which a package has no use for.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvasil\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvasil.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(CORVASIL_PORTABLE)
  # One folder to unpack anywhere: the program, its manual page, what it is and its licences.
  # The oldest kernel it is said to run on is the one Debian's toolchain for the architecture
  # targets, as glibc's start file records it; musl, which the program links, asks for less.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crt1.o
                  OUTPUT_VARIABLE start_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_READELF} --notes ${start_file} OUTPUT_VARIABLE notes)
  string(REGEX MATCH "ABI: ([0-9]+\\.[0-9]+)" kernel "${notes}")
  set(CORVASIL_MINIMUM_KERNEL ${CMAKE_MATCH_1})
  if(CORVASIL_LINKER_MAKES_STATIC_PIE)
    set(CORVASIL_STATIC_KIND "a static position-independent executable, loaded at a random address")
  else()
    set(CORVASIL_STATIC_KIND "a static executable")
  endif()
  # Which processors run it, in words, and its processor's name: the build matrix's, for the
  # compiler's target; CMake's name for the processor where the matrix has no words.
  include(${PROJECT_SOURCE_DIR}/cmake/Matrix.cmake)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  corvasil_matrix_row(${triple} target)
  set(CORVASIL_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
  if(target_processor)
    set(CORVASIL_PROCESSOR ${target_processor})
  endif()
  set(CORVASIL_MACHINES ${CORVASIL_PROCESSOR})
  if(target_machines)
    set(CORVASIL_MACHINES ${target_machines})
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/README README @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  # musl's licence asks for its notices in every copy: Debian's record of them, whole.
  install(FILES ${CORVASIL_MUSL_ROOT}/../../share/doc/musl-dev/copyright DESTINATION .
          RENAME LICENSE.musl)
  set(CPACK_GENERATOR TGZ)
  # Named by the processor, as uname -m says it: x86_64, aarch64, arm, i686; the archive is
  # named by its folder.
  corvasil_artifact_name(portable-folder ${CORVASIL_PROCESSOR} CPACK_PACKAGE_FILE_NAME)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Debian's documentation folder: the licence and the release history.
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvasil)
  corvasil_gzip(${PROJECT_SOURCE_DIR}/debian/changelog
                ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  list(APPEND compressed_docs ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${docdir})

  # The architecture the compiler builds for, in Debian's name for it, not the build machine's.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${triple} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # The Debian package is debhelper's (debian/), built from the source package; the tests build
  # it for this architecture where dpkg-shlibdeps can work out its dependencies, from that
  # architecture's own C library package.
  set(CORVASIL_DEBIAN_ARCHITECTURE ${architecture})
  set(CORVASIL_DEBIAN_PACKAGE ON)
  if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-query -W -f=\${Status} libc6:${architecture}
                    OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status MATCHES "ok installed")
      message(STATUS "No Debian package: dpkg-shlibdeps needs libc6:${architecture}, which is "
                     "not installed (dpkg --add-architecture ${architecture}, where the release has it)")
      set(CORVASIL_DEBIAN_PACKAGE OFF)
    endif()
  endif()
endif()
add_custom_target(corvasil_docs ALL DEPENDS ${compressed_docs})
if(CORVASIL_PORTABLE)
  include(CPack)
endif()
