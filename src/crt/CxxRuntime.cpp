// What the C++ runtime takes from the program when the program defines it, defined here in place
// of libstdc++'s own: the default terminate handler, the record of the failures in flight and the
// memory of a failure (its emergency pool). The program links this file as an object, so these
// definitions are found before the library's; package.Debian, package.Portable and package.Exe
// (test_terminate_handler_and_exception_record_are_the_runtimes_own) fail when the library's are
// linked in again, or the heap with them.
#include "crt/CxxRuntime.h"
#include "rtl/Lifecycle.h"

#include <cstddef>
#include <cxxabi.h>
#include <exception>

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

namespace {

// Room for the failures in flight at once: one, another raised while it is handled, and spare.
constexpr std::size_t FailureSlots = 4;
// The object's own room is more than any failure of the runtime needs.
constexpr std::size_t RecordRoom = crt::FailureRecordRoom;
constexpr std::size_t ObjectRoom = 256;

// Aligned as the C library's heap aligns a block, which is all the runtime's own allocation had.
struct alignas(std::max_align_t) FailureSlot {
  unsigned char bytes[RecordRoom + ObjectRoom];
  bool used;
};

FailureSlot failureSlots[FailureSlots];

} // namespace

namespace __cxxabiv1 { // NOLINT(readability-identifier-naming)

// The memory of a failure being raised, from the program's own slots rather than the heap:
// libstdc++'s takes the heap, with a pool that it allocates at every start and guards by a
// mutex, which the dynamic program's loader binds at every start too. Where the room runs out,
// the run ends as the C++ runtime ends it when it has no memory for a failure.
extern "C" void *__cxa_allocate_exception(std::size_t size) noexcept { // NOLINT
  for (FailureSlot &slot : failureSlots) {
    if (!slot.used && size <= ObjectRoom) {
      slot.used = true;
      // Volatile, so that the compiler keeps the loop rather than call memset, which the
      // dynamic program would then import. The runtime expects its record zeroed.
      volatile unsigned char *record = slot.bytes;
      for (std::size_t at = 0; at < RecordRoom; ++at) {
        record[at] = 0;
      }
      return slot.bytes + RecordRoom;
    }
  }
  std::terminate();
}

extern "C" void __cxa_free_exception(void *object) noexcept { // NOLINT
  for (FailureSlot &slot : failureSlots) {
    if (object == slot.bytes + RecordRoom) {
      slot.used = false;
    }
  }
}

} // namespace __cxxabiv1
