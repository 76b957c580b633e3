// What the program's own definitions of the C++ runtime's parts promise, for its tests.
#pragma once

#include <cstddef>

namespace crt {

// The C++ runtime keeps its record of a failure just below the object thrown, at a size of its
// own (doc/performance.md gives it): each of the runtime's failure slots leaves it this
// much room, more than any target's record takes.
constexpr std::size_t FailureRecordRoom = 256;

} // namespace crt
