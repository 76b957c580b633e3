// What the zone files of POSIX systems (TZif, RFC 8536 and 9636) can be asked: the C library
// reads them itself, but falls back to UTC in silence when one cannot be read, so the layer
// checks a UTC reading against the file.
#pragma once

#include <span>

namespace os {

struct LocalTimeType {
  long offset; // seconds east of UTC
  bool isDst;
  const char *designation;
};

// True when `file` is a whole, well-formed zone file that has the local time type `wanted`.
bool ZoneFileHasType(std::span<const unsigned char> file, const LocalTimeType &wanted);

} // namespace os
