/*
 * Checks the line output and input of rtl on faked handles: when text is handed over, how far a
 * read goes and which call raises a failure. A console gets each line at once, while a file gets
 * full buffers of 128 bytes and the rest at CloseAll. A failure during a write or read is raised
 * by that call; one at the close is held until IoTest asks for it. The tests judge by the writes
 * and read capacities the fake recorded.
 */
#include "rtl/TextStreams.h"
#include "FakeOs.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TextStreams : public ::testing::Test {
protected:
  // Registering again gives each test fresh streams, since a test may end with text still in the
  // buffer.
  void SetUp() override {
    fake::State() = {};
    rtl::RegisterStandardStreams();
  }

  fake::OsState &os = fake::State();
};

// Gives 0 when nothing is raised. An exception of another type passes through and fails the test.
// The parameter is a plain function pointer, so the lambdas passed in cannot capture.
int FailureCode(void (*operation)()) {
  try {
    operation();
  } catch (const rtl::EInOutError &failure) {
    return failure.ErrorCode();
  }
  return 0;
}

TEST_F(TextStreams, ConsoleHandsOverEveryLineAsItIsWritten) {
  os.outputKind = os::HandleKind::Character;
  rtl::WriteLine("--- Corvasil ---");
  EXPECT_EQ(os.writes, std::vector<std::string>{"--- Corvasil ---\r\n"});
  rtl::WriteEmptyLine();
  EXPECT_EQ(os.writes, (std::vector<std::string>{"--- Corvasil ---\r\n", "\r\n"}));
}

TEST_F(TextStreams, FileHoldsShortOutputUntilTheClose) {
  rtl::WriteLine("one");
  rtl::WriteEmptyLine();
  EXPECT_TRUE(os.writes.empty());
  rtl::CloseAll();
  EXPECT_EQ(os.writes, std::vector<std::string>{"one\r\n\r\n"});
}

// 300 characters and the line break are 302 bytes: two full buffers of 128 and a rest of 46, which
// is 44 characters and the line break.
TEST_F(TextStreams, FileHandsOverFullBuffersOf128BytesWhileWriting) {
  const std::string longLine(300, 'x');
  rtl::WriteLine(longLine);
  ASSERT_EQ(os.writes.size(), 2u);
  EXPECT_EQ(os.writes[0].size(), 128u);
  EXPECT_EQ(os.writes[1].size(), 128u);
  rtl::CloseAll();
  ASSERT_EQ(os.writes.size(), 3u);
  EXPECT_EQ(os.writes[2], std::string(44, 'x') + "\r\n");
  EXPECT_EQ(os.written, longLine + "\r\n");
}

// 126 characters and the line break fill the buffer exactly. It goes out at that moment, so the
// close must not add an empty write.
TEST_F(TextStreams, ExactlyFullBufferIsHandedOverOnceAndCloseAddsNothing) {
  rtl::WriteLine(std::string(126, 'x'));
  EXPECT_EQ(os.writes.size(), 1u);
  rtl::CloseAll();
  EXPECT_EQ(os.writes.size(), 1u);
}

TEST_F(TextStreams, OutputWithoutUsableHandleFailsWith105AndWritesNothing) {
  os.outputKind = os::HandleKind::Unknown;
  EXPECT_EQ(FailureCode([] { rtl::WriteLine("lost"); }), rtl::NoUsableOutput);
  EXPECT_EQ(FailureCode(rtl::WriteEmptyLine), rtl::NoUsableOutput);
  rtl::CloseAll();
  EXPECT_TRUE(os.writes.empty());
}

// The failed line must not stay in the buffer, or it would come out ahead of the third.
TEST_F(TextStreams, FailedConsoleWriteRaisesAtThatLineAndDropsItsText) {
  os.outputKind = os::HandleKind::Character;
  os.writeError = 28;
  os.failWritesFrom = 1;
  rtl::WriteLine("first");
  EXPECT_EQ(FailureCode([] { rtl::WriteLine("second"); }), 28);
  os.writeError = 0;
  rtl::WriteLine("third");
  EXPECT_EQ(os.written, "first\r\nthird\r\n");
}

// The first line leaves 102 bytes held, so the buffer fills 26 characters into the second, and
// that call raises.
TEST_F(TextStreams, FailedFileHandOverRaisesAtTheLineThatFilledTheBuffer) {
  os.writeError = 28;
  rtl::WriteLine(std::string(100, 'a'));
  EXPECT_EQ(FailureCode([] { rtl::WriteLine(std::string(100, 'b')); }), 28);
}

// CloseAll itself raises nothing; it keeps the code for the next IoTest.
TEST_F(TextStreams, FailedHandOverAtCloseIsHeldForTheNextTest) {
  os.writeError = 28;
  rtl::WriteLine("held");
  rtl::CloseAll();
  EXPECT_EQ(os.writes, std::vector<std::string>{"held\r\n"});
  EXPECT_EQ(FailureCode([] { rtl::IoTest(nullptr); }), 28);
  EXPECT_EQ(FailureCode([] { rtl::IoTest(nullptr); }), 0) << "the test clears the result";
}

// The two calls stand at different places, so their sites must differ; a site inside the stream
// code would be the same for both.
TEST_F(TextStreams, FailureIsReportedAtTheCallerOfTheOperation) {
  os.outputKind = os::HandleKind::Unknown;
  const void *first = nullptr;
  const void *second = nullptr;
  try {
    rtl::WriteLine("a");
  } catch (const rtl::Exception &failure) {
    first = failure.Site();
  }
  try {
    rtl::WriteLine("b");
  } catch (const rtl::Exception &failure) {
    second = failure.Site();
  }
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
}

// Input delivered one byte per system read, so the number of reads tells how far a line went.
struct ReadCase {
  const char *name;
  std::string input;
  // Finding the end of input takes a read of its own, so "abc" needs 4.
  std::size_t reads;
};

// GoogleTest finds this by the argument's type and shows the case's name instead of the object's
// raw bytes.
void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

class ReadLineStops : public TextStreams, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadLineStops, AfterTheFirstLineFeedOrAtEndOfInput) {
  for (const char byte : GetParam().input) {
    os.input.push_back({std::string(1, byte)});
  }
  rtl::ReadLine();
  EXPECT_EQ(os.readCapacities.size(), GetParam().reads);
}

// A carriage return alone does not end a line, and Ctrl-Z ends it like the end of input. The
// explicit length keeps the NUL bytes in the text.
INSTANTIATE_TEST_SUITE_P(Cases, ReadLineStops,
                         ::testing::Values(ReadCase{"LineFeed", "ab\ncd\n", 3},
                                           ReadCase{"LineFeedFirst", "\nab", 1},
                                           ReadCase{"CarriageReturnGoesOn", "a\rb\nc", 4},
                                           ReadCase{"CarriageReturnThenEnd", "ab\r", 4},
                                           ReadCase{"CtrlZ", std::string("ab\x1a\n", 4), 3},
                                           ReadCase{"NulBytesAreText", std::string("\0\0\n", 3), 3},
                                           ReadCase{"NoLineFeed", "abc", 4},
                                           ReadCase{"Empty", "", 1}),
                         [](const auto &info) { return info.param.name; });

// The line feed is byte 201, so the first 128 bytes are not enough and a second read brings the
// remaining 77, "rest" included.
TEST_F(TextStreams, ReadRefillsIn128BytePiecesOnlyAsNeeded) {
  os.input.push_back({std::string(200, 'x') + "\nrest"});
  rtl::ReadLine();
  EXPECT_EQ(os.readCapacities, (std::vector<std::size_t>{128, 128}));
  rtl::ReadLine(); // "rest" is already held; only the end of input needs a read
  EXPECT_EQ(os.readCapacities.size(), 3u);
}

TEST_F(TextStreams, CtrlZStaysUnreadLikeAnEndOfInput) {
  // The literal is split because a hexadecimal escape takes every digit that follows, and b would
  // be read as one.
  os.input.push_back({std::string("a\x1a"
                                  "b\n",
                                  4)});
  rtl::ReadLine();
  rtl::ReadLine();
  EXPECT_EQ(os.readCapacities.size(), 1u);
}

// Code 32 is taken as the end of input, whereas code 5 in the next test is raised.
TEST_F(TextStreams, BrokenPipeIsEndOfInputWithoutFailure) {
  os.input.push_back({"ab"});
  os.input.push_back({"", 32});
  EXPECT_NO_THROW(rtl::ReadLine());
}

// The third piece must stay untouched: a failure ends the line without another try.
TEST_F(TextStreams, FailedReadEndsTheLineAndRaisesItsCode) {
  os.input.push_back({"ab"});
  os.input.push_back({"", 5});
  os.input.push_back({"never read\n"});
  EXPECT_EQ(FailureCode(rtl::ReadLine), 5);
  EXPECT_EQ(os.readCapacities.size(), 2u);
}

// Neither registering nor closing unused streams may reach the system.
TEST_F(TextStreams, CloseAllOfUnusedStreamsDoesNothing) {
  rtl::CloseAll();
  EXPECT_TRUE(os.calls.empty());
  EXPECT_EQ(FailureCode([] { rtl::IoTest(nullptr); }), 0);
}

} // namespace
