// A diagram program for the start tests: writes its arguments, one a line,
// into the file TRACE_STUB_OUT names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("TRACE_STUB_OUT");
  if (!out) return 1;
  FILE* f = std::fopen(out, "w");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
