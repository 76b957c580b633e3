// POSIX TZ rules (`HST10`, `<+14>-14`, `GMT0BST,M3.5.0/1,M10.5.0`): TZ's value where it names
// no file, and the footer of a zone file, which rules the times after its last transition.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zone {

// Longer designations are refused rather than cut: tz's own are three to six characters.
constexpr std::size_t DesignationCapacity = 32;

// What a zone's clocks show over a stretch of time.
struct LocalTimeType {
  std::int32_t offset; // seconds east of UTC
  bool isDst;
  char designation[DesignationCapacity]; // ends with a NUL
};

// A day of the year on which summer time starts or ends, and the local time it does so at.
struct RuleDate {
  enum class Kind { Julian, DayOfYear, MonthWeekDay };
  Kind kind;
  int day;           // Julian: 1 to 365, no leap day counted; DayOfYear: 0 to 365
  int month;         // MonthWeekDay: 1 to 12
  int week;          // MonthWeekDay: 1 to 5, 5 the last
  int weekday;       // MonthWeekDay: 0 (Sunday) to 6
  std::int32_t time; // seconds from local midnight; -167 to 167 hours
};

struct ZoneRule {
  LocalTimeType standard;
  bool hasDst;
  LocalTimeType daylight;
  // False for summer time named without its dates, which then come from elsewhere.
  bool hasDates;
  RuleDate start, end;
};

// The whole of `text` as a rule, or nothing when it is not one.
std::optional<ZoneRule> ParseZoneRule(std::string_view text);

// The type in force at `utc` (seconds since the epoch); a rule without dates keeps standard time.
const LocalTimeType &ZoneRuleTypeAt(const ZoneRule &rule, std::int64_t utc);

} // namespace zone
