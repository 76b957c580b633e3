#include "zone/ZoneRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// "-14400 EDT dst": a type as the tables give it.
std::string Describe(const zone::LocalTimeType &type) {
  return std::to_string(type.offset) + " " + type.designation + (type.isDst ? " dst" : "");
}

std::string TypeAt(const char *text, std::int64_t utc) {
  const auto rule = zone::ParseZoneRule(text);
  return rule ? Describe(zone::ZoneRuleTypeAt(*rule, utc)) : "not a rule";
}

// Each instant is the change worked out by hand from the rule's local date and time; the types
// before and after are the GNU C library's reading of the same rule.
TEST(ZoneRuleTest, ChangesAtEachRuleDate) {
  struct Case {
    const char *rule;
    std::int64_t change;
    const char *before, *after;
  };
  const Case cases[] = {
      // 2026-03-08 (the second Sunday) 02:00 EST, and 2026-11-01 (the first) 02:00 EDT.
      {"EST5EDT,M3.2.0,M11.1.0", 1772953200, "-18000 EST", "-14400 EDT dst"},
      {"EST5EDT,M3.2.0,M11.1.0", 1793512800, "-14400 EDT dst", "-18000 EST"},
      // The south: summer from 2026-10-04 02:00 AEST, standard time from 2026-04-05 03:00 AEDT.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1791043200, "36000 AEST", "39600 AEDT dst"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318400, "39600 AEDT dst", "36000 AEST"},
      {"NZST-12NZDT-13,M9.5.0,M4.1.0/3", 1790431200, "43200 NZST", "46800 NZDT dst"},
      {"NZST-12NZDT-13,M9.5.0,M4.1.0/3", 1775311200, "46800 NZDT dst", "43200 NZST"},
      // Week 5: March 2026 has a fifth Sunday (the 29th), October only four (the last the 25th).
      {"GMT0BST,M3.5.0/1,M10.5.0", 1774746000, "0 GMT", "3600 BST dst"},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1792890000, "3600 BST dst", "0 GMT"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1806195600, "3600 CET", "7200 CEST dst"},
      // Jn counts no leap day: J60 is 2028-03-01; n does: 59 is 2028-02-29 but 2027-03-01.
      {"XST3XDT,J60/0,J300/0", 1835492400, "-10800 XST", "-7200 XDT dst"},
      {"XST3XDT,59/0,299/0", 1835406000, "-10800 XST", "-7200 XDT dst"},
      {"XST3XDT,59/0,299/0", 1803870000, "-10800 XST", "-7200 XDT dst"},
      {"XST3XDT,59/0,299/0", 1856138400, "-7200 XDT dst", "-10800 XST"},
      {"XST3XDT,J60/0,J365/0", 1830218400, "-7200 XDT dst", "-10800 XST"},
      // Negative times: Saturday 23:00 and Sunday 00:00 local.
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 1774746000, "-7200 -02", "-3600 -01 dst"},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 1792890000, "-3600 -01 dst", "-7200 -02"},
      // Hour 24 of J79 (2026-03-20) and J263; hours 167 and -167 from the Sundays.
      {"<+0330>-3:30<+0430>,J79/24,J263/24", 1774038600, "12600 +0330", "16200 +0430 dst"},
      {"<+0330>-3:30<+0430>,J79/24,J263/24", 1789932600, "16200 +0430 dst", "12600 +0330"},
      {"AAA5BBB,M3.2.0/167,M11.1.0/-167", 1773547200, "-18000 AAA", "-14400 BBB dst"},
      {"AAA5BBB,M3.2.0/167,M11.1.0/-167", 1792904400, "-14400 BBB dst", "-18000 AAA"},
      // Half an hour of summer time; offsets and times to the second, signed.
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1791041400, "37800 LHST", "39600 LHDT dst"},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1775314800, "39600 LHDT dst", "37800 LHST"},
      {"ABC+4:05:06DEF+3:04:05,M1.1.1/-2:30:15,M12.5.6/+26:00:01", 1767576891, "-14706 ABC",
       "-11045 DEF dst"},
      // Changes that fall in another calendar year than the standard time they belong to: summer
      // time ending at midnight on New Year (2030-01-01 00:00 EDT), starting an hour before it
      // (2039-12-31 23:00 EST), and starting 167 hours before 2023-01-01 00:00.
      {"EST5EDT,M10.1.0,0/0", 1893470400, "-14400 EDT dst", "-18000 EST"},
      {"EST5EDT,0/-1,M10.5.0", 2209003200, "-18000 EST", "-14400 EDT dst"},
      {"STD5DST,J1/-167,M11.1.0", 1671948000, "-18000 STD", "-14400 DST dst"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TypeAt(c.rule, c.change - 1), c.before) << c.rule << " at " << c.change - 1;
    EXPECT_EQ(TypeAt(c.rule, c.change), c.after) << c.rule << " at " << c.change;
    EXPECT_EQ(TypeAt(c.rule, c.change + 1), c.after) << c.rule << " at " << c.change + 1;
  }
}

TEST(ZoneRuleTest, GivesTheTypeInForceBetweenChanges) {
  struct Case {
    const char *rule;
    std::int64_t utc;
    const char *type;
  };
  const Case cases[] = {
      {"HST10", 0, "-36000 HST"},
      {"<+14>-14", 0, "50400 +14"},
      {"<-0044>+0:44:30", 0, "-2670 -0044"},
      {"abc-5:30:15", 0, "19815 abc"},
      {"UTC0", -1, "0 UTC"},
      // Summer time named without its dates: its dates come from elsewhere.
      {"EST5EDT", 1782864000, "-18000 EST"},
      {"EST5EDT,", 1782864000, "-18000 EST"},
      // The south's summer across the new year: 2027-01-01 00:30 local.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1798723800, "39600 AEDT dst"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1782864000, "36000 AEST"},
      // 2025-12-31 22:00 local, in the summer time of all 2025: the GNU C library reckons the
      // year by UTC's date and gives EST for the first five hours of each UTC year; Python's
      // zoneinfo, as here, keeps summer time.
      {"EST5EDT,0/0,J365/25", 1767236400, "-14400 EDT dst"},
      {"EST5EDT,0/0,J365/25", 1782864000, "-14400 EDT dst"},
      {"WART4WARST,J1/0,J365/25", 1767240000, "-10800 WARST dst"},
      // Summer time that ends the instant it starts (2026-03-08 07:00 UTC) never starts.
      {"EST5EDT,M3.2.0/2,M3.2.0/3", 1772953200, "-18000 EST"},
      // Before 1970, and in the summers of 1900 and 2400: the GNU C library reckons every year
      // before 1970 by 1970's dates, which makes July 1900 EST; zoneinfo has EDT, as here.
      {"EST5EDT,M3.2.0,M11.1.0", -1, "-18000 EST"},
      {"EST5EDT,M3.2.0,M11.1.0", -2193350400, "-14400 EDT dst"},
      {"EST5EDT,M3.2.0,M11.1.0", 13585190400, "-14400 EDT dst"},
      // 2027-02-28 and 2028-02-29 noon UTC, a day before each change above.
      {"XST3XDT,59/0,299/0", 1803816000, "-10800 XST"},
      {"XST3XDT,J60/0,J300/0", 1835438400, "-10800 XST"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TypeAt(c.rule, c.utc), c.type) << c.rule << " at " << c.utc;
  }
}

TEST(ZoneRuleTest, TakesTimesOfTwoDigitMinutesAndSecondsAndUpToThreeDigitHours) {
  EXPECT_EQ(TypeAt("AAA4:00BBB,J60/2,J300/2", 0), "-14400 AAA");
  EXPECT_EQ(TypeAt("AAA04:05:06", 0), "-14706 AAA");
  EXPECT_EQ(TypeAt("AAA024", 0), "-86400 AAA");
  // 2026-03-01 (J60) at 167:00:00 local standard time, hours of three digits.
  EXPECT_EQ(TypeAt("AAA4BBB,J60/167:00:00,J300/2", 1772938800), "-10800 BBB dst");
  EXPECT_EQ(TypeAt("AAA4BBB,J60/167:00:00,J300/2", 1772938799), "-14400 AAA");
}

TEST(ZoneRuleTest, RefusesEveryTextThatIsNotAWholeRule) {
  const std::string tooLong(zone::DesignationCapacity, 'A');
  const std::string cases[] = {
      // Cut short, and names too short.
      "", "H", "HS", "HST", "HST+", "HST-", "HST1:", "HST1:5:", "ES5", "<+1>-1", "<+14", "<+14>",
      "<>5", "5EST", "EST5ED", "EST 5",
      // Designations longer than a type holds.
      tooLong + "5", "<" + tooLong + ">5",
      // Offsets out of range.
      "EST25", "EST5:60", "EST5:59:60", "EST5EDT25,M3.2.0,M11.1.0",
      // Dates out of range, and times.
      "EST5EDT,J0,J365", "EST5EDT,J366,J1", "EST5EDT,366,1", "EST5EDT,M13.1.0,M11.1.0",
      "EST5EDT,M0.1.0,M11.1.0", "EST5EDT,M3.0.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
      "EST5EDT,M3.1.7,M11.1.0", "EST5EDT,M3.2.0/168,M11.1.0", "EST5EDT,M3.2.0,M11.1.0/-168",
      // Dates cut short or followed by more.
      "EST5EDT,M3.2,M11.1.0", "EST5EDT,M3.2.0/,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,",
      "EST5EDT,,", "EST5EDT,M3.2.0,M11.1.0,", "EST5EDT,M3.2.0,M11.1.0x", "EST5EDT4x", "<+14>-14,",
      "<+14>-14,garbage", "<+14>-14x", "HST10\n",
      // Minutes and seconds of one digit (POSIX lets only the hour have one), hours of four.
      "AAA4:0BBB,J60/2,J300/2", "AAA4BBB,J60/2:0,J300/2", "AAA4:00:0", "AAA4BBB3:5",
      "AAA4BBB,J60/2:00:0,J300/2", "AAA4BBB,J60/2,J300/-2:5", "AAA0004", "AAA4BBB,J60/0002,J300"};
  for (const std::string &text : cases) {
    EXPECT_FALSE(zone::ParseZoneRule(text)) << '"' << text << '"';
  }
}

} // namespace
