#pragma once

#include "rtl/DateTime.h"
#include "rtl/Text.h"

#include <string_view>

namespace rtl {

struct FormatSettings {
  char dateSeparator;
};

// Pattern letters, in either case, read left to right:
//   y, yy: year modulo 100, two digits      yyy and longer: year, at least four digits
//   m, mm: month (minute right after an hour letter), mm with a leading zero
//   d, dd: day    h, hh: hour    n, nn: minute    s, ss: second    z, zzz: millisecond
// Runs of m, d, h, n, s longer than two, and of z longer than three, start a new field.
// '/' gives the date separator; every other character is copied unchanged. A result longer
// than Text::Capacity keeps its beginning.
Text FormatDateTime(std::string_view pattern, const DateTime &value,
                    const FormatSettings &settings);

// The same under the user's settings, which are looked up only when the pattern needs them.
Text FormatDateTime(std::string_view pattern, const DateTime &value);

} // namespace rtl
