#include "zone/ZoneRule.h"

#include "zone/CivilDate.h"

namespace zone {

namespace {

constexpr std::int32_t SecondsPerHour = 3600;
constexpr int MaxOffsetHours = 24;
// Version 3 of the zone file format lets a rule's time run from -167 to 167 hours.
constexpr int MaxRuleHours = 167;
constexpr std::int32_t DefaultRuleTime = 2 * SecondsPerHour;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool Take(std::string_view &text, char wanted) {
  if (text.empty() || text.front() != wanted) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

// A designation: three or more letters, or three or more of letters, digits, '+' and '-'
// between angle brackets.
bool ParseName(std::string_view &text, char (&name)[DesignationCapacity]) {
  const bool quoted = Take(text, '<');
  std::size_t length = 0;
  while (length < text.size() &&
         (IsAlpha(text[length]) ||
          (quoted && (IsDigit(text[length]) || text[length] == '+' || text[length] == '-')))) {
    ++length;
  }
  if (length < 3 || length >= DesignationCapacity) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    name[i] = text[i];
  }
  name[length] = '\0';
  text.remove_prefix(length);
  return !quoted || Take(text, '>');
}

// A number of `fewest` to `most` digits, at most `max`.
bool ParseDigits(std::string_view &text, std::size_t fewest, std::size_t most, int max,
                 int &value) {
  std::size_t count = 0;
  value = 0;
  while (count < text.size() && IsDigit(text[count])) {
    value = value * 10 + (text[count] - '0');
    if (value > max || ++count > most) {
      return false;
    }
  }
  text.remove_prefix(count);
  return count >= fewest;
}

bool ParseNumber(std::string_view &text, int max, int &value) {
  return ParseDigits(text, 1, SIZE_MAX, max, value);
}

// [+|-]hh[:mm[:ss]], as seconds.
bool ParseTime(std::string_view &text, int maxHours, std::int32_t &seconds) {
  const bool negative = Take(text, '-');
  if (!negative) {
    Take(text, '+');
  }
  int hours = 0;
  int minutes = 0;
  int rest = 0;
  // POSIX lets only the hour have one digit.
  if (!ParseDigits(text, 1, 3, maxHours, hours)) {
    return false;
  }
  if (Take(text, ':') && (!ParseDigits(text, 2, 2, 59, minutes) ||
                          (Take(text, ':') && !ParseDigits(text, 2, 2, 59, rest)))) {
    return false;
  }
  seconds = hours * SecondsPerHour + minutes * 60 + rest;
  if (negative) {
    seconds = -seconds;
  }
  return true;
}

// POSIX counts offsets west of UTC; the types count them east.
bool ParseOffset(std::string_view &text, std::int32_t &east) {
  std::int32_t west = 0;
  if (!ParseTime(text, MaxOffsetHours, west)) {
    return false;
  }
  east = -west;
  return true;
}

// Jn, n or Mm.w.d, then an optional /time.
bool ParseRuleDate(std::string_view &text, RuleDate &date) {
  date = {RuleDate::Kind::DayOfYear, 0, 0, 0, 0, DefaultRuleTime};
  if (Take(text, 'J')) {
    date.kind = RuleDate::Kind::Julian;
    if (!ParseNumber(text, 365, date.day) || date.day < 1) {
      return false;
    }
  } else if (Take(text, 'M')) {
    date.kind = RuleDate::Kind::MonthWeekDay;
    if (!ParseNumber(text, 12, date.month) || date.month < 1 || !Take(text, '.') ||
        !ParseNumber(text, 5, date.week) || date.week < 1 || !Take(text, '.') ||
        !ParseNumber(text, 6, date.weekday)) {
      return false;
    }
  } else if (!ParseNumber(text, 365, date.day)) {
    return false;
  }
  return !Take(text, '/') || ParseTime(text, MaxRuleHours, date.time);
}

// The day of `year` that `date` names, counted from its first day (0).
std::int64_t DayOfYear(const RuleDate &date, std::int64_t year) {
  switch (date.kind) {
  case RuleDate::Kind::Julian:
    return date.day - 1 + (IsLeapYear(year) && date.day >= 60 ? 1 : 0);
  case RuleDate::Kind::DayOfYear:
    return date.day;
  case RuleDate::Kind::MonthWeekDay:
    break;
  }
  const std::int64_t first = DaysFromCivil({year, date.month, 1});
  int day = 1 + (date.weekday - WeekdayOf(first) + 7) % 7 + (date.week - 1) * 7;
  while (day > DaysInMonth(year, date.month)) {
    day -= 7;
  }
  return first + day - 1 - DaysFromCivil({year, 1, 1});
}

// The instant at which `date` falls in `year`, read in the local time `offset` in force before.
std::int64_t TransitionAt(const RuleDate &date, std::int64_t year, std::int32_t offset) {
  const std::int64_t day = DaysFromCivil({year, 1, 1}) + DayOfYear(date, year);
  return day * SecondsPerDay + date.time - offset;
}

} // namespace

std::optional<ZoneRule> ParseZoneRule(std::string_view text) {
  ZoneRule rule{};
  if (!ParseName(text, rule.standard.designation) || !ParseOffset(text, rule.standard.offset)) {
    return std::nullopt;
  }
  if (text.empty()) {
    return rule;
  }
  rule.hasDst = true;
  rule.daylight.isDst = true;
  rule.daylight.offset = rule.standard.offset + SecondsPerHour;
  if (!ParseName(text, rule.daylight.designation)) {
    return std::nullopt;
  }
  if (!text.empty() && text.front() != ',' && !ParseOffset(text, rule.daylight.offset)) {
    return std::nullopt;
  }
  // A comma with nothing after it names no dates either.
  if (text.empty() || text == ",") {
    return rule;
  }
  rule.hasDates = true;
  if (!Take(text, ',') || !ParseRuleDate(text, rule.start) || !Take(text, ',') ||
      !ParseRuleDate(text, rule.end) || !text.empty()) {
    return std::nullopt;
  }
  return rule;
}

const LocalTimeType &ZoneRuleTypeAt(const ZoneRule &rule, std::int64_t utc) {
  if (!rule.hasDst || !rule.hasDates) {
    return rule.standard;
  }
  // A change may fall outside the year it belongs to (times run to 167 hours either way), so
  // the changes of the years around the instant's are reckoned too, and the latest one at or
  // before it is in force. Of changes at one instant the later year's wins, and within a year
  // the end: summer time that ends as the next begins lasts on, and one that ends as it begins
  // never starts.
  const std::int64_t year =
      CivilFromDays(FloorDivide(utc + rule.standard.offset, SecondsPerDay)).year;
  const LocalTimeType *inForce = &rule.standard;
  std::int64_t latest = 0;
  bool found = false;
  for (std::int64_t y = year - 2; y <= year + 1; ++y) {
    const std::int64_t changes[] = {TransitionAt(rule.start, y, rule.standard.offset),
                                    TransitionAt(rule.end, y, rule.daylight.offset)};
    for (int i = 0; i < 2; ++i) {
      if (changes[i] <= utc && (!found || changes[i] >= latest)) {
        latest = changes[i];
        inForce = i == 0 ? &rule.daylight : &rule.standard;
        found = true;
      }
    }
  }
  return *inForce;
}

} // namespace zone
