/*
 * Ping and pong call each other, counting n down, and main adds a Circle's area.
 */
#include "shape.h"
#include "util.h"
int ping(int n);
int pong(int n) { return n ? ping(n - 1) : 0; }
int ping(int n) { return n ? pong(n - 1) : twice(n); }
// ping(3) reaches pong(0), which gives 0; area is twice(0), so main returns 0.
int main() { Circle c; return ping(3) + c.area(); }
