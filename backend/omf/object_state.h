// State of the object writer shared by its units (buffers, the spill file,
// the code record and the unit layout) and by the instruction assembler that
// fills the code records. Internal to backend/omf.
#pragma once

#include <cstddef>
#include <cstdint>

struct symbol;
struct data_record;

// A buffer of complete OMF records. `limit` is the soft end that the flush
// test looks at; the allocation reaches `kRecordSlack` bytes past it, so a
// record (or a code record and its FIXUPP32) written after a passing test
// always fits.
struct record_buffer {
  uint8_t* start = nullptr;
  uint8_t* current = nullptr;
  uint8_t* limit = nullptr;
  size_t allocated = 0;
};
constexpr int32_t kRecordSlack = 4096;
constexpr int32_t kFlushMargin = 1030;
constexpr int32_t kSpillBlock = 64512;

// A deferred patch of a field in a record buffer: `position` from the buffer
// start; the field gets (awaited value - bias) added once the target is
// placed. kind 0 awaits the code-label offset, 1 the defined offset.
struct patch_entry {
  int32_t position;
  symbol* target;
  int32_t bias;
  uint8_t kind;
  uint8_t one_byte;
};
struct patch_table {
  patch_entry* entries = nullptr;
  int32_t capacity = 0;   // index of the last usable entry
  int32_t last = -1;      // index of the last entry in use
};

extern record_buffer body;           // the record buffer (body, then header phase)
extern patch_table body_patches;
extern record_buffer symbols_buf;    // $$SYMBOLS records
// A field of the $$SYMBOLS buffer that gets the distance between two code
// places: the code-label offset of `second` minus that of `first` (its
// defined offset when it is a function, type code 14).
struct difference_entry {
  int32_t position;   // from the buffer start
  symbol* first;
  symbol* second;
  uint8_t flags;      // 0x80: a 16-bit field, else 32 bits
};
struct difference_table {
  difference_entry* entries = nullptr;
  int32_t capacity = 0;   // index of the last usable entry
  int32_t last = -1;
};
extern difference_table symbols_differences;
extern patch_table symbols_patches;
// Records a difference of the $$SYMBOLS buffer.
void add_symbols_difference(int32_t position, symbol* first, symbol* second, uint8_t flags);
// Applies every difference to the $$SYMBOLS buffer (16-bit fields in the CV
// style) and empties the table.
void apply_symbols_differences();
extern int32_t symbols_segment;

// The open code record (LEDATA32 of the code segment) and the FIXUPP32
// subrecords that belong to it.
extern int32_t code_record_start;   // offset in `body`, -1 when none is open
extern int32_t code_data_count;
extern int32_t location_counter;    // offset of the next code byte
extern uint8_t* code_fixups;        // FIXUPP32 buffer: type byte, length, subrecords
extern uint8_t* code_fixups_cursor;
constexpr int32_t kCodeFixupBytes = 2480;

// Unit layout fixed by obj_begin_unit.
extern int32_t unit_alignment;       // A: 16 or 4
extern int32_t initialised_bytes;    // DATA32 bytes of add_data_bytes kind 1
extern int32_t area_base[21];        // base of each storage class in its segment
extern int32_t class5_size;          // literal bytes before the unit set-up
extern data_record* class5_last;     // last literal record of class 5
extern int32_t data32_end, const32_end;
extern bool additional_external;
extern int32_t fixed_segments;       // r: 3, 5, 6 or 8
// A record written names a segment numbered after CONST32 (a debug,
// named or 16-bit segment): its number can no longer change.
extern bool segments_named;
// The debug output and the target model may change after the unit set-up
// (option nodes): the debug, named and 16-bit segments, numbered behind the
// first three, are numbered again while no record names them and no debug
// record exists; after that a change is message 6 (internal error).
void obj_follow_fixed_segments();
// An index a record being written names (noted when it lies behind CONST32).
int32_t obj_named_index(int32_t index);

// The awaited value of a patch entry (-1 while the target is not placed).
int32_t patch_value(const patch_entry& entry);
// Applies `entry` to the field at base + position.
void apply_patch(uint8_t* base, const patch_entry& entry);

// Writes bytes to the spill file (created on first use).
void spill_write(const uint8_t* bytes, size_t count);
// Checked write of the object writer: message 33 for a full disk or a short
// count, 16 for any other failure.
void checked_write(uint32_t handle, const uint8_t* bytes, size_t count);
// Makes room for `bytes` more in `body` before a record is written there
// (flushes when the flush test fails for that size).
void body_reserve(int32_t bytes);
// The flush test after a record.
void body_flush_test();

// Appends one record: type, 16-bit length (contents + 1), contents, checksum 0.
void put_record(uint8_t type, const uint8_t* contents, size_t count);

// The object writer's symbol name: its own text or the label name, cut to
// 255 bytes (message 28, severity 4, when longer).
const char* object_name_of(symbol* sym, int32_t* length);

// Closes the open code record (a record without bytes is dropped) and
// writes its FIXUPP32 records right after it, never parted by a flush.
void close_code_record();
// Opens a code record at the location counter in the current code segment.
void open_code_record();

// The code segment the code path writes: its number (0 CODE32, else a named
// code segment) and OMF index.
extern int32_t current_code_segment;
extern int32_t current_code_index;

// Indexes of the unit's layout for the code path's fix-ups.
int32_t obj_external_index(const symbol* sym);        // 0 when it has none
int32_t obj_comdat_variable_index(const symbol* sym);
int32_t obj_unit_bss_index();
int32_t obj_bss_far_index(const symbol* sym);
int32_t obj_code_segment_count();                     // CODE32 and the named ones
int32_t obj_code_segment_index(int32_t number);
int32_t obj_code_segment_size(int32_t number);
void obj_set_code_segment_size(int32_t number, int32_t size);
int32_t obj_data_segment_index(const symbol* sym);
int32_t obj_seg16_data_index(const symbol* sym);
int32_t obj_seg16_literal_index(const symbol* sym);
int32_t obj_seg16_code_index(const symbol* sym);

// One FIXUPP32 subrecord for the field at `position` (from the body start,
// inside the open code record), by fix-up form 0-9.
void emit_fixup(symbol* target, int32_t position, int form);
// Applies every patch whose target is placed; the others stay, in order.
void resolve_patches();
// Records a patch of the field at `position` (from the body start).
void add_patch(int32_t position, symbol* target, int32_t bias, uint8_t kind, bool one_byte);
// The offset a symbol is defined at: the code offset of code symbols, the
// data offset of the others.
int32_t defined_offset(const symbol* sym);
void set_defined_offset(symbol* sym, int32_t offset);
// LINNUM32 records of every code segment with line entries (HLL or CV
// style by the debug option), when $$SYMBOLS data were written or the
// options ask for line numbers.
void obj_write_line_numbers(bool symbols_written);
// The assembler's state back to its start.
void obj_assembler_reset();
// Keeps the location counter of the current code segment (multi-segment units).
void save_code_segment();

// Makes the record buffer and its patch table (obj_begin_unit).
void obj_make_body_buffers();
// The header records (Part of obj_finish_records).
void obj_write_header();
void obj_open_object_file();
void obj_prepare_spill_dir();
[[noreturn]] void obj_os_error(uint32_t code, const char* file_name, bool during_spill);
