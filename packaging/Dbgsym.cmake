# Run by CPack once it has made the Debian package: the debug symbols package in CPack's output
# folder, made from the program's split-off debug information and normalized like every package.
execute_process(COMMAND ${CPACK_CORVASIL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make-dbgsym
                        ${CPACK_PACKAGE_FILES} ${CPACK_CORVASIL_DEBUG_FILE}
                        ${CPACK_PACKAGE_DIRECTORY}
                OUTPUT_VARIABLE dbgsym OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CPACK_CORVASIL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/normalize-package
                        ${dbgsym}
                COMMAND_ERROR_IS_FATAL ANY)
