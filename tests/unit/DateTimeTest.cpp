/*
 * Puts a reading into the fake clock, reads it back through rtl::Now and checks either the
 * formatted date or the place where the refusal was raised. The table of cases and the test
 * without a clock both go through ReadClock, because the site check compares addresses with that
 * one function. The fake state is shared by the whole process, so each test resets it before
 * setting its own clock.
 */
#include "rtl/DateTime.h"
#include "FakeOs.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatDateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct ClockCase {
  const char *name;
  zone::LocalTime reading;
  const char *dateText; // nullptr: no calendar has this reading
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ClockCase &c, std::ostream *out) { *out << c.name; }

// The one call site every reading goes through, so that refusals can be compared by site.
struct Outcome {
  // Empty when the reading was refused; `site` then holds the address the failure carried.
  std::optional<std::string> dateText;
  const void *site = nullptr;
};

// Inlined into a test body, the call would lie outside the address range that IsInReadClock
// accepts, so the function must stay a real one.
[[gnu::noinline]] Outcome ReadClock() {
  try {
    // The copy into std::string is made while the formatter's temporary still lives, so the
    // outcome owns its text.
    return {std::string(std::string_view(rtl::FormatDateTime("yyyy-mm-dd", rtl::Now()))), nullptr};
  } catch (const rtl::EConvertError &failure) {
    return {std::nullopt, failure.Site()};
  }
}

// A failure raised by the clock read names the place it was called from: here, in ReadClock.
bool IsInReadClock(const void *site) {
  const auto start = reinterpret_cast<std::uintptr_t>(&ReadClock);
  const auto at = reinterpret_cast<std::uintptr_t>(site);
  // The 1024 bytes are a bound on the function's length, which the language does not give. A null
  // site fails the first comparison.
  return at > start && at < start + 1024;
}

class ClockReading : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockReading, GivesItsDateOrIsRefusedAtTheClockRead) {
  fake::State() = {};
  fake::State().clock = GetParam().reading;
  const Outcome outcome = ReadClock();
  // Comparing the optional itself makes an unexpected refusal a plain test failure, with no access
  // to an empty value.
  if (GetParam().dateText != nullptr) {
    EXPECT_EQ(outcome.dateText, GetParam().dateText);
  } else {
    EXPECT_EQ(outcome.dateText, std::nullopt);
    EXPECT_TRUE(IsInReadClock(outcome.site)) << outcome.site;
  }
}

// Limits are tested from both sides: second 60 passes and 61 is refused, 2000 has a leap day and
// 1900 has none. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockReading,
    ::testing::Values(ClockCase{"OrdinaryLeapDay", {2024, 2, 29, 12, 0, 0, 0}, "2024-02-29"},
                      ClockCase{"LeapDayOfACentury400", {2000, 2, 29, 12, 0, 0, 0}, "2000-02-29"},
                      ClockCase{"LeapSecond", {2016, 12, 31, 23, 59, 60, 500}, "2016-12-31"},
                      ClockCase{"LastDayOfYear9999", {9999, 12, 31, 23, 59, 59, 999}, "9999-12-31"},
                      ClockCase{"FirstDayOfYear1000", {1000, 1, 1, 0, 0, 0, 0}, "1000-01-01"},
                      ClockCase{"YearBelow1000", {812, 6, 30, 0, 0, 0, 0}, "0812-06-30"},
                      ClockCase{"YearOne", {1, 1, 1, 0, 0, 0, 0}, "0001-01-01"},
                      ClockCase{"LeapDayOfAnOrdinaryYear", {2023, 2, 29, 12, 0, 0, 0}, nullptr},
                      ClockCase{"LeapDayOfACentury", {1900, 2, 29, 12, 0, 0, 0}, nullptr},
                      ClockCase{"April31", {2024, 4, 31, 12, 0, 0, 0}, nullptr},
                      ClockCase{"Month0", {2024, 0, 10, 12, 0, 0, 0}, nullptr},
                      ClockCase{"Month13", {2024, 13, 10, 12, 0, 0, 0}, nullptr},
                      ClockCase{"Day0", {2024, 5, 0, 12, 0, 0, 0}, nullptr},
                      ClockCase{"Hour24", {2024, 5, 10, 24, 0, 0, 0}, nullptr},
                      ClockCase{"Minute60", {2024, 5, 10, 12, 60, 0, 0}, nullptr},
                      ClockCase{"Second61", {2024, 5, 10, 12, 0, 61, 0}, nullptr},
                      ClockCase{"Millisecond1000", {2024, 5, 10, 12, 0, 0, 1000}, nullptr},
                      ClockCase{"Year0", {0, 5, 10, 12, 0, 0, 0}, nullptr},
                      ClockCase{"Year10000", {10000, 1, 1, 0, 0, 0, 0}, nullptr},
                      ClockCase{"NegativeSecond", {2024, 5, 10, 12, 0, -1, 0}, nullptr}),
    [](const auto &info) { return info.param.name; });

TEST(ClockReadingUnavailable, IsRefusedAtTheClockRead) {
  fake::State() = {};
  // An empty optional stands for a clock that gives no reading at all, as opposed to an impossible
  // one.
  fake::State().clock.reset();
  const Outcome outcome = ReadClock();
  EXPECT_EQ(outcome.dateText, std::nullopt);
  EXPECT_TRUE(IsInReadClock(outcome.site)) << outcome.site;
}

} // namespace
