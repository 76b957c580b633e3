#include "os/Os.h"
#include "zone/LocalZone.h"

#include <cerrno>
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
  // A write to a pipe without a reader must fail with EPIPE, and one past a file-size limit
  // with EFBIG, rather than kill the process. Value-initialized: an empty mask and no flags.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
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

// The zone's files through descriptors, each closed when the next opens or the reading ends.
class DescriptorZoneFiles final : public zone::ZoneFiles {
public:
  DescriptorZoneFiles() = default;
  DescriptorZoneFiles(const DescriptorZoneFiles &) = delete;
  DescriptorZoneFiles &operator=(const DescriptorZoneFiles &) = delete;
  ~DescriptorZoneFiles() { Close(); }

  // Neither open nor read is made again after EINTR: the process catches no signal that could
  // interrupt it. No O_CLOEXEC: the program starts no other, and musl's open pays an fcntl
  // for it.
  Opened Open(const char *path) override {
    Close();
    file = open(path, O_RDONLY);
    if (file >= 0) {
      return Opened::Yes;
    }
    // A name that leads to no file may still be a rule; any other failure leaves the zone
    // unknown.
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? Opened::NoSuchFile
                                                                        : Opened::Failed;
  }

  // The link itself, opened as a path and asked about with the calls the layer binds anyway:
  // each function more for the loader to bind costs every start.
  bool IsLink(const char *path) override {
    const int link = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
      return false;
    }
    struct stat status = {};
    const bool isLink = fstat(link, &status) == 0 && S_ISLNK(status.st_mode);
    close(link);
    return isLink;
  }

  std::ptrdiff_t ReadSome(unsigned char *data, std::size_t capacity) override {
    return read(file, data, capacity);
  }

private:
  // What close says changes nothing: every byte wanted has been read by then.
  void Close() {
    if (file >= 0) {
      close(file);
      file = -1;
    }
  }

  int file = -1;
};

// The value of the variable `name` when `entry` ("NAME=value") sets it, or nullptr.
const char *ValueOf(const char *entry, const char *name) {
  for (; *name != '\0'; ++name, ++entry) {
    if (*entry != *name) {
      return nullptr;
    }
  }
  return *entry == '=' ? entry + 1 : nullptr;
}

// TZ and TZDIR as getenv gives them, the first of each name, in one pass over the environment:
// two calls of getenv compared every variable's name twice, a quarter of a static run.
zone::ZoneSettings ReadZoneSettings() {
  zone::ZoneSettings settings{nullptr, nullptr};
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if ((*entry)[0] != 'T' || (*entry)[1] != 'Z') {
      continue;
    }
    if (settings.tz == nullptr) {
      settings.tz = ValueOf(*entry, "TZ");
    }
    if (settings.tzdir == nullptr) {
      settings.tzdir = ValueOf(*entry, "TZDIR");
    }
  }
  return settings;
}

} // namespace

std::optional<zone::LocalTime> ReadLocalClock() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::nullopt;
  }
  const zone::ZoneSettings settings = ReadZoneSettings();
  DescriptorZoneFiles files;
  const auto reading =
      zone::ReadLocalTime(files, settings, now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
  if (!reading) {
    return std::nullopt;
  }
  return reading->time;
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
