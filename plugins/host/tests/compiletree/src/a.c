#include "a.h"
#include <stdio.h>
#if 0
#include "never.h"
#endif
/* #include "comment.h" */
int main(void) { return 0; }
