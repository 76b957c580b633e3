#pragma once

#include <span>

namespace rtl {

// A program module: its initialization runs at start-up, its finalization at shut-down.
struct Module {
  void (*initialize)();
  void (*finalize)();
};

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitRuntimeError = 217;

// Starts the runtime, initializes `modules` in order, runs `mainBody`, finalizes what was
// initialized in reverse and closes the standard streams. A failure that escapes, or output the
// close could not hand over, ends the run with the runtime error line. Returns the exit status.
int RunProgram(std::span<const Module> modules, void (*mainBody)());

// Ends the process at once as runtime error 217 with no known site, handing held output over
// first; no module is finalized. The C++ runtime's last resort, when a failure cannot be raised.
[[noreturn]] void EndRunAtOnce();

} // namespace rtl
