#pragma once

#include <string_view>

namespace rtl {

// Every line the streams write ends with CR LF.
inline constexpr std::string_view LineBreak = "\r\n";

// The I/O result of a standard output that has no usable handle.
inline constexpr int NoUsableOutput = 105;

// Registers standard input, output and error closed; each opens at its first use.
void RegisterStandardStreams();

// The console line operations. Each ends with the I/O test, raising EInOutError at its caller.
void WriteLine(std::string_view text);
void WriteEmptyLine();
// Reads standard input up to and including the first line feed, or to end of input, and drops it.
void ReadLine();

// Hands held output over and closes input, output and error, in that order. Untested: a failed
// hand-over stays in the I/O result.
void CloseAll();

// Raises EInOutError, reported at `site`, when the I/O result holds a failure; clears it.
void IoTest(const void *site);

} // namespace rtl
