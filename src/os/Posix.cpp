#include "os/Os.h"
#include "os/ZoneFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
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

namespace {

// Four times the largest zone file that tzdata ships; held on the stack, which the kernel maps
// 128 KiB of before the program starts, so that no road needs memory it may not get.
constexpr std::size_t ZoneFileCapacity = 16 * 1024;

// Appends `text` at `at`, short of `end`; false when it does not fit. A loop of its own: the
// C library's copy would be one more symbol for the loader to bind at every start.
bool AppendText(char *&at, const char *end, const char *text) {
  for (; *text != '\0'; ++text, ++at) {
    if (at == end) {
      return false;
    }
    *at = *text;
  }
  return true;
}

// The zone file that TZ names, resolved as tzset(3) does, into `path`; false where the zone
// needs no file (TZ empty, or ':' alone) or no file can have that name.
bool ZoneFilePath(char (&path)[PATH_MAX]) {
  const char *zone = std::getenv("TZ"); // NOLINT(concurrency-mt-unsafe): one thread
  if (zone == nullptr) {
    zone = "/etc/localtime";
  } else if (*zone == ':') {
    ++zone;
  }
  if (*zone == '\0') {
    return false;
  }
  char *at = path;
  const char *end = path + sizeof path - 1; // room for the final NUL
  if (*zone != '/') {
    const char *folder = std::getenv("TZDIR"); // NOLINT(concurrency-mt-unsafe)
    if (folder == nullptr || *folder == '\0') {
      folder = "/usr/share/zoneinfo";
    }
    if (!AppendText(at, end, folder) || !AppendText(at, end, "/")) {
      return false;
    }
  }
  if (!AppendText(at, end, zone)) {
    return false;
  }
  *at = '\0';
  return true;
}

// A reading at UTC is the C library's own fallback when the zone's file exists but cannot be
// read in full or is no zone file: then the reading is the zone's only if its file says so.
bool ZoneAgreesWithUtcReading(const std::tm &local) {
  char path[PATH_MAX];
  if (!ZoneFilePath(path)) {
    return true;
  }
  // Neither call is retried after EINTR: the process catches no signal that could interrupt it.
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    // No such zone: the C library documents UTC for it.
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
  }
  unsigned char data[ZoneFileCapacity];
  const ssize_t size = read(file, data, sizeof data);
  close(file);
  if (size < 0 || static_cast<std::size_t>(size) == sizeof data) {
    return false;
  }
  const LocalTimeType reading{local.tm_gmtoff, local.tm_isdst > 0,
                              local.tm_zone != nullptr ? local.tm_zone : ""};
  return ZoneFileHasType({data, static_cast<std::size_t>(size)}, reading);
}

} // namespace

std::optional<LocalTime> ReadLocalClock() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::nullopt;
  }
  // localtime, unlike localtime_r, must read TZ itself; the program has one thread.
  const std::tm *local = std::localtime(&now.tv_sec); // NOLINT(concurrency-mt-unsafe)
  if (local == nullptr || (local->tm_gmtoff == 0 && !ZoneAgreesWithUtcReading(*local))) {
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
