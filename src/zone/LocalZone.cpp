#include "zone/LocalZone.h"

#include "zone/CivilDate.h"

#include <climits>
#include <string_view>

namespace zone {

namespace {

constexpr const char *SystemZone = "/etc/localtime";
constexpr const char *DefaultZoneFolder = "/usr/share/zoneinfo";
// Summer time named without its dates takes them from this file in the zone folder, or else
// has the United States' dates since 2007, as the GNU C library does.
constexpr const char *DatesFile = "posixrules";
constexpr RuleDate DefaultStart{RuleDate::Kind::MonthWeekDay, 0, 3, 2, 0, 2 * 3600};
constexpr RuleDate DefaultEnd{RuleDate::Kind::MonthWeekDay, 0, 11, 1, 0, 2 * 3600};
// Far beyond any date the runtime can hold, and far from overflowing once an offset is added.
constexpr std::int64_t ClockLimit = std::int64_t{1} << 50;

// Zones that are UTC in every tz release: known without their files.
bool IsUtcName(std::string_view name) {
  name.remove_prefix(name.starts_with("Etc/") ? 4 : 0);
  for (const std::string_view utc : {"UTC", "UCT", "GMT", "Universal", "Zulu", "Greenwich"}) {
    if (name == utc) {
      return true;
    }
  }
  return false;
}

// Measured here rather than by the C library, whose function would be one more for the loader
// to bind at every start.
std::string_view TextOf(const char *text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return {text, length};
}

bool Append(char *&at, const char *end, std::string_view text) {
  if (static_cast<std::size_t>(end - at) < text.size()) {
    return false;
  }
  for (const char c : text) {
    *at++ = c;
  }
  return true;
}

// `name` under the zone folder, or itself when absolute; false when no path can be that long.
bool PathOf(std::string_view name, const char *folder, char (&path)[PATH_MAX]) {
  char *at = path;
  const char *end = path + sizeof path - 1; // room for the final NUL
  if (!name.starts_with('/') && !(Append(at, end, folder) && Append(at, end, "/"))) {
    return false;
  }
  if (!Append(at, end, name)) {
    return false;
  }
  *at = '\0';
  return true;
}

struct Reading {
  LocalTimeType type;
  std::int32_t leapCorrection;
  int leapSecond;
};

Reading Utc() { return {{0, false, "UTC"}, 0, 0}; }

std::optional<Reading> FromFile(ZoneFiles &files, std::int64_t utc) {
  const auto file = ReadZoneFile(files, utc);
  if (!file) {
    return std::nullopt;
  }
  return Reading{file->type, file->leapCorrection, file->leapSecond};
}

std::optional<Reading> FromDatelessRule(ZoneFiles &files, const char *folder, ZoneRule rule,
                                        std::int64_t utc) {
  rule.start = DefaultStart;
  rule.end = DefaultEnd;
  char path[PATH_MAX];
  const auto opened =
      PathOf(DatesFile, folder, path) ? files.Open(path) : ZoneFiles::Opened::NoSuchFile;
  if (opened == ZoneFiles::Opened::Failed) {
    return std::nullopt;
  }
  if (opened == ZoneFiles::Opened::Yes) {
    const auto file = ReadZoneFile(files, utc);
    if (!file || !file->footer || !file->footer->hasDst) {
      return std::nullopt;
    }
    rule.start = file->footer->start;
    rule.end = file->footer->end;
  }
  rule.hasDates = true;
  return Reading{ZoneRuleTypeAt(rule, utc), 0, 0};
}

// A name that leads to no file: a rule, or one of UTC's names.
std::optional<Reading> FromName(ZoneFiles &files, const char *folder, std::string_view name,
                                std::int64_t utc) {
  if (IsUtcName(name)) {
    return Utc();
  }
  const auto rule = ParseZoneRule(name);
  if (!rule) {
    return std::nullopt; // not installed, or no zone at all
  }
  if (rule->hasDst && !rule->hasDates) {
    return FromDatelessRule(files, folder, *rule, utc);
  }
  return Reading{ZoneRuleTypeAt(*rule, utc), 0, 0};
}

std::optional<Reading> ReadZone(ZoneFiles &files, const ZoneSettings &settings, std::int64_t utc) {
  if (settings.tz == nullptr) {
    switch (files.Open(SystemZone)) {
    case ZoneFiles::Opened::Yes:
      return FromFile(files, utc);
    case ZoneFiles::Opened::NoSuchFile:
      // No zone configured is UTC; a link to a zone whose data is gone is no zone.
      return files.IsLink(SystemZone) ? std::nullopt : std::optional{Utc()};
    case ZoneFiles::Opened::Failed:
      break;
    }
    return std::nullopt;
  }
  std::string_view name = TextOf(settings.tz);
  name.remove_prefix(name.starts_with(':') ? 1 : 0);
  if (name.empty()) {
    return Utc();
  }
  const char *folder =
      settings.tzdir != nullptr && *settings.tzdir != '\0' ? settings.tzdir : DefaultZoneFolder;
  char path[PATH_MAX];
  if (PathOf(name, folder, path)) {
    switch (files.Open(path)) {
    case ZoneFiles::Opened::Yes:
      return FromFile(files, utc);
    case ZoneFiles::Opened::NoSuchFile:
      break;
    case ZoneFiles::Opened::Failed:
      return std::nullopt;
    }
  }
  return FromName(files, folder, name, utc);
}

} // namespace

std::optional<LocalReading> ReadLocalTime(ZoneFiles &files, const ZoneSettings &settings,
                                          std::int64_t utc, int millisecond) {
  if (utc < -ClockLimit || utc > ClockLimit) {
    return std::nullopt;
  }
  const auto zone = ReadZone(files, settings, utc);
  if (!zone) {
    return std::nullopt;
  }
  const std::int64_t local = utc + zone->type.offset - zone->leapCorrection;
  const std::int64_t days = FloorDivide(local, SecondsPerDay);
  const auto seconds = static_cast<int>(local - days * SecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  return LocalReading{{date.year, date.month, date.day, seconds / 3600, seconds / 60 % 60,
                       seconds % 60 + zone->leapSecond, millisecond},
                      zone->type};
}

} // namespace zone
