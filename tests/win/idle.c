/* An idle Windows process that keeps the wine server and its helper
   processes alive for a whole test run; it ends when its input closes. */
#include <stdio.h>

int main(void) {
  while (getchar() != EOF) {
  }
  return 0;
}
