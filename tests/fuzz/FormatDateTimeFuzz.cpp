// Arbitrary clock readings and patterns: the clock yields a date only for a valid reading, the
// formatter never fails, keeps every literal character in order and gives the fixed form for
// "yyyy-mm-dd".
#include "FakeOs.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatDateTime.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Copies raw bytes in the machine's own order and moves `data` and `size` past them. When fewer
// bytes are left than T needs, the missing ones stay zero, so a short input still gives a whole
// reading.
template <typename T> T Take(const std::uint8_t *&data, std::size_t &size) {
  T value{};
  const std::size_t taken = sizeof value < size ? sizeof value : size;
  std::memcpy(&value, data, taken);
  data += taken;
  size -= taken;
  return value;
}

// A second of 60 passes in whatever minute it stands, since a clock can show a leap second.
bool IsValidDate(const zone::LocalTime &t) {
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) {
    return false;
  }
  const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  // The month was checked above, so the index `t.month - 1` stays within the twelve entries.
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return t.day <= days[t.month - 1] && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second <= 60 && t.millisecond >= 0 &&
         t.millisecond < 1000;
}

// Letters count in either case. The cast to unsigned char matters because pattern bytes are
// arbitrary and std::tolower is undefined for negative values.
bool IsPatternLetter(char c) {
  return std::string_view("ymdhnsz").find(static_cast<char>(
             std::tolower(static_cast<unsigned char>(c)))) != std::string_view::npos;
}

// A digit in the pattern cannot be told from a digit of a formatted field, so digits are dropped
// from both sides before they are compared.
std::string WithoutDigits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zone::LocalTime reading{};
  // The remainder lies between -11999 and 11999, so years on both sides of the valid 1 to 9999
  // turn up.
  reading.year = Take<std::int64_t>(data, size) % 12000;
  reading.month = Take<std::int8_t>(data, size);
  reading.day = Take<std::int8_t>(data, size);
  reading.hour = Take<std::int8_t>(data, size);
  reading.minute = Take<std::int8_t>(data, size);
  reading.second = Take<std::int8_t>(data, size);
  reading.millisecond = Take<std::int16_t>(data, size);
  const char separator = Take<char>(data, size);
  // Short enough that every result fits in a text; the unit tests cover what does not fit.
  const std::string_view pattern(reinterpret_cast<const char *>(data), size < 80 ? size : 80);

  // The fuzzer calls this many times in one process; the reset keeps one input's state out of the
  // next.
  fake::State() = {};
  fake::State().clock = reading;
  rtl::DateTime value{};
  try {
    value = rtl::Now();
  } catch (const rtl::EConvertError &) {
    // A refusal is right only for an impossible reading, and there is then no value left to
    // format.
    if (IsValidDate(reading)) {
      std::abort();
    }
    return 0;
  }
  if (!IsValidDate(reading) || value.year != reading.year || value.day != reading.day) {
    std::abort();
  }

  const rtl::Text out = rtl::FormatDateTime(pattern, value, rtl::FormatSettings{separator});
  std::string literals;
  // A slash stands for the separator: "dd/mm" with '.' must leave "." once the digits are gone. A
  // separator that is itself a digit vanishes from both sides.
  for (const char c : pattern) {
    if (!IsPatternLetter(c)) {
      literals += c == '/' ? separator : c;
    }
  }
  if (WithoutDigits(out) != WithoutDigits(literals)) {
    std::abort();
  }

  char fixed[16];
  std::snprintf(fixed, sizeof fixed, "%04d-%02d-%02d", value.year, value.month, value.day);
  if (rtl::FormatDateTime("yyyy-mm-dd", value) != std::string_view(fixed)) {
    std::abort();
  }
  return 0;
}
