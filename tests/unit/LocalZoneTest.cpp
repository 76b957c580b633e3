/*
 * Asks zone::ReadLocalTime for the local time at chosen instants, over zone files held in memory,
 * and compares two texts: the reading and the list of paths opened. Cases go through Check, which
 * builds a new set of files, applies the case's own changes and only then reads. The list of paths
 * matters as much as the reading, since it shows which file was tried, in what order, and when
 * none was. The zone files' bytes come from two builders, one for zones with a transition and a
 * footer, one for zones that count leap seconds.
 */
#include "zone/LocalZone.h"

#include "FakeZoneFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using fake::FakeZoneFiles;

// Builds a zone with one transition, from local mean time to the given type, at 1896-01-13
// 22:31:26 UTC. Instants after that transition are governed by the footer, so the footer has to
// agree with `offset` and `designation`.
std::string Zone(std::int32_t offset, const char *designation, const char *footer) {
  fake::ZoneData zone;
  zone.transitions = {{-2334101314, 1}};
  // Type 0 holds before the transition, type 1 from it on. The last number is where the
  // designation starts: "LMT" and its NUL fill bytes 0 to 3, so the second begins at 4.
  zone.types = {{-37886, 0, 0}, {offset, 0, 4}};
  // The explicit length of 4 keeps the NUL after "LMT"; without it the string would end at the
  // third letter and index 4 would point one letter too far.
  zone.designations = std::string("LMT\0", 4) + designation + std::string(1, '\0');
  zone.footer = footer;
  return fake::ZoneFileBytes(zone);
}

// Footers count hours west of Greenwich as positive, so HST10 matches an offset of -36000 seconds.
const std::string Honolulu = Zone(-36000, "HST", "\nHST10\n");
// The angle brackets let a designation hold a sign and digits; 9:30 west is 9 * 3600 + 30 * 60 =
// 34200 seconds.
const std::string Marquesas = Zone(-34200, "-0930", "\n<-0930>9:30\n");
// The United States' summer time before 2007, from the first Sunday of April.
const std::string OldPosixRules = Zone(-18000, "EST", "\nEST5EDT,M4.1.0,M10.5.0\n");

// Builds a zone whose clock counts leap seconds. It has no transitions and an empty rule in its
// footer, so its single type holds at all times.
std::string RightZone(std::int32_t offset, const char *designation) {
  fake::ZoneData zone;
  zone.types = {{offset, 0, 0}};
  zone.designations = designation + std::string(1, '\0');
  // Each leap second's time includes those before it, and its correction is the running total. The
  // second falls at the end of 1972: 94694400 without leap seconds, plus the one already passed,
  // gives 94694401.
  zone.leaps = {{78796800, 1}, {94694401, 2}};
  zone.footer = "\n\n";
  return fake::ZoneFileBytes(zone);
}

// 2026-12-26 04:00 UTC: the 25th in Honolulu, the Marquesas and New York.
constexpr std::int64_t Winter = 1798257600;
// 2026-03-20 04:00 UTC: the 19th; summer time by today's dates in the United States, not by
// those before 2007.
constexpr std::int64_t March = 1773979200;
// Must stay equal to the first leap second in RightZone, as the cases around it rely on that.
constexpr std::int64_t FirstLeap = 78796800;
// Ends in a slash, so a zone's name can be appended directly; the TZDIR values in the cases have
// none.
constexpr const char *Folder = "/usr/share/zoneinfo/";

// "2026-12-25 18:00:00.250 -36000 HST": a reading as the tables give it.
std::string Describe(const std::optional<zone::LocalReading> &reading) {
  // A refused lookup becomes a text too, so a case can expect it like any other reading.
  if (!reading) {
    return "none";
  }
  const zone::LocalTime &t = reading->time;
  char text[96];
  // The year is cast because the type behind std::int64_t differs between targets, while %lld
  // needs long long.
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%03d %d %s%s",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond, reading->type.offset, reading->type.designation,
                reading->type.isDst ? " dst" : "");
  return text;
}

// The rows fill these fields by position, so a new field in the middle would shift the values in
// all the tables.
struct Case {
  const char *name;
  // Null means that TZ is unset and "" that it is set but empty. The two differ: only the first
  // leads to /etc/localtime.
  const char *tz;
  const char *tzdir;
  // Changes the installed files for this case alone; null leaves them as they are.
  std::function<void(FakeZoneFiles &)> files;
  std::int64_t utc;
  std::string reading;
  std::string opened; // the paths, in order, joined by ", "
};

// The folder /opt/zones holds the Marquesas under Honolulu's name, so the offset read tells which
// folder was used. There is no /etc/localtime, posixrules or plain UTC here; cases that need one
// add it themselves.
void Installed(FakeZoneFiles &files) {
  files.files[std::string(Folder) + "Pacific/Honolulu"] = Honolulu;
  files.files[std::string(Folder) + "right/UTC"] = RightZone(0, "UTC");
  files.files[std::string(Folder) + "right/Pacific/Honolulu"] = RightZone(-36000, "HST");
  files.files["/opt/zones/Pacific/Honolulu"] = Marquesas;
  files.files["/srv/zone"] = Marquesas;
}

void Check(const Case &c) {
  FakeZoneFiles files;
  Installed(files);
  // Runs after Installed, so a case can replace an installed file. Calling an empty std::function
  // would throw, hence the test.
  if (c.files) {
    c.files(files);
  }
  const zone::ZoneSettings settings{c.tz, c.tzdir};
  // The 250 milliseconds are the same for all cases, which is why expected readings end their time
  // in .250. A mismatch is reported under the case's name and does not stop the cases after it.
  EXPECT_EQ(Describe(zone::ReadLocalTime(files, settings, c.utc, 250)), c.reading) << c.name;
  // An expected "" therefore means that nothing was opened.
  std::string opened;
  for (const std::string &path : files.opened) {
    opened += (opened.empty() ? "" : ", ") + path;
  }
  EXPECT_EQ(opened, c.opened) << c.name;
}

// Winter is 04:00 UTC on the 26th; ten hours back gives 18:00 on the 25th, and nine and a half
// give 18:30.
const std::string HonoluluWinter = "2026-12-25 18:00:00.250 -36000 HST";
const std::string MarquesasWinter = "2026-12-25 18:30:00.250 -34200 -0930";
const std::string UtcWinter = "2026-12-26 04:00:00.250 0 UTC";

// A name is looked up as a file first and read as a rule only if there is no such file. A file
// that is damaged or fails to open ends the lookup with "none": with EST5, falling back to the
// rule would hide the broken file. The system's zone follows the same line: a missing
// /etc/localtime means UTC, but a dangling link in its place is refused.
TEST(LocalZoneTest, FindsTheZoneAsTzSetDoes) {
  const std::string p = Folder;
  const Case cases[] = {
      {"TZ unset: the system's zone", nullptr, nullptr,
       [](FakeZoneFiles &f) { f.files["/etc/localtime"] = Honolulu; }, Winter, HonoluluWinter,
       "/etc/localtime"},
      {"TZ unset: the system's zone through a link", nullptr, nullptr,
       [](FakeZoneFiles &f) { f.links["/etc/localtime"] = "/usr/share/zoneinfo/Pacific/Honolulu"; },
       Winter, HonoluluWinter, "/etc/localtime"},
      {"TZ unset, no system zone: UTC", nullptr, nullptr, nullptr, Winter, UtcWinter,
       "/etc/localtime"},
      {"TZ unset, the system zone's link dangling", nullptr, nullptr,
       [](FakeZoneFiles &f) { f.links["/etc/localtime"] = "/usr/share/zoneinfo/Pacific/Apia"; },
       Winter, "none", "/etc/localtime"},
      {"TZ unset, the system zone failing to open", nullptr, nullptr,
       [](FakeZoneFiles &f) { f.failingOpens.insert("/etc/localtime"); }, Winter, "none",
       "/etc/localtime"},
      {"TZ unset, the system zone damaged", nullptr, nullptr,
       [](FakeZoneFiles &f) { f.files["/etc/localtime"] = Honolulu.substr(0, 60); }, Winter, "none",
       "/etc/localtime"},
      {"TZ empty: UTC", "", nullptr, nullptr, Winter, UtcWinter, ""},
      {"TZ ':': UTC", ":", nullptr, nullptr, Winter, UtcWinter, ""},
      {"Area/City", "Pacific/Honolulu", nullptr, nullptr, Winter, HonoluluWinter,
       p + "Pacific/Honolulu"},
      {"Area/City after ':'", ":Pacific/Honolulu", nullptr, nullptr, Winter, HonoluluWinter,
       p + "Pacific/Honolulu"},
      {"Area/City under TZDIR", "Pacific/Honolulu", "/opt/zones", nullptr, Winter, MarquesasWinter,
       "/opt/zones/Pacific/Honolulu"},
      {"TZDIR empty: the default folder", "Pacific/Honolulu", "", nullptr, Winter, HonoluluWinter,
       p + "Pacific/Honolulu"},
      {"an absolute path, whatever TZDIR says", "/srv/zone", "/opt/zones", nullptr, Winter,
       MarquesasWinter, "/srv/zone"},
      {"an absolute path after ':'", ":/srv/zone", nullptr, nullptr, Winter, MarquesasWinter,
       "/srv/zone"},
      {"a rule, which leads to no file", "EST5EDT,M3.2.0,M11.1.0", nullptr, nullptr, Winter,
       "2026-12-25 23:00:00.250 -18000 EST", p + "EST5EDT,M3.2.0,M11.1.0"},
      {"a rule after ':'", ":HST10", nullptr, nullptr, Winter, HonoluluWinter, p + "HST10"},
      {"a rule, TZDIR a file", "HST10", "/srv/zone", nullptr, Winter, HonoluluWinter,
       "/srv/zone/HST10"},
      {"a rule of lowercase designations", "hst10hdt,M3.2.0,M11.1.0", nullptr, nullptr, Winter,
       "2026-12-25 18:00:00.250 -36000 hst", p + "hst10hdt,M3.2.0,M11.1.0"},
      {"a name that is a rule and a file: the file", "EST5", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/EST5"] = Honolulu; }, Winter,
       HonoluluWinter, p + "EST5"},
      {"a rule whose file fails to open", "EST5", nullptr,
       [](FakeZoneFiles &f) { f.failingOpens.insert("/usr/share/zoneinfo/EST5"); }, Winter, "none",
       p + "EST5"},
      {"a damaged file named like a rule", "EST5", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/EST5"] = "TZif"; }, Winter, "none",
       p + "EST5"},
      {"a zone not installed", "Pacific/Pago_Pago", nullptr, nullptr, Winter, "none",
       p + "Pacific/Pago_Pago"},
      {"a misspelt zone", "Europe/Lodnon", nullptr, nullptr, Winter, "none", p + "Europe/Lodnon"},
      {"a name through a file", "Pacific/Honolulu/x", nullptr, nullptr, Winter, "none",
       p + "Pacific/Honolulu/x"},
      {"an absolute path to nothing", "/srv/nothing", nullptr, nullptr, Winter, "none",
       "/srv/nothing"},
      {"UTC in the other case, which is no name of UTC", "utc", nullptr, nullptr, Winter, "none",
       p + "utc"},
      {"Etc/GMT+5 not installed", "Etc/GMT+5", nullptr, nullptr, Winter, "none", p + "Etc/GMT+5"},
      {"a name of UTC, whose file is read first", "UTC", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/UTC"] = Honolulu; }, Winter,
       HonoluluWinter, p + "UTC"},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

// None of these files is installed, so the lookup fails to find each one and then knows the name
// by itself. The designation read is UTC for all of them, GMT and Greenwich included.
TEST(LocalZoneTest, KnowsTheNamesOfUtcWithoutTheirFiles) {
  for (const char *name : {"UTC", "UCT", "GMT", "Universal", "Zulu", "Greenwich", "Etc/UTC",
                           "Etc/UCT", "Etc/GMT", "Etc/Universal", "Etc/Zulu", "Etc/Greenwich"}) {
    Check({name, name, nullptr, nullptr, Winter, UtcWinter, std::string(Folder) + name});
  }
}

TEST(LocalZoneTest, RefusesNamesTooLongForAPath) {
  const std::string longName(5000, 'A');
  // The empty list of paths shows that the name is refused before anything is opened.
  Check({"an overlong name", longName.c_str(), nullptr, nullptr, Winter, "none", ""});
  const std::string longPath = "/" + std::string(5000, 'A');
  Check({"an overlong path", longPath.c_str(), nullptr, nullptr, Winter, "none", ""});
  // A name too long for the folder it would be in can still be a rule, as the system's open
  // would say the name is too long.
  const std::string longFolder = "/" + std::string(4094, 'd');
  Check({"a rule under an overlong folder", "HST10", longFolder.c_str(), nullptr, Winter,
         HonoluluWinter, ""});
}

// The name supplies offsets and designations, and posixrules only the dates: OldPosixRules is
// written for EST, yet the reading stays CST. Only a missing posixrules brings in the built-in
// dates; one that is damaged, fails to open or has no summer time gives "none".
TEST(LocalZoneTest, TakesTheDatesOfSummerTimeNamedWithoutThem) {
  const std::string p = Folder;
  const std::string opened = p + "CST6CDT, " + p + "posixrules";
  // West counts as positive in a rule, so -13 is 13 hours east, or 46800 seconds. Summer time
  // without an offset of its own is one hour ahead, or 50400.
  const std::string east = p + "<+13>-13<+14>, " + p + "posixrules";
  // March 20 tells the two sets of dates apart, as it lies between March 8 and April 5, 2026. The
  // instants at the changes follow from the local times: 02:00 CST on March 8 is 08:00 UTC, or
  // 1772956800, while 02:00 at +13 is 13:00 UTC on March 7, 19 hours earlier.
  const Case cases[] = {
      {"posixrules' footer gives them", "CST6CDT", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/posixrules"] = OldPosixRules; }, March,
       "2026-03-19 22:00:00.250 -21600 CST", opened},
      {"without posixrules, the United States' since 2007", "CST6CDT", nullptr, nullptr, March,
       "2026-03-19 23:00:00.250 -18000 CDT dst", opened},
      {"and in their winter", "CST6CDT", nullptr, nullptr, Winter,
       "2026-12-25 22:00:00.250 -21600 CST", opened},
      // Their changes: the second Sunday of March, 02:00 standard time, and the first of
      // November, 02:00 summer time; in the east, where the local date is not UTC's there.
      {"TZDIR empty, two days on", "CST6CDT", "", nullptr, 1773120600,
       "2026-03-10 00:30:00.250 -18000 CDT dst", opened},
      {"a second before summer time", "CST6CDT", nullptr, nullptr, 1772956799,
       "2026-03-08 01:59:59.250 -21600 CST", opened},
      {"its start", "CST6CDT", nullptr, nullptr, 1772956800,
       "2026-03-08 03:00:00.250 -18000 CDT dst", opened},
      {"a second before its end", "CST6CDT", nullptr, nullptr, 1793516399,
       "2026-11-01 01:59:59.250 -18000 CDT dst", opened},
      {"its end", "CST6CDT", nullptr, nullptr, 1793516400, "2026-11-01 01:00:00.250 -21600 CST",
       opened},
      {"the east, a second before summer time", "<+13>-13<+14>", nullptr, nullptr, 1772888399,
       "2026-03-08 01:59:59.250 46800 +13", east},
      {"the east, its start", "<+13>-13<+14>", nullptr, nullptr, 1772888400,
       "2026-03-08 03:00:00.250 50400 +14 dst", east},
      {"the east, a second before its end", "<+13>-13<+14>", nullptr, nullptr, 1793447999,
       "2026-11-01 01:59:59.250 50400 +14 dst", east},
      {"the east, its end", "<+13>-13<+14>", nullptr, nullptr, 1793448000,
       "2026-11-01 01:00:00.250 46800 +13", east},
      {"a comma and no dates", "CST6CDT,", nullptr, nullptr, March,
       "2026-03-19 23:00:00.250 -18000 CDT dst", p + "CST6CDT,, " + p + "posixrules"},
      {"posixrules under TZDIR", "CST6CDT", "/opt/zones",
       [](FakeZoneFiles &f) { f.files["/opt/zones/posixrules"] = OldPosixRules; }, March,
       "2026-03-19 22:00:00.250 -21600 CST", "/opt/zones/CST6CDT, /opt/zones/posixrules"},
      {"posixrules damaged", "CST6CDT", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/posixrules"] = OldPosixRules + "x"; },
       March, "none", opened},
      {"posixrules without summer time", "CST6CDT", nullptr,
       [](FakeZoneFiles &f) { f.files["/usr/share/zoneinfo/posixrules"] = Honolulu; }, March,
       "none", opened},
      {"posixrules failing to open", "CST6CDT", nullptr,
       [](FakeZoneFiles &f) { f.failingOpens.insert("/usr/share/zoneinfo/posixrules"); }, March,
       "none", opened},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

// At a leap second the correction already includes it: 78796800 - 1 is 23:59:59, and the extra
// second is shown as 60. One second later, 78796801 - 1 gives midnight of July 1.
TEST(LocalZoneTest, GivesTheLocalFieldsExactly) {
  const std::string p = Folder;
  // Instants before the epoch must round down to the day: -1 - 36000 is 50399 seconds into
  // December 31, 1969, or 13:59:59. At the first transition the local clock skips from 11:59:59 to
  // 12:31:26, the 1886 seconds between the two offsets. Clocks more than 2^50 seconds from the
  // epoch are refused before any file is opened.
  const Case cases[] = {
      {"a second before a leap second", "right/UTC", nullptr, nullptr, FirstLeap - 1,
       "1972-06-30 23:59:59.250 0 UTC", p + "right/UTC"},
      {"the leap second, second 60 of its own day", "right/UTC", nullptr, nullptr, FirstLeap,
       "1972-06-30 23:59:60.250 0 UTC", p + "right/UTC"},
      {"a second after it", "right/UTC", nullptr, nullptr, FirstLeap + 1,
       "1972-07-01 00:00:00.250 0 UTC", p + "right/UTC"},
      {"the second leap second", "right/UTC", nullptr, nullptr, 94694401,
       "1972-12-31 23:59:60.250 0 UTC", p + "right/UTC"},
      {"a leap second in a zone's own minute", "right/Pacific/Honolulu", nullptr, nullptr,
       FirstLeap, "1972-06-30 13:59:60.250 -36000 HST", p + "right/Pacific/Honolulu"},
      {"a second before the epoch", "HST10", nullptr, nullptr, -1,
       "1969-12-31 13:59:59.250 -36000 HST", p + "HST10"},
      {"the second before the first transition: local mean time", "Pacific/Honolulu", nullptr,
       nullptr, -2334101315, "1896-01-13 11:59:59.250 -37886 LMT", p + "Pacific/Honolulu"},
      {"the first transition", "Pacific/Honolulu", nullptr, nullptr, -2334101314,
       "1896-01-13 12:31:26.250 -36000 HST", p + "Pacific/Honolulu"},
      {"the first day of 1900", "Pacific/Honolulu", nullptr, nullptr, -2208988800,
       "1899-12-31 14:00:00.250 -36000 HST", p + "Pacific/Honolulu"},
      {"the last second of a leap day", "HST10", nullptr, nullptr, 1835481599 + 36000,
       "2028-02-29 23:59:59.250 -36000 HST", p + "HST10"},
      {"a clock past any date", "HST10", nullptr, nullptr, (std::int64_t{1} << 50) + 1, "none", ""},
      {"a clock before any date", "HST10", nullptr, nullptr, -(std::int64_t{1} << 50) - 1, "none",
       ""},
  };
  for (const Case &c : cases) {
    Check(c);
  }
}

} // namespace
