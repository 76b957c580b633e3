// The few operating-system calls the runtime rests on. Each platform implements this header in
// one file (Posix.cpp, Windows.cpp) and the build links exactly one of them; unit tests link a
// fake instead, so the seam costs nothing at run time.
#pragma once

#include "zone/CivilDate.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace os {

// A descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;

enum class StdStream { Input, Output, Error };

enum class HandleKind {
  Unknown,   // the type cannot be determined: no usable handle
  Character, // a console or another character device
  Other,     // a file, a pipe, anything else
};

struct ReadResult {
  std::size_t count; // bytes delivered; 0 at end of input
  int error;         // 0, or the system's error code
};

// Runs before anything else: makes the process's environment what the runtime expects.
void PrepareProcess();

Handle StandardHandle(StdStream stream);
HandleKind KindOf(Handle handle);

// Writes every byte or stops at the first failure. Returns 0 or the system's error code.
int WriteAll(Handle handle, const char *data, std::size_t size);

// One system read of up to `capacity` bytes.
ReadResult Read(Handle handle, char *data, std::size_t capacity);

bool IsBrokenPipe(int error);

// The current local wall-clock time, or nothing when the system cannot express it.
std::optional<zone::LocalTime> ReadLocalClock();

// The user's date separator, which replaces '/' in date patterns.
char UserDateSeparator();

// Ends the process with `status` at once: nothing registered to run at exit runs.
[[noreturn]] void Exit(int status);

// A code address as the same number in every run of the same binary.
std::uint32_t CodeAddress(const void *address);

} // namespace os
