/*
 * Expands a date pattern in one pass from left to right. Each step measures the run of equal
 * letters at the current place, takes as much of it as one field may use and appends the number or
 * literal to the result. The only context carried between steps is whether the last field was an
 * hour, which decides what an m means.
 */
#include "rtl/FormatDateTime.h"

#include "os/Os.h"

#include <algorithm>
#include <cstddef>

namespace rtl {

namespace {

// Fields are never negative: the date value is valid.
void AppendNumber(Text &out, int number, std::size_t minDigits) {
  // Ten digits are the most a 32-bit int has. They are collected lowest first, then written back
  // to front: 5 with two digits wanted gives one padding zero and "05".
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  for (; minDigits > count; --minDigits) {
    out.Append('0');
  }
  while (count > 0) {
    out.Append(digits[--count]);
  }
}

// ASCII only: pattern letters must not depend on the C library's locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t RunLength(std::string_view pattern, std::size_t at) {
  const char letter = Lower(pattern[at]);
  std::size_t length = 1;
  while (at + length < pattern.size() && Lower(pattern[at + length]) == letter) {
    ++length;
  }
  return length;
}

} // namespace

Text FormatDateTime(std::string_view pattern, const DateTime &value,
                    const FormatSettings &settings) {
  Text out;
  bool afterHour = false;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char letter = Lower(pattern[at]);
    const std::size_t run = RunLength(pattern, at);
    // Two letters at most for a common field, so "ddd" gives a two-digit day and then a one-letter
    // day.
    std::size_t taken = std::min<std::size_t>(run, 2);
    bool isHour = false;
    switch (letter) {
    case 'y':
      taken = run;
      if (run >= 3) {
        AppendNumber(out, value.year, 4);
      } else {
        AppendNumber(out, value.year % 100, 2);
      }
      break;
    case 'm':
      // In "hh:mm:mm" the first mm is the minute, since the colon keeps the hour context; it
      // clears that context, so the second is the month.
      AppendNumber(out, afterHour ? value.minute : value.month, taken);
      break;
    case 'd':
      AppendNumber(out, value.day, taken);
      break;
    case 'h':
      AppendNumber(out, value.hour, taken);
      isHour = true;
      break;
    case 'n':
      AppendNumber(out, value.minute, taken);
      break;
    case 's':
      AppendNumber(out, value.second, taken);
      break;
    case 'z':
      taken = std::min<std::size_t>(run, 3);
      // Only zzz pads: 7 milliseconds give "007", but "7" for z and zz.
      AppendNumber(out, value.millisecond, taken == 3 ? 3 : 1);
      break;
    default:
      taken = 1;
      out.Append(pattern[at] == '/' ? settings.dateSeparator : pattern[at]);
      at += taken;
      continue; // literals leave the hour context as it is
    }
    afterHour = isHour;
    at += taken;
  }
  return out;
}

Text FormatDateTime(std::string_view pattern, const DateTime &value) {
  const bool needsSeparator = std::find(pattern.begin(), pattern.end(), '/') != pattern.end();
  return FormatDateTime(pattern, value,
                        FormatSettings{needsSeparator ? os::UserDateSeparator() : '/'});
}

} // namespace rtl
