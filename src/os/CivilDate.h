// The proleptic Gregorian calendar as day numbers: what zone rules and clock readings are
// reckoned in.
#pragma once

#include <cstdint>

namespace os {

struct CivilDate {
  std::int64_t year;
  int month; // 1 to 12
  int day;   // 1 to 31
};

constexpr std::int64_t SecondsPerDay = 86400;

bool IsLeapYear(std::int64_t year);
int DaysInMonth(std::int64_t year, int month);

// Days since 1970-01-01 of a valid date, and back.
std::int64_t DaysFromCivil(const CivilDate &date);
CivilDate CivilFromDays(std::int64_t days);

// 0 for Sunday to 6 for Saturday.
int WeekdayOf(std::int64_t days);

// Rounds towards negative infinity, as calendar arithmetic needs for times before 1970.
std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor);

} // namespace os
