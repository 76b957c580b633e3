#include "Main.h"

#include "rtl/DateTime.h"
#include "rtl/FormatDateTime.h"
#include "rtl/TextStreams.h"

#include <string>

void WriteGreeting() {
  rtl::WriteLine("Hallo, Hello, Bonjour");
  const rtl::DateTime now = rtl::Now();
  const std::string dateText = rtl::FormatDateTime("yyyy-mm-dd", now);
  const std::string dateLine = "Today is " + dateText;
  rtl::WriteLine(dateLine);
  rtl::WriteEmptyLine();
}

void InitializeMain() {
  rtl::WriteLine("--- Corvasil ---");
  WriteGreeting();
  rtl::WriteLine("Press Enter to exit ...");
  rtl::ReadLine();
}
