// E.EXE stand-in, the system editor the installer opens READ.ME with:
// appends its arguments, each in brackets, as one line to the file named by
// TOOLSET_E_LOG, and exits with 0 without showing anything.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TOOLSET_E_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s[%s]", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  return 0;
}
