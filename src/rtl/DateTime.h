#pragma once

namespace rtl {

// A valid Gregorian date and time of day in the years 1 to 9999.
struct DateTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

// Reads the local clock once. Raises EConvertError, reported at the caller, when the reading is
// not a date the runtime can hold.
DateTime Now();

} // namespace rtl
