/*
 * Defines greet, declared in hello.h, with an empty body.
 */
#include "hello.h"
void greet(void) {}
