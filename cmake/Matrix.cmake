# Tables shaped like the build matrix (packaging/matrix, tests/groups): a header naming the
# columns, then rows. corvasil_table_row(FILE KEY_COLUMN KEY PREFIX) sets PREFIX_FOUND, and
# PREFIX_<column> for each column the header names, in the caller's scope, from the row whose
# KEY_COLUMN is KEY; a field that says - is empty.
function(corvasil_table_row file key_column key prefix)
  file(STRINGS ${file} lines REGEX "^[^#]")
  list(POP_FRONT lines header)
  separate_arguments(columns UNIX_COMMAND "${header}")
  list(FIND columns ${key_column} key_index)
  set(${prefix}_FOUND FALSE PARENT_SCOPE)
  foreach(line IN LISTS lines)
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(GET fields ${key_index} row_key)
    if(NOT row_key STREQUAL key)
      continue()
    endif()
    set(${prefix}_FOUND TRUE PARENT_SCOPE)
    foreach(column field IN ZIP_LISTS columns fields)
      if(field STREQUAL "-")
        set(field "")
      endif()
      set(${prefix}_${column} "${field}" PARENT_SCOPE)
    endforeach()
    return()
  endforeach()
endfunction()

# The build matrix's row for TRIPLE: corvasil_matrix_row(TRIPLE PREFIX), as corvasil_table_row.
set(CORVASIL_MATRIX_FILE ${CMAKE_CURRENT_LIST_DIR}/../packaging/matrix)
macro(corvasil_matrix_row triple prefix)
  corvasil_table_row(${CORVASIL_MATRIX_FILE} triple ${triple} ${prefix})
endmacro()
