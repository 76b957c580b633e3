// What the C++ runtime takes from the program when the program defines it, defined here in place
// of libstdc++'s own. The program links this file as an object, so these definitions are found
// before the library's; the package tests fail when the library's are linked in again.
#include "rtl/Lifecycle.h"

#include <cxxabi.h>

// The default terminate handler. Where the C++ runtime gives up (no memory left even for a
// failure), the run still ends as runtime error 217 and nothing reaches standard error; and
// libstdc++'s handler, with its name demangler, stays out of the program.
namespace __gnu_cxx {                                       // NOLINT(readability-identifier-naming)
void __verbose_terminate_handler() { rtl::EndRunAtOnce(); } // NOLINT(readability-identifier-naming)
} // namespace __gnu_cxx

namespace {

// The program has one thread, so its failures in flight need no thread-local home: libstdc++'s
// costs every start a thread-local segment and a dependency on the dynamic loader itself. The
// C++ ABI's record is two or three words; this has room for more.
alignas(void *) unsigned char exceptionGlobals[8 * sizeof(void *)];

} // namespace

namespace __cxxabiv1 { // NOLINT(readability-identifier-naming)

extern "C" __cxa_eh_globals *__cxa_get_globals() noexcept { // NOLINT(readability-identifier-naming)
  return reinterpret_cast<__cxa_eh_globals *>(exceptionGlobals);
}

extern "C" __cxa_eh_globals *__cxa_get_globals_fast() noexcept { // NOLINT
  return reinterpret_cast<__cxa_eh_globals *>(exceptionGlobals);
}

} // namespace __cxxabiv1
