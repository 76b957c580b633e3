// Zone files (TZif, RFC 9636), read front to back from a source of bytes in one pass, each part
// whole or not at all: the reading is the file's, or none.
#pragma once

#include "zone/ZoneRule.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zone {

// Bytes read in order: a file through the system, or bytes in memory.
class ByteSource {
public:
  // Up to `capacity` bytes into `data`: how many, 0 at the end, negative when the read failed.
  virtual std::ptrdiff_t ReadSome(unsigned char *data, std::size_t capacity) = 0;

protected:
  ByteSource() = default;
  ByteSource(const ByteSource &) = default;
  ByteSource &operator=(const ByteSource &) = default;
  ~ByteSource() = default;
};

struct ZoneFileReading {
  LocalTimeType type;
  // Zones that count leap seconds (right/): the seconds to take off the clock, and 1 during a
  // leap second itself, which shows as second 60 of the minute before.
  std::int32_t leapCorrection;
  int leapSecond;
  // The file's rule for the times after its last transition, where it has one.
  std::optional<ZoneRule> footer;
};

// What the zone in `source` says of the instant `utc` (seconds since the epoch), or nothing when
// the source is not one whole, well-formed zone file.
std::optional<ZoneFileReading> ReadZoneFile(ByteSource &source, std::int64_t utc);

} // namespace zone
