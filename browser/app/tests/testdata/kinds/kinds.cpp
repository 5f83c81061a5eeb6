/*
 * Fixed source whose names, one of each kind, the What is tests select by position.
 */
#include "kinds.h"
int total = 0;
int ping(int n) {
  count_t c = LIMIT;
  Box b;
  Holder<int> h;
  total = twice(n) + red;
  return c;
}
