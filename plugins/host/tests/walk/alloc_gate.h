// Failing the plug-ins' own allocations one at a time. The walk's program
// replaces the allocation functions (malloc, calloc, realloc, operator new in
// every form) with ones that pass on to the runtime's allocator; while the
// gate is armed, each allocation whose nearest caller outside the runtime
// libraries lies in a plug-in module is counted, and the chosen one fails
// (null, or std::bad_alloc from a throwing operator new). Allocations the
// window system, the project-file services or the walk itself make are never
// counted, so only what a plug-in asks for fails (template code a plug-in
// calls in the program's copy counts as the plug-in's).
#pragma once

namespace walk::gate {

// Arms the gate for the plug-in modules loaded now: the allocation numbered
// `fail` (0 the first the plug-ins make from now on) fails; -1 fails none and
// only counts.
void arm(long fail);
// Disarms the gate: the number of plug-in allocations counted since arm.
long disarm();
// Whether the chosen allocation has failed since arm.
bool fired();

}  // namespace walk::gate
