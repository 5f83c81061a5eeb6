// Stand-ins for the code generator's steps not built yet, so that KQ runs
// end to end: each does nothing until its step is built here.
#include "codegen/codegen.h"

