# Run by CPack once it has made the packages: see normalize-package for what it changes and why.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/normalize-package ${CPACK_PACKAGE_FILES}
                COMMAND_ERROR_IS_FATAL ANY)
