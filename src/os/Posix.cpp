#include "os/Os.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// Defined by the GNU linker at the first byte of the executable's image.
extern "C" const char __executable_start[]; // NOLINT(readability-identifier-naming)

// A narrower time_t stops reading the clock at 2038-01-19: refuse to build rather than fail then.
static_assert(sizeof(time_t) >= 8, "the clock needs a 64-bit time_t (_TIME_BITS=64 on 32-bit)");

namespace os {

void PrepareProcess() {
  // A write to a pipe without a reader must fail with EPIPE, not kill the process.
  // Value-initialized: an empty mask and no flags.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

Handle StandardHandle(StdStream stream) {
  switch (stream) {
  case StdStream::Input:
    return STDIN_FILENO;
  case StdStream::Output:
    return STDOUT_FILENO;
  case StdStream::Error:
    break;
  }
  return STDERR_FILENO;
}

HandleKind KindOf(Handle handle) {
  struct stat status = {};
  if (fstat(static_cast<int>(handle), &status) != 0) {
    return HandleKind::Unknown;
  }
  return S_ISCHR(status.st_mode) ? HandleKind::Character : HandleKind::Other;
}

int WriteAll(Handle handle, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(handle), data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return EIO; // no progress: report it rather than spin
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

ReadResult Read(Handle handle, char *data, std::size_t capacity) {
  for (;;) {
    const ssize_t count = read(static_cast<int>(handle), data, capacity);
    if (count >= 0) {
      return {static_cast<std::size_t>(count), 0};
    }
    if (errno != EINTR) {
      return {0, errno};
    }
  }
}

bool IsBrokenPipe(int error) { return error == EPIPE; }

std::optional<LocalTime> ReadLocalClock() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::nullopt;
  }
  // localtime, unlike localtime_r, must read TZ itself; the program has one thread.
  const std::tm *local = std::localtime(&now.tv_sec); // NOLINT(concurrency-mt-unsafe)
  if (local == nullptr) {
    return std::nullopt;
  }
  return LocalTime{static_cast<std::int64_t>(local->tm_year) + 1900,
                   local->tm_mon + 1,
                   local->tm_mday,
                   local->tm_hour,
                   local->tm_min,
                   local->tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000)};
}

// No locale is ever loaded, so the C library's own convention holds.
char UserDateSeparator() { return '/'; }

void Exit(int status) { _exit(status); }

std::uint32_t CodeAddress(const void *address) {
  const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                      reinterpret_cast<std::uintptr_t>(__executable_start);
  return static_cast<std::uint32_t>(offset);
}

} // namespace os
