/*
 * Turns the system's unchecked local reading into a DateTime: one fetch, then a range check of the
 * fields, with EConvertError raised at the caller's address when the reading is missing or out of
 * range.
 */
#include "rtl/DateTime.h"

#include "os/Os.h"
#include "rtl/CallSite.h"
#include "rtl/Exceptions.h"
#include "zone/CivilDate.h"

namespace rtl {

namespace {

// Second 60 is a leap second, which clocks that count them report: it is still a date.
bool IsValid(const zone::LocalTime &time) {
  // The month's range is tested before DaysInMonth, which indexes its table with month - 1 and
  // checks nothing itself.
  return time.year >= 1 && time.year <= 9999 && time.month >= 1 && time.month <= 12 &&
         time.day >= 1 && time.day <= zone::DaysInMonth(time.year, time.month) && time.hour >= 0 &&
         time.hour < 24 && time.minute >= 0 && time.minute < 60 && time.second >= 0 &&
         time.second <= 60 && time.millisecond >= 0 && time.millisecond < 1000;
}

} // namespace

[[gnu::noinline]] DateTime Now() {
  const auto reading = os::ReadLocalClock();
  if (!reading || !IsValid(*reading)) {
    throw EConvertError("the local clock does not read as a date", RTL_CALL_SITE());
  }
  return DateTime{static_cast<int>(reading->year),
                  reading->month,
                  reading->day,
                  reading->hour,
                  reading->minute,
                  reading->second,
                  reading->millisecond};
}

} // namespace rtl
