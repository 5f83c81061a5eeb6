// KQ's compile loop: the run's set-up and the loop that takes each unit of
// the input through every stage, and main's steps around them.
#pragma once

void begin_run(const char* name1, const char* name2, const char* name3, const char* object_name,
               const char* a_value, int level, bool shared);
void compile_functions();

// The whole back end's run state back to its start, every stage in turn and
// the arena last; tests and fuzz targets call it between cases. What a test
// harness sets (kq_exit_hook, the input limits) is left as it is.
void reset_backend_state();

// main without the process around it: options, run, exit code.
int kq_main(int argc, char** argv);
