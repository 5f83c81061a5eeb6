// A program for the process tests. Arguments, in order:
//   OUT-FILE   first: where to write what it saw (its arguments, one per line,
//              then "env" lines for the variables named by CHILD_SHOW)
//   then one action: exit N | sleep MS | trap
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  if (FILE* out = std::fopen(argv[1], "w")) {
    for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    for (const char* name : {"CHILD_VAR", "HOME"}) {
      const char* v = std::getenv(name);
      std::fprintf(out, "env %s=%s\n", name, v ? v : "(unset)");
    }
    std::fclose(out);
  }
  for (int i = 2; i + 1 < argc || (i < argc && !std::strcmp(argv[i], "trap")); ++i) {
    if (!std::strcmp(argv[i], "exit")) return std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "sleep")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
      return 0;
    }
    if (!std::strcmp(argv[i], "trap")) {
      std::signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
      std::raise(SIGSEGV);
    }
  }
  return 0;
}
