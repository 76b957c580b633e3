// The zone reader in a process of its own, for comparison with other readers: reads instants
// (seconds since the epoch), one a line, and writes for each the local time, offset, summer-time
// flag and designation in the zone that TZ and TZDIR name, or "none".
#include "zone/LocalZone.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

namespace {

// The files read whole from the disk once, served in order at each opening.
class DiskZoneFiles final : public zone::ZoneFiles {
public:
  Opened Open(const char *path) override {
    at = 0;
    const auto known = files.find(path);
    if (known != files.end()) {
      bytes = &known->second;
      return Opened::Yes;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      return Opened::NoSuchFile;
    }
    std::string &read = files[path];
    read.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    bytes = &read;
    return file.bad() ? Opened::Failed : Opened::Yes;
  }

  bool IsLink(const char *) override { return false; }

  std::ptrdiff_t ReadSome(unsigned char *data, std::size_t capacity) override {
    std::size_t count = 0;
    for (; count < capacity && at < bytes->size(); ++count, ++at) {
      data[count] = static_cast<unsigned char>((*bytes)[at]);
    }
    return static_cast<std::ptrdiff_t>(count);
  }

private:
  std::map<std::string, std::string> files;
  const std::string *bytes = nullptr;
  std::size_t at = 0;
};

} // namespace

int main() {
  const zone::ZoneSettings settings{std::getenv("TZ"), std::getenv("TZDIR")};
  DiskZoneFiles files;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto reading = zone::ReadLocalTime(files, settings, std::stoll(line), 0);
    if (!reading) {
      std::puts("none");
      continue;
    }
    const zone::LocalTime &time = reading->time;
    std::printf("%04lld-%02d-%02dT%02d:%02d:%02d %d %d %s\n", static_cast<long long>(time.year),
                time.month, time.day, time.hour, time.minute, time.second, reading->type.offset,
                reading->type.isDst ? 1 : 0, reading->type.designation);
  }
  return 0;
}
