/* A C program linked against QVRNFIX: writes its first argument into
   data_area, prints the first N bytes back ("." for zero; N the second
   argument) and returns from main. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern unsigned char data_area[1024];

int main(int argc, char** argv) {
  if (argc != 3) return 4;
  memcpy(data_area, argv[1], strlen(argv[1]));
  int n = atoi(argv[2]);
  for (int k = 0; k < n && k < 1024; ++k) putchar(data_area[k] ? data_area[k] : '.');
  putchar('\n');
  return 0;
}
