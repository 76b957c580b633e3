# The release's version and date are its debian/changelog entry's, read as dpkg reads them.
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(NOT DPKG_PARSECHANGELOG)
  message(FATAL_ERROR "dpkg-parsechangelog not found: it reads the version from debian/changelog "
                      "(apt-get install dpkg-dev)")
endif()
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
foreach(field Version Timestamp)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${changelog} -S ${field}
                  OUTPUT_VARIABLE changelog_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# CMake's own version has neither Debian's epoch nor its revision.
string(REGEX REPLACE "^([0-9]+:)?([^-]+).*$" "\\2" CORVASIL_VERSION ${changelog_Version})
# string(TIMESTAMP) tells the time SOURCE_DATE_EPOCH holds, when it is set. The caller's is
# given back, or none: compilers refuse an empty one.
set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${changelog_Timestamp})
string(TIMESTAMP CORVASIL_RELEASE_DATE "%Y-%m-%d" UTC)
if(caller_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} ${caller_epoch})
endif()
