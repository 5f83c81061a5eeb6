??=include "common.h"
#inc\
lude "b.h"
#include MACRO
int b;
