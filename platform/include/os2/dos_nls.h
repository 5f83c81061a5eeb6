// National language support: the lead-byte ranges of double-byte code pages
// and sounding the speaker.
//
// The code page is a setting: TOOLSET_CODEPAGE=932 (Japanese) gives the
// lead-byte ranges 0x81-0x9F and 0xE0-0xFC, 949 (Korean) 0x81-0xFE; any other
// value, or none, is a single-byte code page without lead bytes.
#pragma once

#include "os2def.h"

typedef struct _COUNTRYCODE {
  ULONG country;   // 0: the current country
  ULONG codepage;  // 0: the current code page
} COUNTRYCODE, *PCOUNTRYCODE;

// Writes the lead-byte ranges as pairs of (first, last) bytes, closed by a
// (0, 0) pair; a single-byte code page gives the closing pair alone. A buffer
// too small for every pair and the closing one: ERROR_BUFFER_OVERFLOW (it
// gets what fits, the closing pair kept). ERROR_INVALID_PARAMETER for null
// arguments.
OS2API APIRET DosQueryDBCSEnv(ULONG cb, PCOUNTRYCODE pcc, PCHAR pBuf);

#define ERROR_INVALID_FREQUENCY 100

// Sounds frequency (Hz, 0x25 to 0x7FFF) for duration milliseconds: the caller
// waits as long (a DosSleep, so a pinned clock moves on); each beep is
// recorded for tests (SeamBeeps in os2/seam.h).
OS2API APIRET DosBeep(ULONG frequency, ULONG duration);
