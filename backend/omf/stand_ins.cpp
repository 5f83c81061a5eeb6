// Stand-ins for the debug writer's steps not built yet, so that KQ runs end
// to end: each does nothing until its step is built here.
#include "omf/omf.h"

void dbg_end_run() {}
void dbg_begin_unit() {}
