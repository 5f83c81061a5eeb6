// NIMBAR.EXE stand-in, the project host's tool-registration program:
// appends its arguments, each in brackets, as one line to the file named by
// TOOLSET_NIMBAR_LOG, and exits with TOOLSET_NIMBAR_EXIT (default 0).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TOOLSET_NIMBAR_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s[%s]", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  const char* code = std::getenv("TOOLSET_NIMBAR_EXIT");
  return code ? std::atoi(code) : 0;
}
