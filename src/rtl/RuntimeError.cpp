/*
 * Fills a fixed template from the right, so unused places keep its spaces and zeros.
 */
#include "rtl/RuntimeError.h"

namespace rtl {

Text RuntimeErrorLine(unsigned status, std::uint32_t address) {
  Text line("Runtime error     at 00000000");
  constexpr std::size_t StatusEnd = 16;
  constexpr std::size_t StatusStart = 14; // keeps the space after "error"
  // 217 puts 7, 1 and 2 at indexes 16, 15 and 14; of a longer status only the last three digits
  // are kept.
  std::size_t at = StatusEnd;
  do {
    line[at] = static_cast<char>('0' + status % 10);
    status /= 10;
  } while (status > 0 && at-- > StatusStart);

  constexpr char HexDigits[] = "0123456789ABCDEF";
  for (std::size_t digit = line.Size(); address != 0; address >>= 4) {
    line[--digit] = HexDigits[address & 0xF];
  }
  return line;
}

} // namespace rtl
