/*
 * Converts between dates and day counts from 1970-01-01 in integer arithmetic, splitting either
 * into a 400-year era of 146097 days and a place within it; floor division keeps that place
 * non-negative before year 0 too.
 */
#include "zone/CivilDate.h"

namespace zone {

bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(std::int64_t year, int month) {
  constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  // Division truncates towards zero, so -1 / 400 gives 0; as 0 > -1, the result becomes -1. This
  // holds for positive divisors only.
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Years counted from March, so that the leap day ends the year; eras of 400 years repeat.
std::int64_t DaysFromCivil(const CivilDate &date) {
  const std::int64_t year = date.month <= 2 ? date.year - 1 : date.year;
  const std::int64_t era = FloorDivide(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const int month = date.month > 2 ? date.month - 3 : date.month + 9;
  const std::int64_t dayOfYear = (153 * month + 2) / 5 + date.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = FloorDivide(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing: the era's last day, 146096, gives (146096 - 100 + 4 -
  // 1) / 365 = 399, where omitting the last term would give 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int WeekdayOf(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(days + 4 - FloorDivide(days + 4, 7) * 7);
}

} // namespace zone
