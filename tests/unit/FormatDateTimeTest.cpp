/*
 * Checks the text that FormatDateTime makes of a pattern and a fixed date and time. The table of
 * cases passes its settings explicitly, while the later tests leave them out and so exercise the
 * defaults, with the date separator taken from the fake system state. The last two cover the width
 * of a date across all four-digit years and the cutting of results too long for a Text.
 */
#include "rtl/FormatDateTime.h"
#include "FakeOs.h"
#include "PrintText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormatCase {
  const char *name; // what the case shows, as its test name
  const char *pattern;
  rtl::DateTime value;
  const char *expected;
};

void PrintTo(const FormatCase &c, std::ostream *out) { *out << '"' << c.pattern << '"'; }

std::string CaseName(const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; }

// The month (8) and the minute (7) differ, so a result shows which of them an "mm" produced, and
// the one-digit fields show whether zeros were added.
constexpr rtl::DateTime August5th{2018, 8, 5, 9, 7, 3, 45};

class FormatDateTime : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTime, FollowsThePatternRules) {
  const FormatCase &c = GetParam();
  EXPECT_EQ(rtl::FormatDateTime(c.pattern, c.value, rtl::FormatSettings{'.'}), c.expected)
      << "pattern " << c.pattern;
}

// In "mmm" the first two letters give "08" and the third "8", hence "088". In "hh mm, mm" only the
// first "mm" follows an hour, so it gives minute 07 and the second month 08. "Today" keeps T, o
// and a, but d becomes 5 and y becomes 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDateTime,
    ::testing::Values(
        FormatCase{"DateWithLeadingZeros", "yyyy-mm-dd", August5th, "2018-08-05"},
        FormatCase{"UpperCaseLetters", "YYYY-MM-DD", August5th, "2018-08-05"},
        FormatCase{
            "LastRepresentableDay", "yyyy-mm-dd", {9999, 12, 31, 23, 59, 59, 999}, "9999-12-31"},
        FormatCase{"FirstFourDigitYear", "yyyy-mm-dd", {1000, 1, 1, 0, 0, 0, 0}, "1000-01-01"},
        FormatCase{"YearPaddedToFourDigits", "yyyy", {7, 1, 1, 0, 0, 0, 0}, "0007"},
        FormatCase{
            "ThreeOrMoreYsAreTheFullYear", "yyy|yyyyy", {812, 1, 1, 0, 0, 0, 0}, "0812|0812"},
        FormatCase{"OneOrTwoYsAreTheYearInTwoDigits", "yy|y", {2005, 1, 1, 0, 0, 0, 0}, "05|05"},
        FormatCase{"SlashTakesTheSeparator", "d/m/yyyy", August5th, "5.8.2018"},
        FormatCase{"ThreeMsAreAMonthAndALetter", "mmm", August5th, "088"},
        FormatCase{"TimeOfDayPadded", "hh:mm:ss.zzz", August5th, "09:07:03.045"},
        FormatCase{"TimeOfDayUnpadded", "h:n:s.z", August5th, "9:7:3.45"},
        FormatCase{"MinutesOnlyAfterAnHour", "hh mm, mm", August5th, "09 07, 08"},
        FormatCase{"OtherCharactersCopied", "Today -_!#x?", August5th, "To5a18 -_!#x?"},
        FormatCase{"EmptyPattern", "", August5th, ""}),
    CaseName);

TEST(FormatDateTimeDefaults, SlashTakesTheUserSeparatorAndHyphensStay) {
  fake::State() = {};
  fake::State().dateSeparator = '.';
  EXPECT_EQ(rtl::FormatDateTime("dd/mm/yyyy", August5th), "05.08.2018");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd", August5th), "2018-08-05");
}

TEST(FormatDateTimeDefaults, DateIsTenCharactersForEveryFourDigitYear) {
  for (int year = 1000; year <= 9999; ++year) {
    // The remainders keep the month in 1 to 12 and the day in 1 to 28, valid in every month: year
    // 1000 gives 1000-05-21.
    const rtl::DateTime value{year, 1 + year % 12, 1 + year % 28, 0, 0, 0, 0};
    ASSERT_EQ(rtl::FormatDateTime("yyyy-mm-dd", value).Size(), 10u) << year;
  }
}

TEST(FormatDateTimeDefaults, ResultLongerThanATextKeepsItsBeginning) {
  std::string pattern;
  std::string expected;
  for (int field = 0; field < 100; ++field) {
    pattern += "zzz";
    expected += "045";
  }
  // The 100 fields make 300 characters. Capacity must not exceed that, or resize would append null
  // characters instead of cutting.
  expected.resize(rtl::Text::Capacity);
  EXPECT_EQ(rtl::FormatDateTime(pattern, August5th), expected);
}

} // namespace
