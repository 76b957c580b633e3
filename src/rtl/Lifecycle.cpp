#include "rtl/Lifecycle.h"

#include "os/Os.h"
#include "rtl/CallSite.h"
#include "rtl/Exceptions.h"
#include "rtl/RuntimeError.h"
#include "rtl/TextStreams.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace rtl {

namespace {

// Where a failure was raised, or nothing on the normal road.
using Failure = std::optional<const void *>;

Failure StartAndRun(std::span<const Module> modules, void (*mainBody)(), std::size_t &started) {
  try {
    for (const Module &module : modules) {
      if (module.initialize != nullptr) {
        module.initialize();
      }
      ++started;
    }
    mainBody();
  } catch (const Exception &failure) {
    return failure.Site();
  } catch (...) {
    return nullptr; // raised outside the runtime: no site to name
  }
  return std::nullopt;
}

Failure FinalizeInReverse(std::span<const Module> modules, std::size_t started) {
  Failure failure;
  while (started > 0) {
    const Module &module = modules[--started];
    try {
      if (module.finalize != nullptr) {
        module.finalize();
      }
    } catch (const Exception &raised) {
      failure = failure.value_or(raised.Site());
    } catch (...) {
      failure = failure.value_or(nullptr);
    }
  }
  return failure;
}

// Held output that the close cannot hand over would otherwise be lost while the run reports
// success, so the shut-down tests the close.
[[gnu::noinline]] Failure CloseStandardStreams() {
  CloseAll();
  try {
    IoTest(RTL_CALL_SITE());
  } catch (const Exception &failure) {
    return failure.Site();
  }
  return std::nullopt;
}

int EndWithRuntimeError(const void *site) {
  const Text line =
      RuntimeErrorLine(ExitRuntimeError, site ? os::CodeAddress(site) : 0) + LineBreak;
  const std::string_view text = line;
  // Straight to the handle, as one write: the streams are closed, a failure here has nowhere
  // left to be reported, and a second write could leave half a line behind when the first fails.
  os::WriteAll(os::StandardHandle(os::StdStream::Output), text.data(), text.size());
  return ExitRuntimeError;
}

} // namespace

int RunProgram(std::span<const Module> modules, void (*mainBody)()) {
  os::PrepareProcess();
  RegisterStandardStreams();

  std::size_t started = 0;
  Failure failure = StartAndRun(modules, mainBody, started);
  const Failure finalizing = FinalizeInReverse(modules, started);
  const Failure closing = CloseStandardStreams();

  if (!failure) {
    failure = finalizing ? finalizing : closing;
  }
  return failure ? EndWithRuntimeError(*failure) : ExitSuccess;
}

void EndRunAtOnce() {
  CloseAll();
  os::Exit(EndWithRuntimeError(nullptr));
}

} // namespace rtl
