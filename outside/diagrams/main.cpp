// The trace-analysis diagram programs MIRVEL, PEMBRAL, VOSK and TALORIN
// stand in as one source built four times (DIAGRAM_NAME): each appends its
// name and its arguments, each in brackets, as one line to the file named by
// TOOLSET_DIAGRAM_LOG, and exits with 0 without showing anything.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TOOLSET_DIAGRAM_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s", DIAGRAM_NAME);
      for (int i = 1; i < argc; ++i) std::fprintf(f, " [%s]", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  return 0;
}
