/* A C program that uses QVRNFIX as a foreign host would: it loads libraries
   at run time in the order its arguments give and ends with a plain return
   from main, so the libraries' termination routines run at exit.
     open fix|platform|cc    dlopen QVRNFIX, the platform layer or QVRNCC
     close fix|platform|cc   dlclose it
     write TEXT              writes TEXT at the start of data_area
     read N                  prints the first N bytes of data_area ("." for zero)
   Exit codes: 0 done, 4 usage, 5 a library did not load, 6 no data_area. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* library_path(const char* which) {
  if (strcmp(which, "fix") == 0) return QVRNFIX_LIBRARY;
  if (strcmp(which, "platform") == 0) return PLATFORM_LIBRARY;
  if (strcmp(which, "cc") == 0) return QVRNCC_LIBRARY;
  return NULL;
}

int main(int argc, char** argv) {
  void* handles[3] = {NULL, NULL, NULL};
  const char* names[3] = {"fix", "platform", "cc"};
  unsigned char* area = NULL;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return 4;
    const char* step = argv[i];
    const char* arg = argv[i + 1];
    if (strcmp(step, "open") == 0 || strcmp(step, "close") == 0) {
      const char* path = library_path(arg);
      int slot = 0;
      while (slot < 3 && strcmp(names[slot], arg) != 0) ++slot;
      if (path == NULL || slot == 3) return 4;
      if (step[0] == 'o') {
        handles[slot] = dlopen(path, RTLD_NOW);
        if (handles[slot] == NULL) {
          fprintf(stderr, "%s\n", dlerror());
          return 5;
        }
        if (slot == 0) {
          area = (unsigned char*)dlsym(handles[0], "data_area");
          if (area == NULL) return 6;
        }
      } else {
        if (handles[slot] == NULL) return 4;
        dlclose(handles[slot]);
        handles[slot] = NULL;
        if (slot == 0) area = NULL;
      }
    } else if (strcmp(step, "write") == 0) {
      if (area == NULL) return 6;
      memcpy(area, arg, strlen(arg));
    } else if (strcmp(step, "read") == 0) {
      if (area == NULL) return 6;
      int n = atoi(arg);
      for (int k = 0; k < n && k < 1024; ++k) putchar(area[k] ? area[k] : '.');
      putchar('\n');
    } else {
      return 4;
    }
  }
  fflush(stdout);
  return 0;
}
