// The proleptic Gregorian calendar as day numbers: what zone rules and clock readings are
// reckoned in; and the raw local reading that the clock gives in it.
#pragma once

#include <cstdint>

namespace zone {

struct CivilDate {
  std::int64_t year;
  int month; // 1 to 12
  int day;   // 1 to 31
};

// A local wall-clock reading as the system gives it, unchecked: the runtime's DateTime is the
// same fields once checked.
struct LocalTime {
  std::int64_t year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

constexpr std::int64_t SecondsPerDay = 86400;

bool IsLeapYear(std::int64_t year);
int DaysInMonth(std::int64_t year, int month);

// Days since 1970-01-01 of a valid date, and back: Howard Hinnant's days_from_civil and
// civil_from_days ("chrono-Compatible Low-Level Date Algorithms"), whose constants these are.
std::int64_t DaysFromCivil(const CivilDate &date);
CivilDate CivilFromDays(std::int64_t days);

// 0 for Sunday to 6 for Saturday.
int WeekdayOf(std::int64_t days);

// Rounds towards negative infinity, as calendar arithmetic needs for times before 1970.
std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor);

} // namespace zone
