# The flags of Debian's hardening=+all, for every Linux build but the sanitizers' (whose runtime
# brings its own checks and does not mix with fortified functions). Protections that depend on
# the processor are given where the compiler says its target has them, so that each architecture
# gets what it can have and none stops on a flag meant for another.
if(WIN32)
  return()
endif()
include(CheckCXXCompilerFlag)

if(CORVASIL_PORTABLE)
  # -static-pie links the position-independent program itself; CMake's -pie would undo it.
  add_compile_options(-fPIE)
else()
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                    # Fortified functions need the optimiser; a compiler may define it already.
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
# Stack clash protection, and control-flow protection by the target's own means: CET on x86,
# pointer authentication and branch targets on arm64.
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "CORVASIL_COMPILER_HAS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)
