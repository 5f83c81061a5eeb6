// Test seam of the platform layer: pins what would make output vary between
// runs and injects failures that are hard to provoke for real.
// Programs never call these; tests and test helpers do.
#pragma once

#include <cstdint>

#include "os2def.h"

// The process id reported by DosGetInfoBlocks; 0 unpins.
OS2API void SeamPinProcessId(PID pid);

// Pins the clock: DosGetDateTime reports `unix_seconds` (taken as UTC, with
// timezone 0, hundredths from ms_count % 1000), QSV_TIME_LOW/HIGH the same
// seconds and QSV_MS_COUNT the value ms_count. DosSleep then sleeps for no
// real time and advances the pinned clock instead. A file that DosWrite
// writes to takes the pinned seconds as its last-write time.
OS2API void SeamPinClock(int64_t unix_seconds, ULONG ms_count);
// Moves a pinned clock forward (no effect when the clock is not pinned).
OS2API void SeamAdvanceClock(ULONG ms);

// Write faults, counted over DosWrite calls on every handle, from the moment
// of the injection:
//   SeamShortWrite(k, n): the k-th DosWrite (1 = the next) transfers only
//     min(n, cb) bytes and reports NO_ERROR with that count.
//   SeamDiskFullAfterBytes(n): after n more bytes have been written, writes
//     fail: the write crossing the limit transfers the bytes up to it and
//     returns ERROR_DISK_FULL with that count; later writes transfer nothing.
//   SeamDiskFullOnWrite(k): the k-th DosWrite and all later ones transfer
//     nothing and return ERROR_DISK_FULL.
OS2API void SeamShortWrite(ULONG kth_write, ULONG bytes);
OS2API void SeamDiskFullAfterBytes(ULONG bytes);
OS2API void SeamDiskFullOnWrite(ULONG kth_write);

// Every later DosSearchPath returns rc (0 ends the injection).
OS2API void SeamFailSearchPath(APIRET rc);
// Every later DosQuerySysInfo whose range holds `item` returns rc (0 ends
// the injection); queries of other items answer as before.
OS2API void SeamFailSysInfo(ULONG item, APIRET rc);
// Every later DosQueryModuleName returns rc (0 ends the injection).
OS2API void SeamFailModuleName(APIRET rc);

// Every later DosCreateMutexSem returns rc without creating anything (0 ends
// the injection).
OS2API void SeamFailCreateMutexSem(APIRET rc);

// The last value given to DosError (FERR_ENABLEHARDERR at start).
OS2API ULONG SeamErrorSetting(void);

// Undoes every pin and injection.
OS2API void SeamReset(void);

// The beeps sounded with DosBeep since the last SeamReset, oldest first: up
// to `max` (frequency, duration) pairs go into `out`; returns how many there
// are in all.
OS2API ULONG SeamBeeps(ULONG* out, ULONG max);

// Traced runs: priorities and timers.
// Every later DosSetPriority returns rc and records nothing (0 ends the
// injection).
OS2API void SeamFailSetPriority(APIRET rc);
// The DosSetPriority requests since the last SeamReset, oldest first: up to
// `max` (scope, class, delta, id) quadruples go into `out`; returns how many
// there are in all.
OS2API ULONG SeamPriorities(LONG* out, ULONG max);

// DosQuerySysInfo reports version `major`.`minor` (QSV_VERSION_MAJOR and
// QSV_VERSION_MINOR, 20 and 0 for 2.00); major 0 unpins.
OS2API void SeamPinSystemVersion(ULONG major, ULONG minor);
// While on, every GpiBitBlt onto a printer's presentation space fails with
// GPI_ERROR; other blits go on.
OS2API void SeamFailPrinterBlit(BOOL on);
// The setting, as the window system reads it.
OS2API BOOL SeamPrinterBlitFails(void);
// While on, DevQueryHardcopyCaps marks no form as the current one.
OS2API void SeamNoCurrentForm(BOOL on);
OS2API BOOL SeamNoCurrentFormSet(void);

// Project files: the system-level writes to regular files below DosWrite
// (profile updates)
// fail with a full disk while on is TRUE; FALSE restores them.
OS2API void SeamDiskFullOnSystemWrites(BOOL on);
