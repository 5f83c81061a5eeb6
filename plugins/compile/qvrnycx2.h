// The exports of QVRNYCX2 as the project host calls them (C linkage, by
// name), and the library's ordinal table.
#pragma once

#include "os2/os2.h"

#define QVRNYCX2_EXPORT __attribute__((visibility("default")))

extern "C" {
// Copies the 13 bytes "QVRNERRS.HLP" and its NUL into buffer: 1, or 0 for
// a null buffer.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILEHELPFILE(PSZ buffer);
// The help panel of an output line's message (20000 + its number), or 0
// when the line does not parse or its file part exceeds 290 bytes.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILERESOURCEID(PSZ line);
// Parses the selected line of the output list box and the others, sets each
// parsed item's handle and fills the file list box; 0, or 1 on failure.
QVRNYCX2_EXPORT ULONG FDLCOMPILEPARSEERROR(HWND output, ULONG unused, PUSHORT first_index, PUSHORT last_index, HWND files,
                           PUSHORT file_index);
}

struct Qvrnycx2Ordinal {
  ULONG ordinal;
  const char* name;
};
constexpr int kQvrnycx2OrdinalCount = 6;
extern QVRNYCX2_EXPORT const Qvrnycx2Ordinal kQvrnycx2Ordinals[kQvrnycx2OrdinalCount];
