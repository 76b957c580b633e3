# How a test that runs the program is added: natively, under qemu for another Linux, or under Wine
# once in each prefix.

# Wine starts slowly: each prefix is made once per test run, with one Wine server kept up.
# `wine_prefixes` lists name, architecture and the Windows version the prefix reports.
if(WIN32)
  if(program_tests)
    # Both ends of the range: Windows XP itself, and the WOW64 road of every current Windows.
    set(wine_prefixes xp win32 winxp win10 win64 win10)
  else()
    set(wine_prefixes win10 win64 win10)
  endif()
  set(wine_names)
  while(wine_prefixes)
    list(POP_FRONT wine_prefixes name arch version)
    # tools/run-tests keeps this folder in memory where the tests run in an emulated machine.
    set(prefix ${CMAKE_BINARY_DIR}/wine/${name})
    # Wine wants a runtime folder of the user's own; without one it says so on standard error.
    set(runtime XDG_RUNTIME_DIR=${prefix}-runtime)
    add_test(NAME wine.${name}.prefix
             COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} WINEARCH=${arch} WINEDEBUG=-all
                     ${runtime} ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/make-wine-prefix ${prefix}
                     ${version})
    add_test(NAME wine.${name}.stop
             COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} wineserver --kill)
    set_tests_properties(wine.${name}.prefix PROPERTIES FIXTURES_SETUP wine.${name})
    set_tests_properties(wine.${name}.stop PROPERTIES FIXTURES_CLEANUP wine.${name})
    set(wine_environment_${name} "WINEPREFIX=${prefix}" "WINEDEBUG=-all" "${runtime}"
        "CORVASIL_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
    list(APPEND wine_names ${name})
  endwhile()
elseif(CMAKE_CROSSCOMPILING)
  # The tests split the command on spaces.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  list(APPEND test_environment "CORVASIL_EMULATOR=${emulator}")
endif()

# Adds `name` running COMMAND in the suite's folder DIRECTORY, once, or once in each Wine prefix.
function(corvasil_add_process_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "COMMAND;ENVIRONMENT")
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DIRECTORY})
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${folder})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${unittest_skipped}
                         ENVIRONMENT "${test_environment};${arg_ENVIRONMENT}")
    return()
  endif()
  foreach(wine IN LISTS wine_names)
    add_test(NAME ${wine}.${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${folder})
    set_tests_properties(${wine}.${name} PROPERTIES SKIP_RETURN_CODE ${unittest_skipped}
      ENVIRONMENT "${test_environment};${wine_environment_${wine}};${arg_ENVIRONMENT}"
      FIXTURES_REQUIRED wine.${wine})
  endforeach()
endfunction()
