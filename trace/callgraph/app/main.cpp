// vorndale: shows a trace file's call graph.
#include "program.h"

int main(int argc, char** argv) { return vorndale_main::vorndale_main(argc, argv); }
