// KQ, the back end: reads the three intermediate-language streams named on
// its command line and writes the object module. The exit code is the
// highest severity of the messages printed.
#include <cstdio>

#include "kq/kq.h"

int main(int argc, char** argv) {
  int code = kq_main(argc, argv);
  std::fflush(stdout);
  return code;
}
