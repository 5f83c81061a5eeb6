/*
 * Declares greet for the sample's sources, pulling in config.h first.
 */
#include "config.h"
void greet(void);
