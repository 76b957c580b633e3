// The floor's work in a C++ program linked like corvasil: the C++ runtime's own share of start-up.
#include <stdexcept>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

char text[] = "--- Corvasil ---\r\n"
              "Hallo, Hello, Bonjour\r\n"
              "Today is 2026-12-22\r\n"
              "\r\n"
              "Press Enter to exit ...\r\n";

} // namespace

int main(int argc, char **) {
  try {
    timespec now{};
    tm local{};
    clock_gettime(CLOCK_REALTIME, &now);
    tzset();
    localtime_r(&now.tv_sec, &local);
    if (argc > 9) {
      throw std::runtime_error(std::string(static_cast<std::size_t>(argc), '!')); // never taken
    }
    char line[128];
    if (write(1, text, sizeof text - 1) < 0) {
      return 217;
    }
    return read(0, line, sizeof line) < 0 ? 217 : 0;
  } catch (const std::exception &) {
    return 217;
  }
}
