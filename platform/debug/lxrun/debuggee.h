// What a program running under lxrun can rely on: the host's service stubs,
// the memory the host keeps for itself, and the result codes it reports.
// lxgen builds its programs' calls against these addresses.
//
// Services are called with the system calling convention: arguments pushed
// right to left, the caller removes them, the result in EAX. Each service
// is a stub of 16 bytes at kServiceBase + 16 x number.
#pragma once

#include <cstdint>

namespace lxrun::abi {

constexpr std::uint32_t kServiceBase = 0x7FF00000;  // one page of stubs
constexpr std::uint32_t kServiceSpacing = 16;
constexpr std::uint32_t kReportBase = 0x7FF01000;   // exception report records, 64 bytes a thread
constexpr std::uint32_t kReportSpacing = 64;
constexpr std::uint32_t kStackArena = 0x7E000000;   // stacks of threads 2 and later
constexpr std::uint32_t kThreadStack = 0x10000;
constexpr std::uint32_t kMaxThreads = 64;

enum Service : std::uint32_t {
  kDosExit = 0,          // (action, result): EXIT_THREAD 0, EXIT_PROCESS 1
  kDosCreateThread = 1,  // (ptid, pfn, param, flags, cbStack)
  kDosSleep = 2,         // (msec)
  kDosWaitThread = 3,    // (ptid, option): *ptid 0 waits for any thread
  kThreadReturn = 4,     // return address of every thread function: DosExit(EXIT_THREAD, EAX)
  kWork = 5,             // (ticks): advances the program's virtual clock
  kDosLoadModule = 6,    // (pszFailName, cbFailName, pszModName, phmod)
  kDosFreeModule = 7,    // (hmod)
  kDosQueryModuleHandle = 8,  // (pszModName, phmod)
  kDosOpen = 9,          // (pszName, phf, pulAction, cbFile, ulAttr, fsOpenFlags, fsOpenMode, peaop2)
  kDosRead = 10,         // (hf, pBuffer, cb, pcbActual)
  kDosWrite = 11,        // (hf, pBuffer, cb, pcbActual)
  kDosClose = 12,        // (hf)
  kDosDupHandle = 13,    // (hf, phfNew): *phfNew 0xFFFFFFFF asks for a new handle
};

// The hook object's entries (sylvo.h's SylvoEntry e) trap at
// service(kSylvoEntry + e), reached by a jump with the hook's stack; the
// buffer-full signal for entry e, CC 9B CC and a jump back to the entry, is
// at service(kSylvoSignal + e) + 4.
constexpr std::uint32_t kSylvoEntry = 32;
constexpr std::uint32_t kSylvoSignal = 48;
constexpr std::uint32_t kSylvoEntries = 5;

// Handles DosOpen gives: 3 and up, at most this many files open at once
// (0, 1 and 2 are the host's standard input, output and error).
constexpr std::uint32_t kMaxFiles = 20;

constexpr std::uint32_t service(Service s) { return kServiceBase + kServiceSpacing * s; }

// Result reported with DBG_N_ProcTerm when the program did not end through
// DosExit: an exception nobody handled, or a deadlock of all its threads.
constexpr std::int32_t kTrapExit = 0xFFFF;
// Result after a kill (SIGTERM to the host).
constexpr std::int32_t kKilledExit = 0xFFFE;

}  // namespace lxrun::abi
