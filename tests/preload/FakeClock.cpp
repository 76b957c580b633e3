// A clock preloaded into the real program: every reading is the instant given in
// CORVASIL_FAKE_CLOCK_SECONDS (seconds since the epoch, UTC). It takes the place of both of the
// C library's entry points, so that a test can tell which one a 32-bit program reads: the 64-bit
// one, and the old one, which fails with EOVERFLOW past 2038-01-19 as the C library's does.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace fakeclock {

// The C library's layouts, written out so that both can stand in one file: the 64-bit one
// (seconds, then nanoseconds and padding in either order, both left 0) and the native one.
struct Timespec64 {
  std::int64_t seconds;
  std::int32_t nanosecondsOrPadding[2];
};
struct NativeTimespec {
  long seconds;
  long nanoseconds;
};

bool FakeSeconds(std::int64_t &seconds) {
  const char *text = std::getenv("CORVASIL_FAKE_CLOCK_SECONDS");
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char *end = nullptr;
  seconds = std::strtoll(text, &end, 10);
  return *end == '\0';
}

} // namespace fakeclock

// C++ names for the C library's, which the naming rules would not take.
extern "C" int ReadClock64(int, fakeclock::Timespec64 *) __asm__("__clock_gettime64");
extern "C" int ReadNativeClock(int, fakeclock::NativeTimespec *) __asm__("clock_gettime");

extern "C" int ReadClock64(int /*clock*/, fakeclock::Timespec64 *reading) {
  std::int64_t seconds = 0;
  if (!fakeclock::FakeSeconds(seconds)) {
    errno = EINVAL;
    return -1;
  }
  *reading = {seconds, {0, 0}};
  return 0;
}

extern "C" int ReadNativeClock(int /*clock*/, fakeclock::NativeTimespec *reading) {
  std::int64_t seconds = 0;
  if (!fakeclock::FakeSeconds(seconds)) {
    errno = EINVAL;
    return -1;
  }
  if (seconds > LONG_MAX || seconds < LONG_MIN) {
    errno = EOVERFLOW;
    return -1;
  }
  *reading = {static_cast<long>(seconds), 0};
  return 0;
}
