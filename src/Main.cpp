/*
 * Writes the transcript line by line through the rtl text streams, reading the clock only after
 * the greeting line, then waits for a line of input.
 */
#include "Main.h"

#include "rtl/DateTime.h"
#include "rtl/FormatDateTime.h"
#include "rtl/Text.h"
#include "rtl/TextStreams.h"

void WriteGreeting() {
  rtl::WriteLine("Hallo, Hello, Bonjour");
  const rtl::DateTime now = rtl::Now();
  const rtl::Text dateText = rtl::FormatDateTime("yyyy-mm-dd", now);
  const rtl::Text dateLine = "Today is " + dateText;
  rtl::WriteLine(dateLine);
  rtl::WriteEmptyLine();
}

void InitializeMain() {
  rtl::WriteLine("--- Corvasil ---");
  WriteGreeting();
  rtl::WriteLine("Press Enter to exit ...");
  rtl::ReadLine();
}
