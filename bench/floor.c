/* The floor: one clock read, one write of the transcript, one read of up to 128 bytes. */
#include <time.h>
#include <unistd.h>

/* Writes the last two decimal digits, zero-padded (7 gives "07"), and returns the position after
   them so that calls chain. */
static char *Put2(char *at, int value) {
  at[0] = (char)('0' + value / 10 % 10);
  at[1] = (char)('0' + value % 10);
  return at + 2;
}

int main(void) {
  static char text[] = "--- Corvasil ---\r\n"
                       "Hallo, Hello, Bonjour\r\n"
                       "Today is yyyy-mm-dd\r\n"
                       "\r\n"
                       "Press Enter to exit ...\r\n";
  struct timespec now;
  struct tm local;
  clock_gettime(CLOCK_REALTIME, &now);
  tzset();
  localtime_r(&now.tv_sec, &local);
  /* The first y of the date: 18 bytes of banner line, 23 of greeting line and 9 of "Today is "
     precede it. */
  char *at = text + 50;
  at = Put2(at, (local.tm_year + 1900) / 100);
  at = Put2(at, (local.tm_year + 1900) % 100);
  /* The + 1 steps over the hyphen already in the text. */
  at = Put2(at + 1, local.tm_mon + 1);
  Put2(at + 1, local.tm_mday);
  char line[128];
  if (write(1, text, sizeof text - 1) < 0) {
    return 1;
  }
  return read(0, line, sizeof line) < 0;
}
