// QVRNSAPI, the trace-reading library, as plain calls with native structs.
//
// A trace file (.TRC) is read section by section: the 24-byte header
// (magic 0x5019EB1F, version 3, flags 0x0001 wrapped and 0x0002 over one
// hour), the directory of six 16-byte entries {name[8], offset, length},
// TINFO (126 bytes), TRACE (the event stream), TPROCS (module entries,
// each a 21-byte head {index, procedure count, date[16], flags}, the
// module's name as a 16-bit length, the text and a NUL, then per procedure
// {id, 16-bit name length, name, NUL}) and TUSER. Every section must lie
// inside the file, every entry inside its section. TINFO and TPROCS are
// held in memory; TRACE is read in blocks as events are asked for.
//
// Events: a call (1) with the procedure id, a return (2), a user event (3)
// with its string index, each with its thread (1 to 16) and the ticks since
// the previous event returned; then the end (4), again on every later call.
// A time marker's delta is added to the next event's time (modulo 2^32); a
// marker right after a kept marker, the pause of a drain, is dropped, so the
// recorder's drains never count as program time. Unstamped traces give
// time 0.
//
// Every call returns 0 or an error code.
#pragma once

#include <cstdint>

extern "C" {

enum : std::uint16_t {
  PF_OK = 0,
  PF_ERROR_INVALID_HANDLE = 6,
  PF_ERROR_NOT_ENOUGH_MEMORY = 8,
  PF_ERROR_BAD_FORMAT = 11,        // not a trace file: magic, version or a section out of bounds
  PF_ERROR_INVALID_DATA = 13,      // an event stream item that cannot be read
  PF_ERROR_READ_FAULT = 30,        // the file could not be read
  PF_ERROR_OPEN_FAILED = 110,      // the file could not be opened
  PF_ERROR_INVALID_PARAMETER = 87  // a null pointer, or a module or procedure the trace does not list
};

enum : std::uint8_t { PF_EVENT_NONE = 0, PF_EVENT_CALL = 1, PF_EVENT_RETURN = 2, PF_EVENT_USER = 3, PF_EVENT_END = 4 };

constexpr std::uint32_t PF_TRACEINFO_SIZE = 126;

struct PfTrace;
using PFHANDLE = PfTrace*;

// The TPROCS entry's head and the module file's name (NUL-ended).
struct ModuleInfo {
  std::uint16_t index = 0;
  std::uint16_t procedures = 0;
  char date[16] = {};
  std::uint8_t flags = 0;
  const char* name = nullptr;
};

struct ProcedureInfo {
  std::uint16_t module = 0;
  const char* name = nullptr;  // NUL-ended
};

struct TraceEvent {
  std::uint8_t kind = 0;
  std::uint16_t thread = 0;
  std::uint16_t id = 0;  // procedure id of a call, string index of a user event
  std::uint32_t time = 0;
};

// Opens the trace; flags (524 and 540 alike) and `reserved` do not change
// the reading. Gives the handle, TINFO's event count, 0 in `unused`, and the
// header's wrap and over-one-hour flags as 0 or 1.
std::uint16_t _pfOpen(const char* name, std::uint16_t flags, std::uint32_t reserved, PFHANDLE* handle,
                      std::uint32_t* events, std::uint32_t* unused, std::uint32_t* wrapped,
                      std::uint32_t* over_one_hour);
// The 126 TINFO bytes, valid until _pfClose.
std::uint16_t _pfInfo(PFHANDLE handle, const std::uint8_t** info);
// The module entry whose index is `module`; the name stays valid until _pfClose.
std::uint16_t _pfModule(PFHANDLE handle, std::uint16_t module, ModuleInfo* out);
// The module number and name of a procedure TPROCS lists (never id 0).
std::uint16_t _pfProc(PFHANDLE handle, std::uint16_t id, ProcedureInfo* out);
std::uint16_t _pfEvent(PFHANDLE handle, TraceEvent* event);
std::uint16_t _pfClose(PFHANDLE handle);

}  // extern "C"
