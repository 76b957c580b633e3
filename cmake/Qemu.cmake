# The emulator that runs a Linux target's tests, named in one place: qemu's user-mode program and
# processor for the target's GNU triple, from the build matrix (packaging/matrix), with the
# target's C library from /usr/<triple>. Sets CMAKE_CROSSCOMPILING_EMULATOR in the caller's
# scope where that qemu is installed; `cpu`, when not empty, stands in for the matrix's.
include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)

function(corvasil_use_qemu triple cpu)
  corvasil_matrix_row(${triple} target)
  if(NOT target_FOUND)
    message(STATUS "${triple} is not in packaging/matrix: no qemu to run its tests")
    return()
  endif()
  if(target_qemu STREQUAL "native")
    return()
  endif()
  if(NOT cpu)
    set(cpu ${target_cpu})
  endif()
  find_program(CORVASIL_QEMU NAMES qemu-${target_qemu}-static)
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
