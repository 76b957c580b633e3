/*
 * Checks that rtl::RuntimeErrorLine keeps a fixed width: the status is padded with spaces to three
 * places and the address with zeros to eight upper-case hexadecimal digits.
 */
#include "rtl/RuntimeError.h"
#include "PrintText.h"

#include <gtest/gtest.h>

namespace {

TEST(RuntimeErrorLine, FillsTheTemplate) {
  struct Case {
    unsigned status;
    std::uint32_t address;
    const char *line;
  };
  for (const Case &c : {Case{217, 0x0040ABCDu, "Runtime error 217 at 0040ABCD"},
                        Case{217, 0, "Runtime error 217 at 00000000"},
                        Case{217, 0xFFFFFFFFu, "Runtime error 217 at FFFFFFFF"},
                        Case{5, 0x1Fu, "Runtime error   5 at 0000001F"},
                        Case{42, 0x10u, "Runtime error  42 at 00000010"}}) {
    EXPECT_EQ(rtl::RuntimeErrorLine(c.status, c.address), c.line);
    // 21 characters of text and 8 digits, without a line break.
    EXPECT_EQ(rtl::RuntimeErrorLine(c.status, c.address).Size(), 29u);
  }
}

} // namespace
