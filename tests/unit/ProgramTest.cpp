/*
 * Runs the whole program through rtl::RunProgram on a faked system and checks the text written,
 * the order of system calls and the status returned. The fake's state is one shared object: SetUp
 * clears it, a test arranges its handles, clock and failures, Run drives the program, and the test
 * then reads what was recorded. The Lifecycle tests run small modules of their own to check the
 * order of initializers, body and finalizers.
 */
#include "FakeOs.h"
#include "Main.h"
#include "rtl/Exceptions.h"
#include "rtl/Lifecycle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The date is the one the cleared fake clock gives; tests that compare the whole text leave the
// clock alone.
const std::string Transcript = "--- Corvasil ---\r\n"
                               "Hallo, Hello, Bonjour\r\n"
                               "Today is 2018-08-05\r\n"
                               "\r\n"
                               "Press Enter to exit ...\r\n";

// All of the program's output comes from this initializer, which is why the body given to Run can
// be empty.
constexpr rtl::Module MainModules[] = {{InitializeMain, nullptr}};

void EmptyBody() {}

class Program : public ::testing::Test {
protected:
  // The state outlives a test, so it has to be wiped. Assigning keeps the object in place, and the
  // reference held by the fixture stays valid.
  void SetUp() override { fake::State() = {}; }

  int Run() { return rtl::RunProgram(MainModules, EmptyBody); }

  // The runtime error line with its line break is the last write, whole; its address part names
  // the raising site.
  std::string ErrorLine() const {
    // Calling back() on an empty vector is undefined, so a missing line is reported here first.
    if (os.writes.empty()) {
      ADD_FAILURE() << "no runtime error line was written";
      return {};
    }
    const std::string &line = os.writes.back();
    // 21 characters of text, 8 digits of address and the line break make 31, so the digits stand
    // at 21 to 28.
    EXPECT_EQ(line.size(), 31u);
    EXPECT_EQ(line.substr(0, 21), "Runtime error 217 at ");
    EXPECT_EQ(line.substr(29), "\r\n");
    return line;
  }

  fake::OsState &os = fake::State();
};

// The transcript is 89 bytes and fits the 128-byte buffer, so the only write comes at the close,
// after the read.
TEST_F(Program, NormalRunOnAFileWritesTheTranscriptOnceAtTheClose) {
  os.input.push_back({"typed\nmore\n"});
  EXPECT_EQ(Run(), rtl::ExitSuccess);
  EXPECT_EQ(os.writes, std::vector<std::string>{Transcript});
  EXPECT_EQ(os.calls, (std::vector<std::string>{"clock", "read", "write"}));
}

// Each of the five lines is a write of its own, and the date needs the clock only for the third.
TEST_F(Program, NormalRunOnAConsoleReadsTheClockAfterTheGreetingLine) {
  os.outputKind = os::HandleKind::Character;
  EXPECT_EQ(Run(), rtl::ExitSuccess);
  EXPECT_EQ(os.written, Transcript);
  EXPECT_EQ(os.calls, (std::vector<std::string>{"write", "write", "clock", "write", "write",
                                                "write", "read"}));
}

TEST_F(Program, ClockYearAbove9999EndsAfterTheGreetingWithoutWaiting) {
  os.outputKind = os::HandleKind::Character;
  os.clock->year = 10000;
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  ASSERT_EQ(os.writes.size(), 3u);
  EXPECT_EQ(os.writes[0] + os.writes[1], "--- Corvasil ---\r\nHallo, Hello, Bonjour\r\n");
  ErrorLine();
  EXPECT_TRUE(os.readCapacities.empty());
}

// The two buffered lines must go out before the error line, or the output would be out of order.
TEST_F(Program, UnreadableClockOnAFileHandsOverWhatWasWrittenFirst) {
  os.clock.reset();
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  ASSERT_EQ(os.writes.size(), 2u);
  EXPECT_EQ(os.writes[0], "--- Corvasil ---\r\nHallo, Hello, Bonjour\r\n");
  ErrorLine();
}

// The fake records failed attempts in writes, but only text that got through in written.
TEST_F(Program, FailedBannerOnAConsoleStopsEverythingButTheErrorLine) {
  os.outputKind = os::HandleKind::Character;
  os.writeError = 5;
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  ASSERT_EQ(os.calls, (std::vector<std::string>{"write", "write"}));
  EXPECT_EQ(os.writes[0], "--- Corvasil ---\r\n");
  ErrorLine();
  EXPECT_EQ(os.written, "") << "every write failed";
}

TEST_F(Program, ErrorLineIsOneWriteThatLeavesNothingWhenItFails) {
  // An empty piece with a code makes that read fail with the code.
  os.input.push_back({"", 9});
  os.writeError = 28;
  os.failWritesFrom = 1; // the transcript is handed over; the error line fails
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  ASSERT_EQ(os.writes.size(), 2u);
  EXPECT_EQ(os.written, Transcript) << "no half of the error line may be left";
  ErrorLine();
}

TEST_F(Program, FailedReadEndsTheRunAfterTheTranscript) {
  os.input.push_back({"", 9});
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  EXPECT_EQ(os.written, Transcript + ErrorLine());
}

// On a file the failure shows only at the close, so the prompt has already been read by then.
TEST_F(Program, OutputTheCloseCannotHandOverEndsTheRunAsAFailure) {
  os.writeError = 28;
  EXPECT_EQ(Run(), rtl::ExitRuntimeError);
  EXPECT_EQ(os.writes.front(), Transcript);
  EXPECT_EQ(os.readCapacities.size(), 1u) << "the prompt still waits";
  ErrorLine();
}

TEST_F(Program, EachFailingSiteHasItsOwnAddress) {
  std::set<std::string> lines;
  const auto runFailing = [&](auto &&arrange) {
    // Several runs share this test, so each must start from a cleared state.
    fake::State() = {};
    os.outputKind = os::HandleKind::Character;
    arrange();
    EXPECT_EQ(Run(), rtl::ExitRuntimeError);
    lines.insert(ErrorLine());
  };
  runFailing([&] { os.writeError = 5; });
  runFailing([&] {
    os.writeError = 5;
    os.failWritesFrom = 1;
  });
  runFailing([&] {
    os.writeError = 5;
    // Writes count from 0, so the fourth line, the empty one, is the first to fail.
    os.failWritesFrom = 3;
  });
  runFailing([&] { os.clock->year = 10000; });
  runFailing([&] { os.input.push_back({"", 9}); });
  // The set drops equal lines, so five remain only if all five addresses differ.
  EXPECT_EQ(lines.size(), 5u);
}

// The modules' functions capture nothing, so they need a shared place to record in; each test
// clears it first.
std::vector<std::string> order;

void Record(const char *what) { order.emplace_back(what); }

TEST(Lifecycle, FinalizesInReverseOnTheNormalRoad) {
  fake::State() = {};
  order.clear();
  constexpr rtl::Module Modules[] = {{[] { Record("init A"); }, [] { Record("final A"); }},
                                     {[] { Record("init B"); }, [] { Record("final B"); }}};
  EXPECT_EQ(rtl::RunProgram(Modules, [] { Record("body"); }), rtl::ExitSuccess);
  EXPECT_EQ(order, (std::vector<std::string>{"init A", "init B", "body", "final B", "final A"}));
}

// B raises inside its own initializer, so it does not count as initialized: only A is finalized,
// and C and the body do not run.
TEST(Lifecycle, FailureSkipsTheRestAndFinalizesOnlyWhatWasInitialized) {
  fake::State() = {};
  order.clear();
  constexpr rtl::Module Modules[] = {{[] { Record("init A"); }, [] { Record("final A"); }},
                                     {[] {
                                        Record("init B");
                                        // A null site is printed as address 00000000.
                                        throw rtl::EConvertError("bad", nullptr);
                                      },
                                      [] { Record("final B"); }},
                                     {[] { Record("init C"); }, [] { Record("final C"); }}};
  EXPECT_EQ(rtl::RunProgram(Modules, [] { Record("body"); }), rtl::ExitRuntimeError);
  EXPECT_EQ(order, (std::vector<std::string>{"init A", "init B", "final A"}));
  EXPECT_EQ(fake::State().written, "Runtime error 217 at 00000000\r\n");
}

} // namespace
