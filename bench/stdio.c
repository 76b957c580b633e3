/* The same transcript through C's stdio, as a plain C program would write it. */
#include <stdio.h>
#include <time.h>

int main(void) {
  char date[16];
  char line[128];
  time_t now = time(NULL);
  strftime(date, sizeof date, "%Y-%m-%d", localtime(&now));
  printf("--- Corvasil ---\r\n");
  printf("Hallo, Hello, Bonjour\r\n");
  printf("Today is %s\r\n", date);
  printf("\r\n");
  printf("Press Enter to exit ...\r\n");
  fflush(stdout);
  return fgets(line, sizeof line, stdin) == NULL && ferror(stdin);
}
