// The local zone as TZ and TZDIR name it (tzset(3)), read by the program itself: a zone file, a
// rule, or UTC; and never UTC in place of a zone that cannot be read.
#pragma once

#include "zone/CivilDate.h"
#include "zone/ZoneFile.h"

#include <cstdint>
#include <optional>

namespace zone {

// The files the lookup reads, opened by path and read in order, one at a time.
class ZoneFiles : public ByteSource {
public:
  enum class Opened { Yes, NoSuchFile, Failed };

  // Opens `path`, closing the file opened before; on Yes, ReadSome reads it.
  virtual Opened Open(const char *path) = 0;
  // True when `path` is a symbolic link, whether or not it leads to a file.
  virtual bool IsLink(const char *path) = 0;

protected:
  ZoneFiles() = default;
  ZoneFiles(const ZoneFiles &) = default;
  ZoneFiles &operator=(const ZoneFiles &) = default;
  ~ZoneFiles() = default;
};

// The values of TZ and TZDIR, null where they are not set.
struct ZoneSettings {
  const char *tz;
  const char *tzdir;
};

struct LocalReading {
  LocalTime time;
  LocalTimeType type;
};

// The local time at `utc` (seconds since the epoch, plus `millisecond`), or nothing when the
// zone named cannot be read or is not installed.
std::optional<LocalReading> ReadLocalTime(ZoneFiles &files, const ZoneSettings &settings,
                                          std::int64_t utc, int millisecond);

} // namespace zone
