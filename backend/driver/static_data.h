// Static data placement: segment codes, the placement of static symbols, the
// writer of initial values into chains of data records in LEDATA32 and
// LIDATA32 form (gaps, back-writes, bit-fields, fix-ups), the data-item table
// with define_data_item, and the 16-bit and user-named segment tables.
//
// Content of an iterated (LIDATA32 form) record written by
// place_and_write_data: one outer block {repeat 1 (uint32), block count N
// (uint16)} followed by N inner blocks {repeat (uint32), 0 (uint16), content
// length (uint8), content}. Literal records hold their blocks at the top level.
#pragma once

#include <cstdint>

#include "driver/symbols.h"

constexpr int kRecordContent = 1023;
constexpr int kRecordSpare = 10;

struct fixup_entry {
  fixup_entry* next;
  symbol* target;     // null: a null address or a selector fix-up
  int32_t addend;
  uint8_t* location;  // the 4 (or 2) content bytes that receive the address
  symbol* source;     // the symbol being initialised
  uint8_t kind;       // 0 offset, 1 16:16 pointer, 2 16:32 pointer, 3 selector
};

struct fixup_list {
  fixup_entry* first;
  fixup_entry* last;
};

struct data_record {
  uint8_t* last;       // last content byte written (content - 1 when none)
  data_record* next;
  int32_t offset;      // segment offset of the first content byte
  uint8_t* limit;      // last usable content byte
  uint8_t* cursor;     // where the next byte goes
  fixup_list* fixups;
  uint8_t iterated;
  uint8_t* outer_block;
  uint8_t comdat_flags;
  uint8_t* comdat_start;
  uint8_t content[kRecordContent + kRecordSpare];

  int32_t used() const { return static_cast<int32_t>(cursor - content); }
  bool has_room(int32_t n) const { return cursor + n <= limit; }
};

struct data_chain {
  data_record* head;
  data_record* tail;      // last record of the chain (current may be null)
  data_record* current;
  int32_t high_water;
};

struct seg16_entry {
  data_chain chain;
  const char* name;
  int32_t size;           // up to 0x10000
  uint16_t index;
  uint8_t name_length;
};

struct seg16_table {
  seg16_entry* entries;
  int32_t capacity;
  int32_t current;   // -1 none yet
};

struct user_segment {
  const char* name;
  uint16_t value;
  data_chain chain;
  int32_t running_size;
  uint16_t index;
};

// Data-size slots: 4-byte slots in records and type-20 items that receive the
// summed sizes of segments 1 and 2 at the end of the symbol stream.
extern int32_t data_size_slot_count;

struct data_item {
  symbol* sym;
  uint8_t value[16];
  int32_t size;
  uint8_t type;
};

// Segment codes whose data go into a chain of their own.
extern data_chain chains[21];          // indexed by segment code (1, 2, 3, 8, 11, 18, 19, 20)
extern int32_t running_size[21];       // by segment code
extern int32_t uninitialised_size;     // U, segment code 4
extern int32_t uninitialised_count;    // list_index counter of code 4
extern data_chain literal_chain;
extern int32_t literal_size;           // L
extern int16_t literal_segment_code;   // 5, then 6 once the object module began

extern seg16_table seg16_data, seg16_uninit, seg16_literal, seg16_code;
extern user_segment* user_segments;
extern int32_t user_segment_count;     // entries 0..count

extern data_item* data_items;
extern int32_t data_item_capacity;
extern int32_t data_item_highest;

// The object writer's lists of placed symbols.
extern symbol_list statics_list, public_list, readonly_public_list, named_public_list,
    communal_list, comdat_list, readonly_comdat_list, named_comdat_list, literal_list,
    seg16_public_list, seg16_uninit_list, seg16_communal_list;

int32_t place_and_write_data(int32_t number, int32_t offset, int32_t element_type,
                             int32_t element_size, int32_t repeat, const uint8_t* value,
                             int32_t value_bytes);
int32_t define_data_item(int32_t number, int32_t type, int32_t literal, int32_t size,
                         int32_t count, const uint8_t* value, int32_t value_bytes);
void place_local_late(symbol* sym);
void alloc_segment_pools(int32_t count);
void size_data_items(int32_t count);
void alloc_user_segments(int32_t count);

// The zero-storage placement of a static (segment codes 4, 7, 14, 16).
void place_zero_static(symbol* sym);
// Decides a zero alignment: the size for sizes up to 2, else 4.
void decide_alignment(symbol* sym);
// With option A: "@" + stream number in hex + plain name, unless the plain
// name begins with "@".
void give_static_name(symbol* sym);
// The 16-bit segment for `bytes` more in `table`: a new one when none is
// current or its size + bytes would pass 0x10000. Data segments are named
// "SEG16_" + module base name + a hex counter; code segments by the caller.
seg16_entry* seg16_for(seg16_table& table, int64_t bytes);
// Fills the data-size slots and items with the sum of segments 1 and 2.
void fill_data_size_chain();

void static_data_reset();
