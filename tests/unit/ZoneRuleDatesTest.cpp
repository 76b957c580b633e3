// Every form of rule date, over the years 1900 to 2400, against a reckoning of its own: a walk
// over the calendar a day at a time, with its own month lengths and weekdays, that finds each
// change by counting days rather than by arithmetic on them.
#include "zone/ZoneRule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct WalkedDay {
  int year, month, day, weekday; // weekday 0 for Sunday
  std::int64_t number;           // days since 1970-01-01
};

constexpr int FirstYear = 1899;
constexpr int LastYear = 2401;

// Every day from 1899-01-01, a Sunday, to the end of 2401, one after another.
std::vector<WalkedDay> WalkCalendar() {
  std::vector<WalkedDay> days;
  int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int weekday = 0;
  for (int year = FirstYear; year <= LastYear; ++year) {
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    lengths[1] = leap ? 29 : 28;
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= lengths[month - 1]; ++day) {
        days.push_back({year, month, day, weekday, 0});
        weekday = (weekday + 1) % 7;
      }
    }
  }
  std::int64_t epoch = 0;
  while (days[static_cast<std::size_t>(epoch)].year != 1970) {
    ++epoch;
  }
  for (std::size_t i = 0; i < days.size(); ++i) {
    days[i].number = static_cast<std::int64_t>(i) - epoch;
  }
  return days;
}

const std::vector<WalkedDay> &Calendar() {
  static const std::vector<WalkedDay> days = WalkCalendar();
  return days;
}

// Where each year's days begin in the walk.
const std::vector<std::ptrdiff_t> &YearStarts() {
  static const std::vector<std::ptrdiff_t> starts = [] {
    std::vector<std::ptrdiff_t> found;
    const std::vector<WalkedDay> &days = Calendar();
    for (std::size_t i = 0; i < days.size(); ++i) {
      if (days[i].month == 1 && days[i].day == 1) {
        found.push_back(static_cast<std::ptrdiff_t>(i));
      }
    }
    return found;
  }();
  return starts;
}

// 'J' (a day of 1 to 365, February 29 not counted), 'n' (0 to 365, counted) or 'M'.
struct Date {
  char kind;
  int day, month, week, weekday;
  int seconds;
};

// "M3.2.0/-25", "J60/1:30:15": the date as a rule writes it.
std::string DateText(const Date &date) {
  char text[48];
  int length = 0;
  if (date.kind == 'M') {
    length = std::snprintf(text, sizeof text, "M%d.%d.%d", date.month, date.week, date.weekday);
  } else {
    length = std::snprintf(text, sizeof text, "%s%d", date.kind == 'J' ? "J" : "", date.day);
  }
  const int magnitude = date.seconds < 0 ? -date.seconds : date.seconds;
  const char *sign = date.seconds < 0 ? "-" : "";
  if (magnitude % 3600 == 0) {
    std::snprintf(text + length, sizeof text - length, "/%s%d", sign, magnitude / 3600);
  } else {
    std::snprintf(text + length, sizeof text - length, "/%s%d:%02d:%02d", sign, magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
  }
  return text;
}

// The day `date` names in `year`, found by walking that year's days.
std::int64_t DayNumber(const Date &date, int year) {
  int counted = 0;
  int matching = 0;
  std::int64_t last = 0;
  const std::vector<WalkedDay> &days = Calendar();
  for (auto at = days.begin() + YearStarts()[year - FirstYear];
       at != days.end() && at->year == year; ++at) {
    const WalkedDay &day = *at;
    if (date.kind == 'n' && counted++ == date.day) {
      return day.number;
    }
    if (date.kind == 'J' && !(day.month == 2 && day.day == 29) && ++counted == date.day) {
      return day.number;
    }
    if (date.kind == 'M' && day.month == date.month && day.weekday == date.weekday) {
      last = day.number;
      if (++matching == date.week) {
        return last;
      }
    }
  }
  return last; // week 5 where the month has only four such weekdays
}

struct Zone {
  const char *text;
  std::int32_t standard, daylight;
  const char *standardType, *daylightType;
};

struct Change {
  std::int64_t at;
  bool toDaylight;
};

// The changes of `year`: the start read in standard time, the end in summer time.
void AddChanges(const Zone &zone, const Date &start, const Date &end, int year,
                std::vector<Change> &changes) {
  changes.push_back({DayNumber(start, year) * 86400 + start.seconds - zone.standard, true});
  changes.push_back({DayNumber(end, year) * 86400 + end.seconds - zone.daylight, false});
}

std::string TypeAt(const zone::ZoneRule &rule, std::int64_t utc) {
  const zone::LocalTimeType &type = zone::ZoneRuleTypeAt(rule, utc);
  return std::to_string(type.offset) + " " + type.designation + (type.isDst ? " dst" : "");
}

// The rule's type a second before, at and after each change of each year: the one set by the
// latest change of the walk at or before that instant. Start and end lie months apart, so no
// two changes meet.
void CheckEveryChange(const Zone &zone, const Date &start, const Date &end,
                      const std::vector<int> &years) {
  std::string text = zone.text;
  text.append(",").append(DateText(start)).append(",").append(DateText(end));
  const auto rule = zone::ParseZoneRule(text);
  ASSERT_TRUE(rule) << text;
  for (const int year : years) {
    std::vector<Change> near;
    for (int y = year - 1; y <= year + 1; ++y) {
      AddChanges(zone, start, end, y, near);
    }
    for (const Change &change : {near[2], near[3]}) {
      for (const std::int64_t utc : {change.at - 1, change.at, change.at + 1}) {
        const Change *latest = nullptr;
        for (const Change &c : near) {
          if (c.at <= utc && (latest == nullptr || c.at > latest->at)) {
            latest = &c;
          }
        }
        ASSERT_NE(latest, nullptr);
        const char *expected = latest->toDaylight ? zone.daylightType : zone.standardType;
        ASSERT_EQ(TypeAt(*rule, utc), expected) << text << " in " << year << " at " << utc;
      }
    }
  }
}

// Leap years and common ones, the centuries (2000 and 2400 leap, 1900 and 2100 not), and a
// spread between, where each weekday falls on each date of a month's fifth week some year.
std::vector<int> Years() {
  std::vector<int> years = {1900, 1901, 1904, 1999, 2000, 2024, 2025, 2026, 2027,
                            2028, 2037, 2038, 2099, 2100, 2101, 2104, 2399, 2400};
  for (int year = 1905; year < 2400; year += 11) {
    years.push_back(year);
  }
  return years;
}

// Hours from -167 to 167, across midnight and the day's end, to the second.
const int Times[] = {-167 * 3600, -100 * 3600 - 1800, -25 * 3600, -3600,     0,
                     5415,        2 * 3600,           24 * 3600,  25 * 3600, 49 * 3600 + 59,
                     100 * 3600,  167 * 3600,         -24 * 3600};

const Zone Zones[] = {
    {"XST3XDT", -10800, -7200, "-10800 XST", "-7200 XDT dst"},
    {"<+1245>-12:45<+1345>", 45900, 49500, "45900 +1245", "49500 +1345 dst"},
    {"YST-5YDT-3", 18000, 10800, "18000 YST", "10800 YDT dst"},
};

int TimeFor(std::size_t index) { return Times[index % std::size(Times)]; }

TEST(ZoneRuleDatesTest, EveryMonthWeekAndWeekdayChangesWhereTheCalendarSays) {
  const std::vector<int> years = Years();
  std::size_t index = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int week = 1; week <= 5; ++week) {
      for (int weekday = 0; weekday <= 6; ++weekday, ++index) {
        // The end six months on, with another week, weekday and time.
        const Date start{'M', 0, month, week, weekday, TimeFor(index)};
        const Date end{
            'M', 0, (month + 5) % 12 + 1, week % 5 + 1, (weekday + 3) % 7, TimeFor(index + 5)};
        CheckEveryChange(Zones[index % std::size(Zones)], start, end, years);
      }
    }
  }
}

TEST(ZoneRuleDatesTest, JulianAndZeroBasedDaysAroundTheLeapDayChangeWhereTheCalendarSays) {
  const std::vector<int> years = Years();
  std::size_t index = 0;
  for (const int day : {1, 2, 57, 58, 59, 60, 61, 62, 364, 365}) {
    for (std::size_t time = 0; time < std::size(Times); ++time, ++index) {
      const Zone &zone = Zones[index % std::size(Zones)];
      const int half = (day + 182) % 365;
      CheckEveryChange(zone, {'J', day, 0, 0, 0, TimeFor(time)},
                       {'J', half + 1, 0, 0, 0, TimeFor(time + 3)}, years);
      CheckEveryChange(zone, {'n', day - 1, 0, 0, 0, TimeFor(time)},
                       {'n', half, 0, 0, 0, TimeFor(time + 7)}, years);
    }
  }
}

} // namespace
