/*
 * Calls greet once and returns zero; config.h arrives directly and through hello.h.
 */
#include "hello.h"
#include "config.h"
#include <stdio.h>
int main(void) { greet(); return 0; }
