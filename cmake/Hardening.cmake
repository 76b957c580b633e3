# The flags of Debian's hardening=+all, for every Linux build but the sanitizers' (whose runtime
# brings its own checks and does not mix with fortified functions).
if(WIN32)
  return()
endif()

if(CORVASIL_PORTABLE)
  # -static-pie links the position-independent program itself; CMake's -pie would undo it.
  add_compile_options(-fPIE)
else()
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                    -Wformat -Werror=format-security
                    # Fortified functions need the optimiser; a compiler may define it already.
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
