# Run by CPack on the installed tree, before it zips it: see prepare-exe.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/prepare-exe
                        ${CPACK_TEMPORARY_DIRECTORY}/corvasil.exe
                COMMAND_ERROR_IS_FATAL ANY)
