// State of the debug writer shared by its three parts: the growable debug
// buffers with their flush callbacks, the $$TYPES type slots, and the
// $$SYMBOLS records with their fix-up and label-distance items. Internal to
// backend/omf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct il_node;
struct symbol;

// ---- growable debug buffers ----------------------------------------------

// Called with (argument, data, length); returns the bytes written.
using dbuf_callback = int32_t (*)(void* argument, const uint8_t* data, int32_t length);

// A buffer of `chunk` + `reserve` bytes behind a header; the caller holds
// the data pointer. Null (after message 5) when the allocation fails.
uint8_t* dbuf_create(int32_t chunk, int32_t reserve, dbuf_callback callback, void* argument);
uint8_t* dbuf_end(uint8_t* buffer);     // where the next record is composed
int32_t dbuf_room(uint8_t* buffer);     // chunk - pending bytes
// Physical bytes free behind the end (chunk + reserve - pending).
int32_t dbuf_space(uint8_t* buffer);
// n bytes were written at the end; once a chunk is pending, one chunk is
// flushed and the rest moved to the start. 0: nothing flushed, 1: flushed
// (or no callback), -1: short write.
int32_t dbuf_advance(uint8_t* buffer, int32_t n);
// As dbuf_advance, but once the pending bytes pass a chunk it flushes
// everything before the last n bytes (the piece just composed) and keeps
// those.
int32_t dbuf_reserve(uint8_t* buffer, int32_t n);
// Writes every pending byte in pieces of at most a chunk. 0 when nothing
// was pending, 1 when written, -1 on a short write.
int32_t dbuf_flush(uint8_t* buffer);
void dbuf_free(uint8_t* buffer);
// Copies `count` bytes to the end in pieces that fit, advancing after each.
void dbuf_put(uint8_t* buffer, const uint8_t* bytes, int32_t count);

// ---- items of the $$SYMBOLS buffer ---------------------------------------

// A field that gets an address through a FIXUPP32 subrecord: kind 0 offset
// (E4), 1 selector (C8), 2 16:32 pointer (EC). A null symbol is the symbol
// of the item before it.
struct debug_fixup_item {
  uint16_t kind;
  int32_t position;   // from the $$SYMBOLS data area
  symbol* target;
};
// A field that gets the code distance from `start` to `end`.
struct debug_distance_item {
  uint16_t flags;     // 0x80: a 2-byte field
  int32_t position;
  symbol* start;
  symbol* end;
};
// Data bytes one debug LEDATA32 takes: 1024, as every data record of the
// module.
constexpr int32_t kDebugChunk = 1024;
constexpr int32_t kFixupItems = 258;
constexpr int32_t kDistanceItems = 259;
extern std::vector<debug_fixup_item> debug_fixups;
extern std::vector<debug_distance_item> debug_distances;

int32_t types_flush(void* argument, const uint8_t* data, int32_t length);
int32_t symbols_flush(void* argument, const uint8_t* data, int32_t length);
// Writes one LEDATA32 of $$SYMBOLS and, right behind it, the FIXUPP32 of
// its items; distances known now are filled in, the others wait in the
// distance table of the $$SYMBOLS buffer.
void symbols_record(const uint8_t* data, int32_t length, const debug_fixup_item* fixups, int32_t fixup_count,
                    const debug_distance_item* distances, int32_t distance_count);
// Makes room for `bytes` more in the $$SYMBOLS record buffer: applies what
// can be applied, then spills the buffer or grows it.
void symbols_make_room(int32_t bytes);
// Debug buffers and items back to their start (part of the writer's reset).
void debug_buffers_reset();

// ---- type slots ------------------------------------------------------------

struct debug_type_slot {
  char kind = 0;
  uint32_t attributes = 0;
  int32_t referenced = 0;
  int32_t next = 0;
  int32_t previous = 0;
  int32_t list = 0;          // first list index, offset or value
  uint16_t primitive = 0;
  uint16_t index = 0;
  uint32_t count = 0;
  int32_t lower = 0;
  int32_t upper = 0;
  uint32_t access = 0;
  int32_t size = 0;
  uint8_t flags = 0;
  std::string name;
};
constexpr uint8_t kSlotPrimitive = 0x02;
constexpr uint8_t kSlotPointer = 0x04;
constexpr uint8_t kSlotRecord = 0x08;

extern std::vector<debug_type_slot> type_slots;
extern uint8_t debug_language;     // the unit's language byte (2 = C++)
extern bool debug_output;          // debug output is on for this run
extern bool types_written;         // the unit's first opcode 54 has run

int32_t slot_for(int32_t number);
uint16_t type_index(int32_t slot);
// The slot a type number has (0 when none yet); message 6 outside 1..c.
int32_t slot_of(int32_t number);
// Index assignment and the $$TYPES records (the first opcode 54).
void write_types();
// The type-pass handler of a debug opcode.
int type_pass(il_node* node);
void debug_types_reset();

// ---- symbol records --------------------------------------------------------

// The $$SYMBOLS buffer of the unit (null until the type pass ends).
extern uint8_t* symbols_dbuf;
int symbol_pass(il_node* node);
void debug_symbols_reset();

// An internal error of the debug writer (message 6, severity 16).
[[noreturn]] void debug_internal_error(uint32_t line);
