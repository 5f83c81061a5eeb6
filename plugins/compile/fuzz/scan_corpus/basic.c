#include "a.h"
#include <b.h>
??=include "t.h"
#in\
clude "s.h"
/* #include "no.h" */
