# The emulator that runs a Linux target's tests, named in one place: qemu's user-mode program and
# processor for the target's GNU triple, from the build matrix (packaging/matrix), with the
# target's C library from /usr/<triple>. Sets CMAKE_CROSSCOMPILING_EMULATOR in the caller's
# scope where that qemu is installed; `cpu`, when not empty, stands in for the matrix's.
function(corvasil_use_qemu triple cpu)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/matrix rows REGEX "^${triple} ")
  if(NOT rows)
    message(STATUS "${triple} is not in packaging/matrix: no qemu to run its tests")
    return()
  endif()
  string(REGEX REPLACE " +" ";" fields "${rows}")
  list(GET fields 6 processor)
  list(GET fields 7 matrix_cpu)
  if(NOT cpu AND NOT matrix_cpu STREQUAL "-")
    set(cpu ${matrix_cpu})
  endif()
  find_program(CORVASIL_QEMU NAMES qemu-${processor}-static)
  if(CORVASIL_QEMU)
    # The loader searches the multiarch folders first, and qemu falls back from /usr/<triple> to
    # the host's: where the target's own libc6 is installed too, the two C libraries would mix.
    set(emulator ${CORVASIL_QEMU} -L /usr/${triple} -E LD_LIBRARY_PATH=/lib)
    if(cpu)
      list(APPEND emulator -cpu ${cpu})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator} PARENT_SCOPE)
  endif()
endfunction()
