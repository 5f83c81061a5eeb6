/*
 * Includes defs1.h, then defines a main that returns zero at once.
 */
#include "defs1.h"
int main(void) { return 0; }
