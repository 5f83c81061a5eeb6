// Static data placement and data records (see static_data.h).
//
// place_and_write_data, for one initial value:
//   1. find the symbol, walk from a member up to its outermost aggregate;
//   2. place the aggregate if it is not placed (a zero value only gets
//      storage without data);
//   3. pick the chain, work out the gap to the chain's high-water mark and
//      whether the write goes behind it (a back-write starts a new record);
//   4. choose the plain or iterated form, fill the gap, write the value.
// Bit-field members are packed into a pending 32-bit word first.
#include "driver/static_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "common/common.h"
#include "driver/il_records.h"
#include "driver/symbol_stream.h"

// Lays out static variables, literals and numbered data items in segments, and turns their initial
// values into chains of data records with fix-ups. Placement gives each symbol a segment code and
// an offset by rounding that segment's running size up to the symbol's alignment. write_value then
// appends the value to the chain the segment code selects, as a plain record or as an iterated one
// with repeat blocks, after covering the gap from the chain's high-water mark. Bit-field members
// collect in a pending word that is written when it fills, when another aggregate is initialised,
// or on flush_bitfield. fill_data_size_chain patches size slots once placement is over, and
// static_data_reset returns all this shared state to its start.
data_chain chains[21];
// Next free offset per segment code, from which place_static rounds up. fill_data_size_chain sums
// the entries for codes 1 and 2.
int32_t running_size[21];
// Bytes and symbol count of the zero storage with segment code 4; the count numbers each symbol's
// list_index from 1.
int32_t uninitialised_size = 0;
int32_t uninitialised_count = 0;
// Literal strings and data-item constants go here; literal_size is the next free offset, and
// literal_segment_code is the segment code their symbols get (5 after a reset).
data_chain literal_chain;
int32_t literal_size = 0;
int16_t literal_segment_code = 5;
// Each table starts with no entries and current -1, so the first seg16_for call on it opens entry
// 0.
seg16_table seg16_data{nullptr, 0, -1}, seg16_uninit{nullptr, 0, -1}, seg16_literal{nullptr, 0, -1},
    seg16_code{nullptr, 0, -1};
// Indexed from 1 to user_segment_count, because named_segment_of rejects index 0; the count stays
// -1 until alloc_user_segments runs.
user_segment* user_segments = nullptr;
int32_t user_segment_count = -1;
// Indexed by item number from 1. data_item_highest is the largest number handed out, and
// define_data_item uses the next one when it is given number 0.
data_item* data_items = nullptr;
int32_t data_item_capacity = 0;
int32_t data_item_highest = 0;
int32_t data_size_slot_count = 0;
symbol_list statics_list, public_list, readonly_public_list, named_public_list, communal_list,
    comdat_list, readonly_comdat_list, named_comdat_list, literal_list, seg16_public_list,
    seg16_uninit_list, seg16_communal_list;

namespace {

// seg16_for opens a new entry once the current entry's size plus the requested bytes would pass
// this limit.
constexpr int32_t kSeg16Limit = 0x10000;
// Limit on entries summed over the four 16-bit tables; reaching it is message 27, and seg16_for
// checks it only when a table must grow.
constexpr int32_t kMaxSeg16 = 243;

// The back-write memory, kept per chain, and the pending bit-field word
// persist between calls: a write into one chain between a back-write into
// another and that chain's next write must not make the latter continue the
// back-write's record.
struct back_write_state {
  bool after = false;  // the chain's last write went behind its high-water mark
  int32_t end = 0;     // where that write ended
};
// Keyed by chain address; a chain's first lookup creates an entry with `after` false.
std::map<const data_chain*, back_write_state> back_writes;

// Bits of consecutive bit-field members of one aggregate, gathered before they are written as one
// element of type 8.
struct bitfield_word {
  // Bits already packed, counted from the word's lowest bit; bits at or above `used` are kept
  // clear.
  uint32_t bits;
  int32_t start;     // offset of the word inside the aggregate
  int32_t used;      // bits in use
  bool empty = true;
  symbol* aggregate;
} pending;

// Each entry points at four zero bytes reserved in a record for element type 20;
// fill_data_size_chain writes the total there.
std::vector<uint8_t*> size_slots;     // data-size slots in records
std::vector<int32_t> size_items;      // data items of type 20
// Hex suffix that gives each new 16-bit segment entry a distinct name.
int32_t seg16_name_counter = 0;
// Fix-up entries are cut from the arena in blocks of ten; fixup_block_left counts what the current
// block has left.
fixup_entry* fixup_block = nullptr;
int32_t fixup_block_left = 0;

// Reports message 6 with the source line and never returns, so callers can use it in
// value-returning paths.
[[noreturn]] void bad_data() { il_fatal(KQSYM, 6, __LINE__); }

// value rounded up to a multiple of align; a result beyond 32 bits is message 6.
int32_t round_up(int64_t value, int32_t align) {
  if (align > 1 && value % align != 0) value += align - value % align;
  return checked_sum(value, 0, KQSYM);
}

// Little-endian: p[0] is the lowest byte.
uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Stores v low byte first, the reverse of read_u32.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sign-extends a 1-, 2- or 4-byte little-endian value; a single byte 0xFF gives -1. Any other size
// is message 6.
int32_t signed_value(const uint8_t* p, int32_t size) {
  switch (size) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<int16_t>(p[0] | p[1] << 8);
    case 4: return static_cast<int32_t>(read_u32(p));
    default: bad_data();
  }
}

// Zero-filled so that put_zeros only has to move the cursor. `limit` is the last usable content
// byte, so a cursor past it means the record is full. The record is linked at the chain's tail and
// becomes current; `offset` is the segment offset of its first content byte.
data_record* new_data_record(data_chain& chain, int32_t offset, bool iterated) {
  auto* rec = static_cast<data_record*>(arena_alloc(sizeof(data_record)));
  std::memset(static_cast<void*>(rec), 0, sizeof(data_record));
  rec->offset = offset;
  rec->cursor = rec->content;
  rec->limit = rec->content + kRecordContent - 1;
  rec->iterated = iterated ? 1 : 0;
  if (chain.head == nullptr) chain.head = rec;
  else chain.tail->next = rec;
  chain.tail = rec;
  chain.current = rec;
  return rec;
}

// No room check: callers test has_room or split the bytes first. `last` always points at the final
// byte written.
void put_bytes(data_record* rec, const uint8_t* bytes, int32_t count) {
  std::memcpy(rec->cursor, bytes, static_cast<size_t>(count));
  rec->cursor += count;
  rec->last = rec->cursor - 1;
}

void put_zeros(data_record* rec, int32_t count) {
  rec->cursor += count;  // record memory is zero
  rec->last = rec->cursor - 1;
}

// Writes the low `width` bytes of v, lowest first.
void put_le(data_record* rec, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) *rec->cursor++ = static_cast<uint8_t>(v >> (8 * i));
  rec->last = rec->cursor - 1;
}

// Outer block of an iterated record: opened on first use, else counted up.
void count_outer_block(data_record* rec) {
  if (rec->outer_block == nullptr) {
    rec->outer_block = rec->cursor;
    put_le(rec, 1, 4);
    put_le(rec, 0, 2);
  }
  uint8_t* count = rec->outer_block + 4;
  uint16_t n = static_cast<uint16_t>((count[0] | count[1] << 8) + 1);
  count[0] = static_cast<uint8_t>(n);
  count[1] = static_cast<uint8_t>(n >> 8);
}

// Repeat count in 4 bytes, two zero bytes, then the content length in a single byte; that byte is
// why write_value keeps elements over 255 bytes plain.
void put_inner_header(data_record* rec, uint32_t repeat, int32_t size) {
  put_le(rec, repeat, 4);
  put_le(rec, 0, 2);
  put_le(rec, static_cast<uint32_t>(size), 1);
}

// The entry records its target, addend, the content position it fills and the source symbol. It is
// appended to the record's own fix-up list, which is allocated on the record's first fix-up.
fixup_entry* add_fixup(data_record* rec, symbol* target, int32_t addend, uint8_t* location, symbol* source,
                       uint8_t kind) {
  if (fixup_block_left == 0) {
    fixup_block = static_cast<fixup_entry*>(arena_alloc(sizeof(fixup_entry) * 10));
    fixup_block_left = 10;
  }
  fixup_entry* e = fixup_block++;
  --fixup_block_left;
  *e = fixup_entry{nullptr, target, addend, location, source, kind};
  if (rec->fixups == nullptr) {
    rec->fixups = static_cast<fixup_list*>(arena_alloc(sizeof(fixup_list)));
    rec->fixups->first = e;
  } else {
    rec->fixups->last->next = e;
  }
  rec->fixups->last = e;
  return e;
}

// Adds each member's offset into *offset on the way up. For example, a member at 8 inside a member
// at 16 of a static adds 24. The guard stops after 63 steps.
symbol* outermost(symbol* sym, int32_t* offset) {
  int guard = 0;
  while ((sym->flags & SYM_MEMBER) != 0 && sym->owner != nullptr && ++guard < 64) {
    if (offset != nullptr) *offset = checked_sum(*offset, sym->offset, KQSYM);
    sym = sym->owner;
  }
  return sym;
}

// Fix-up kind by the type of the symbol being initialised.
uint8_t pointer_kind(const symbol* initialised) {
  return initialised->type == 22 ? 1 : initialised->type == 35 ? 2 : 0;
}

// Address constant of element types 17 to 19: 4 bytes and a fix-up.
void put_address(data_record* rec, int32_t etype, const uint8_t* value, symbol* initialised,
                 symbol* aggregate, bool mark) {
  int32_t addend = static_cast<int32_t>(read_u32(value));
  int32_t number = static_cast<int32_t>(read_u32(value + 4));
  symbol* target = nullptr;
  if (etype == 17) {
    symbol* named = stream_symbol(number);
    if (named == nullptr) bad_data();
    if (mark) named->attr_flags |= AF_ADDRESS_TAKEN;
    target = outermost(named, &addend);
  } else if (etype == 18) {
    if (number < 1 || number > data_item_highest) bad_data();
    target = data_items[number].sym;
  }
  uint8_t* location = rec->cursor;
  uint8_t kind = pointer_kind(initialised);
  // A 16:32 pointer's fix-up fills the selector word after the offset too:
  // the record holds all six bytes it fills.
  put_zeros(rec, kind == 2 ? 6 : 4);
  add_fixup(rec, target, addend, location, aggregate, kind);
}

// Decides whether an unplaced symbol can go to zero storage without data. Symbol types 13 and 37,
// address constants, size slots (20) and frame offsets (111) never qualify, while the zero word
// (21) always does. Other values qualify when their first esize bytes, at most 16 of them, are
// zero.
bool is_zero_value(const symbol* target, int32_t etype, int32_t esize, const uint8_t* value) {
  if (target->type == 13 || target->type == 37) return false;
  if (target->type == 11) {
    // Bit patterns, not values: -0.0 keeps its sign and is stored as data.
    return esize == 4 && read_u32(value) == 0;
  }
  if (etype >= 17 && etype <= 19) return false;
  if (etype == 21) return true;
  if (etype == 20 || etype == 111) return false;
  int32_t n = esize < 16 ? esize : 16;
  for (int32_t i = 0; i < n; ++i)
    if (value[i] != 0) return false;
  return true;
}

// Index 0 and numbers past the table are message 6.
user_segment& named_segment_of(const symbol* sym) {
  if (user_segments == nullptr || sym->named_segment < 1 || sym->named_segment > user_segment_count) bad_data();
  return user_segments[sym->named_segment];
}

// Chooses the segment code from the storage class (only 4, 5 and 7 are accepted), the 16-bit flag,
// a named segment and the read-only attribute. It then sets the offset from the running size that
// code uses and advances that size. A 16-bit symbol reserves its size plus 8 bytes in a 16-bit
// data entry, and storage class 5 cannot be 16-bit.
void place_static(symbol* sym) {
  if (sym->size < 0) bad_data();
  bool sixteen = (sym->stream_flags & SF_16BIT) != 0;
  decide_alignment(sym);
  int32_t* size_ref = nullptr;
  uint8_t sc = sym->storage_class;
  if (sc != 4 && sc != 5 && sc != 7) bad_data();
  if (sixteen) {
    if (sc == 5) bad_data();
    seg16_entry* seg = seg16_for(seg16_data, static_cast<int64_t>(sym->size) + 8);
    sym->named_segment = static_cast<int16_t>(seg16_data.current);
    if (sc == 4) {
      sym->segment = 17;
      list_append(seg16_public_list, sym, false);
    } else {
      sym->segment = 12;
      if (option_given(OPT_A)) give_static_name(sym);
    }
    size_ref = &seg->size;
  } else if (sym->named_segment > 0) {
    user_segment& us = named_segment_of(sym);
    if (sc == 5) {
      sym->segment = 20;
      // Each comdat starts a fresh chain and running size, so its own data begins at offset 0.
      chains[20].current = nullptr;
      chains[20].high_water = 0;
      running_size[20] = 0;
      list_append(named_comdat_list, sym, true);
      size_ref = &running_size[20];
    } else {
      sym->segment = 10;
      if (sc == 4) list_append(named_public_list, sym, false);
      size_ref = &us.running_size;
    }
  } else if (sc == 4) {
    bool ro = (sym->attr_flags & AF_READ_ONLY) != 0;
    sym->segment = ro ? 11 : 8;
    list_append(ro ? readonly_public_list : public_list, sym, false);
  } else if (sc == 5) {
    bool ro = (sym->attr_flags & AF_READ_ONLY) != 0;
    sym->segment = ro ? 19 : 18;
    chains[sym->segment].current = nullptr;
    chains[sym->segment].high_water = 0;
    running_size[sym->segment] = 0;
    list_append(ro ? readonly_comdat_list : comdat_list, sym, true);
  } else {
    if (option_given(OPT_A)) give_static_name(sym);
    if ((sym->attr_flags & AF_READ_ONLY) != 0) {
      sym->segment = 3;
    } else if (sym->segment != 2) {
      sym->segment = 1;
      list_append(statics_list, sym, false);
    }
  }
  // For example, with a running size of 10, align 4 and size 6, the offset becomes 12 and the
  // running size becomes 18.
  if (size_ref == nullptr) size_ref = &running_size[sym->segment];
  sym->offset = round_up(*size_ref, sym->align);
  *size_ref = checked_sum(sym->offset, sym->size, KQSYM);
  sym->flags |= SYM_PLACED;
}

// Segment codes with a fixed chain index `chains`. Code 10 uses the user segment's chain, and
// codes 12 and 17 use the chain of the 16-bit data entry in named_segment. Zero-storage codes such
// as 4 and 7 reach the default and are message 6.
data_chain& chain_of(const symbol* sym) {
  switch (sym->segment) {
    case 1: case 2: case 3: case 8: case 11: case 18: case 19: case 20:
      return chains[sym->segment];
    case 10:
      return named_segment_of(sym).chain;
    case 12: case 17:
      if (sym->named_segment < 0 || sym->named_segment > seg16_data.current) bad_data();
      return seg16_data.entries[sym->named_segment].chain;
    default:
      bad_data();
  }
}

// Length of the symbol's name plus 9, plus 1 more when debug_type is above 127. write_value weighs
// this against what an iterated comdat record saves.
int32_t comdat_header_length(symbol* sym) {
  const char* name = (sym->flags & SYM_NUMBERED) != 0 ? label_name(sym) : sym->name != nullptr ? sym->name : "";
  return static_cast<int32_t>(std::strlen(name)) + 9 + (sym->debug_type > 127 ? 1 : 0);
}

// One element, perhaps repeated, to be written into the chain of `target`.
struct write_request {
  symbol* target;       // the placed symbol (outermost aggregate)
  symbol* initialised;  // the symbol named by the record (a member, perhaps)
  int32_t at;           // segment offset of the write
  int32_t inside;       // offset inside the symbol
  // Element type, element size, repeat count and the number of value bytes available.
  int32_t etype;
  int32_t esize;
  int32_t repeat;
  const uint8_t* value;
  int32_t value_bytes;
};

// Bytes one element of this type covers in the segment.
int32_t element_span(int32_t etype, int32_t esize) {
  switch (etype) {
    case 17: case 18: case 19: case 20: case 21: case 111: return 4;
    default: return esize;
  }
}

// Only the comdat codes 18 to 20 keep this. It stores the record's start and flags: bit 0 when the
// symbol already had a record, bit 1 when the record is iterated.
void mark_new_record(data_record* rec, int32_t code, bool continues, bool iterated) {
  if (code < 18 || code > 20) return;
  rec->comdat_start = rec->cursor;
  rec->comdat_flags = static_cast<uint8_t>((continues ? 1 : 0) | (iterated ? 2 : 0));
}

// The element's bytes into a record that has room for them.
void put_element(data_record* rec, const write_request& w, int32_t etype) {
  const uint8_t* v = w.value;
  switch (etype) {
    case 1: case 4: case 22: {
      if (w.esize < 1 || w.esize > 4) bad_data();
      put_bytes(rec, v, w.esize);
      // A 16:32 pointer (the symbol, or the member itself) made of an
      // integer holds what the conversion made at run time holds: the
      // integer zero-extended to the 32-bit offset, then the selector, 0
      // for 0, else the data segment's (fix-up kind 3).
      if (w.initialised->type == 35 && !rec->iterated) {
        put_zeros(rec, 4 - w.esize);
        bool zero = true;
        for (int32_t i = 0; i < w.esize; ++i) zero = zero && v[i] == 0;
        uint8_t* location = rec->cursor;
        put_zeros(rec, 2);
        if (!zero) add_fixup(rec, nullptr, 0, location, nullptr, 3);
      }
      break;
    }
    case 5: case 6: case 8:
      if (w.esize != 1 && w.esize != 2 && w.esize != 4 && !(etype == 8 && w.esize == 3)) bad_data();
      put_bytes(rec, v, w.esize);
      break;
    case 11:
      if (w.esize == 4 || w.esize == 8) put_bytes(rec, v, w.esize);
      else if (w.esize == 16) { put_bytes(rec, v, 10); put_zeros(rec, 6); }
      else if (w.esize == 1 && rec->iterated) put_bytes(rec, v, 1);
      else bad_data();
      break;
    case 17: case 18: case 19:
      if (rec->iterated) bad_data();
      put_address(rec, etype, v, w.initialised, w.target, true);
      break;
    case 20:
      size_slots.push_back(rec->cursor);
      put_zeros(rec, 4);
      break;
    case 21:
      put_zeros(rec, 4);
      break;
    case 111: {
      int32_t number = static_cast<int32_t>(read_u32(v + 4));
      symbol* local = stream_symbol(number);
      if (local == nullptr || local->owner == nullptr) bad_data();
      if ((local->flags & SYM_PLACED) == 0) place_local_late(local);
      // Sets bit 3 of the owning function's flags once one of its locals has had its frame offset
      // stored as data.
      local->owner->function_flags |= 1u << 3;
      put_le(rec, static_cast<uint32_t>(wrap_add(local->offset, static_cast<int32_t>(read_u32(v)))), 4);
      break;
    }
    default:
      bad_data();
  }
}

// Bytes the value must hold for one element.
int32_t value_needed(int32_t etype, int32_t esize) {
  switch (etype) {
    case 17: case 18: case 19: case 111: return 8;
    case 20: case 21: return 0;
    case 11: return esize == 16 ? 10 : esize;
    default: return esize;
  }
}

// Values of these types are copied as raw bytes, span bytes long, instead of going through
// put_element.
bool is_byte_type(int32_t etype) {
  return etype == 9 || etype == 10 || etype == 13 || etype == 37 || etype == 24 || etype == 92;
}

int32_t write_value(const write_request& w) {
  symbol* target = w.target;
  data_chain& chain = chain_of(target);
  int32_t code = target->segment;
  // Code 10 (user-named) and codes 12 and 17 (16-bit) do not count as fixed 32-bit segments.
  bool fixed32 = code != 10 && code != 12 && code != 17;
  // For example, with a high-water mark of 20, a write at 28 has a gap of 8. A write at 12 gives
  // -4, which makes it a back-write.
  int32_t gap = w.at - chain.high_water;
  bool back = false;
  back_write_state& last = back_writes[&chain];
  // A back-write (behind the high-water mark) starts a record of its own at
  // its offset; in the fixed 32-bit segments one that continues the previous
  // back-write exactly keeps that record. The next write in order starts a
  // record at its own offset too, so it continues at the high-water mark in
  // every segment: a user-named or 16-bit segment's current record still
  // ends where the back-write did.
  if (gap < 0) {
    gap = 0;
    back = true;
    if (!fixed32 || !(last.after && last.end == w.at)) chain.current = nullptr;
  } else if (last.after) {
    // The record left current by the last back-write ends where that write ended, not at the mark.
    chain.current = nullptr;
  }
  data_record* cur = chain.current;
  int32_t span = element_span(w.etype, w.esize);
  // Bytes an iterated form saves over repeating the element. A span of 4 repeated 5 times saves
  // 16, which passes the threshold of 13 for a new record.
  int64_t saved = static_cast<int64_t>(span) * (w.repeat - 1);
  bool iterated;
  if (code == 18 || code == 19) {
    // Comdat codes 18 and 19 stay iterated once the current record is, and otherwise switch only
    // when the saving exceeds the comdat header length plus 7.
    iterated = (cur != nullptr && cur->iterated) || saved > comdat_header_length(target) + 7;
  } else {
    // Joining a record that is already iterated costs nothing new, so a saving of 2 is enough;
    // opening an iterated record needs more than 13.
    iterated = cur != nullptr && cur->iterated ? saved > 1 : saved > 13;
  }
  // Repeated frame offsets must be iterated, since the plain path refuses to repeat them.
  if (w.etype == 111 && w.repeat > 1) iterated = true;
  // An inner block's content length is one byte: larger elements stay plain.
  if (span > 255 || span + 13 > kRecordContent) iterated = false;
  bool continues = target->first_record != nullptr;

  if (gap > 0) {
    // The gap becomes an iterated block of one zero byte repeated `gap` times when the value goes
    // into an iterated record, or when the offset inside the symbol or the gap passes 1024. For
    // example, a gap of 2000 costs one inner block instead of 2000 bytes.
    bool iterated_gap = (iterated && (cur == nullptr || cur->iterated)) || w.inside > 1024 || gap > 1024;
    if (iterated_gap) {
      // Reuses the current record when it is iterated and has room.
      if (!(cur != nullptr && cur->iterated && cur->has_room(7))) {
        cur = new_data_record(chain, chain.high_water, true);
        mark_new_record(cur, code, continues, true);
      }
      count_outer_block(cur);
      put_inner_header(cur, static_cast<uint32_t>(gap), 1);
      put_le(cur, 0, 1);
    } else if (cur == nullptr || cur->iterated || !cur->has_room(gap - 1)) {
      cur = new_data_record(chain, chain.high_water + gap, iterated);
      mark_new_record(cur, code, continues, iterated);
    } else {
      put_zeros(cur, gap);
    }
  }

  int32_t written;
  if (iterated) {
    // Starts an iterated record at the write offset unless the current one is iterated and has
    // room for the element plus its inner header.
    if (cur == nullptr || !cur->iterated || !cur->has_room(span + 6)) {
      cur = new_data_record(chain, w.at, true);
      mark_new_record(cur, code, continues, true);
    }
    count_outer_block(cur);
    put_inner_header(cur, static_cast<uint32_t>(w.repeat), span);
    // Raw-byte types go out under type 13, so an element is copied as span bytes.
    int32_t etype = is_byte_type(w.etype) ? 13 : w.etype;
    if (etype == 13) put_bytes(cur, w.value, span);
    else put_element(cur, w, etype);
    // Counts every repetition, not only the one copy stored.
    written = static_cast<int32_t>(saved + span);
  } else {
    // In plain form a repeated element of any type is copied byte by byte as type 13.
    int32_t etype = w.repeat > 1 || is_byte_type(w.etype) ? 13 : w.etype;
    // Plain form expands every repetition into records.
    if (static_cast<int64_t>(span) * w.repeat > il_data_limit) il_fatal(MOD_NONE, 5, __LINE__);
    if (w.repeat > 1) {
      // Repeated bytes need the element's bytes; an address, a size slot or a
      // frame offset cannot be repeated as plain bytes.
      if (w.etype == 17 || w.etype == 18 || w.etype == 19 || w.etype == 20 || w.etype == 111) bad_data();
      if (w.etype == 21) etype = 21;
    }
    if (etype == 13 || etype == 21) {
      // Bytes, and zero words repeated: like every plain value they start a
      // record unless the current one is plain with room for 16 bytes; then
      // each repetition is copied and split over as many records as needed.
      static const uint8_t kZeroWord[4] = {};
      const uint8_t* bytes = etype == 21 ? kZeroWord : w.value;
      int32_t each = etype == 21 ? 4 : w.esize;
      // With an element size of 0 nothing is written and no record is started.
      if (each > 0 && (cur == nullptr || cur->iterated || !cur->has_room(16))) {
        cur = new_data_record(chain, w.at, false);
        mark_new_record(cur, code, continues, false);
      }
      int32_t at = w.at;
      for (int32_t r = 0; r < w.repeat; ++r) {
        int32_t done = 0;
        while (done < each) {
          // A full record is followed by a new one at the running offset `at`, marked as a
          // continuation of the symbol's data.
          if (cur->cursor > cur->limit) {
            cur = new_data_record(chain, at, false);
            mark_new_record(cur, code, true, false);
          }
          int32_t room = static_cast<int32_t>(cur->limit - cur->cursor) + 1;
          int32_t n = each - done < room ? each - done : room;
          put_bytes(cur, bytes + done, n);
          done += n;
          at += n;
        }
      }
      written = at - w.at;
    } else {
      if (cur == nullptr || cur->iterated || !cur->has_room(16)) {
        cur = new_data_record(chain, w.at, false);
        mark_new_record(cur, code, continues, false);
      }
      put_element(cur, w, etype);
      // Measured from the record's last byte, so a 16:32 pointer counts all six bytes. For
      // example, a record at offset 100 holding 10 bytes, after a write at 104, gives 6.
      written = static_cast<int32_t>(cur->last - cur->content + 1) + cur->offset - w.at;
    }
  }
  chain.current = cur;
  // The symbol's first record stays fixed once set; later writes only move the chain's current
  // record.
  if (target->first_record == nullptr) target->first_record = cur;
  int32_t end = checked_sum(w.at, written, KQSYM);
  if (back) {
    last.after = true;
    last.end = end;
    // A back-write that runs past the mark holds bytes there: a later gap
    // is measured from its end, so that no zeros are written over them.
    if (end > chain.high_water) chain.high_water = end;
  } else {
    chain.high_water = end;
    last.after = false;
  }
  return written;
}

// Writes the first `bytes` bytes of the word as one element of type 8 at the word's offset inside
// the aggregate. The aggregate is placed first if it is not placed yet. A count of 0 or no
// aggregate writes nothing.
void write_pending_word(int32_t bytes) {
  if (bytes <= 0 || pending.aggregate == nullptr) return;
  uint8_t word[4];
  put_u32(word, pending.bits);
  symbol* aggregate = pending.aggregate;
  write_request w{aggregate, aggregate, 0, pending.start, 8, bytes, 1, word, 4};
  if ((aggregate->flags & SYM_PLACED) == 0) place_static(aggregate);
  w.at = checked_sum(aggregate->offset, pending.start, KQSYM);
  write_value(w);
}

// Avoids a shift by 32: 32 or more gives all ones, while 5 gives 0x1f.
uint32_t low_bits(int32_t count) { return count >= 32 ? 0xffffffffu : (1u << count) - 1; }

// Writes only the bytes that hold bits; 12 bits used gives 2 bytes. The word is then cleared for
// the next aggregate.
void flush_bitfield() {
  if (!pending.empty) write_pending_word((pending.used + 7) / 8);
  pending.empty = true;
  pending.bits = 0;
  pending.used = 0;
}

// The member's size field carries the bit position in its low 16 bits and the width in its high 16
// bits. `b` is the member's bit offset from the pending word's start. A member reaching bit 32
// writes the full word and carries its high bits into the next word at start + 4. For example, b
// 28 with width 8 leaves the value's bits from bit 4 upwards as 4 used bits. It returns 0 because
// the bytes are counted when the word is written.
int32_t pack_bitfield(symbol* member, symbol* aggregate, int32_t inside, int32_t esize, const uint8_t* value) {
  int32_t position = member->size & 0xffff;
  int32_t width = static_cast<int32_t>(static_cast<uint32_t>(member->size) >> 16);
  if (position > 31 || width < 1 || width > 32) bad_data();
  uint32_t v = static_cast<uint32_t>(signed_value(value, esize));
  // A member of another aggregate first writes out the word already pending.
  if (!pending.empty && pending.aggregate != aggregate) flush_bitfield();
  if (pending.empty) {
    pending = bitfield_word{0, inside, 0, false, aggregate};
  }
  int64_t b = (static_cast<int64_t>(inside) - pending.start) * 8 + position;
  if (b < 0 || b >= 64) bad_data();
  if (b < 32) {
    pending.bits |= v << b;
    pending.used = static_cast<int32_t>(b) + width;
    if (pending.used < 32) {
      pending.bits &= low_bits(pending.used);
    } else {
      write_pending_word(4);
      pending.start = checked_sum(pending.start, 4, KQSYM);
      if (pending.used == 32) {
        pending.empty = true;
        pending.bits = 0;
        pending.used = 0;
      } else {
        pending.bits = b == 0 ? 0 : (v >> (32 - b)) & low_bits(pending.used - 32);
        pending.used -= 32;
      }
    }
  } else {
    write_pending_word((pending.used + 7) / 8);
    pending.start = checked_sum(pending.start, 4, KQSYM);
    int32_t used = static_cast<int32_t>(b) - 32 + width;
    pending.bits = (v << (b - 32)) & low_bits(used);
    pending.used = used > 32 ? 32 : used;
  }
  return 0;
}

// Entry 0 of the symbol table, or null when the table has no room. place_and_write_data uses it
// for number 0.
symbol* scratch_symbol() {
  return symbol_table.capacity > 0 ? symbol_table.entries[0] : nullptr;
}

// Grows the data-item table so that item n exists: to 1.5 x n (500 when
// empty), or to exactly n + 1 entries when `exact`.
void grow_items(int32_t n, bool exact = false) {
  if (n < 1 || n >= il_table_limit) bad_data();
  if (n < data_item_capacity) return;
  int64_t capacity = exact ? static_cast<int64_t>(n) + 1
                     : data_item_capacity == 0 && n < 500 ? 500 : static_cast<int64_t>(n) * 3 / 2 + 1;
  if (capacity > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  auto* grown = static_cast<data_item*>(std::realloc(data_items, sizeof(data_item) * static_cast<size_t>(capacity)));
  if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  std::memset(static_cast<void*>(grown + data_item_capacity), 0,
              sizeof(data_item) * static_cast<size_t>(capacity - data_item_capacity));
  data_items = grown;
  data_item_capacity = static_cast<int32_t>(capacity);
}

// Grows the table if needed and raises the highest item number handed out.
data_item& item_slot(int32_t n) {
  grow_items(n);
  if (n > data_item_highest) data_item_highest = n;
  return data_items[n];
}

// A read-only literal that is placed at once, in the literal segment and with the next running
// number; the caller sets its offset and data.
symbol* numbered_literal(uint8_t type, int32_t size, uint8_t align) {
  symbol* sym = new_run_symbol();
  sym->storage_class = 7;
  sym->type = type;
  sym->size = size;
  sym->align = align;
  sym->flags = SYM_NUMBERED | SYM_PLACED;
  sym->running_number = symbol_counter++;
  sym->attr_flags = AF_READ_ONLY;
  sym->segment = literal_segment_code;
  return sym;
}

// A plain record of the literal chain, its cursor at the literal size L plus
// `gap` zero bytes, with room for `need` bytes more. The current record serves
// when it is plain, ends exactly at L and has room for gap + need (one byte
// to spare, as every room test of the data records counts).
data_record* literal_record(int32_t gap, int32_t need) {
  data_record* cur = literal_chain.current;
  if (cur == nullptr || cur->iterated || cur->offset + cur->used() != literal_size || !cur->has_room(gap + need))
    cur = new_data_record(literal_chain, literal_size, false);
  put_zeros(cur, gap);
  return cur;
}

// Aligns size_reached for the symbol, then appends `count` copies of a `size`-byte value. Like
// write_value, it chooses iterated form when repeating saves enough. It sets the symbol's offset
// and first record and advances size_reached past all the copies. For example, size_reached 5 with
// align 4 gives a gap of 3.
void write_literal_data(symbol* sym, data_chain& chain, int32_t& size_reached, int32_t size, int32_t count,
                        const uint8_t* value) {
  int32_t gap = round_up(size_reached, sym->align) - size_reached;
  data_record* cur = chain.current;
  int64_t saved = static_cast<int64_t>(count - 1) * size;
  bool iterated = cur != nullptr && cur->iterated ? saved > 1 : saved > 13;
  if (size > 255 || size + 15 > kRecordContent) iterated = false;
  if (!iterated) {
    if (static_cast<int64_t>(size) * count > il_data_limit) il_fatal(MOD_NONE, 5, __LINE__);
    if (cur == nullptr || !cur->has_room(gap + 1) || cur->iterated) cur = new_data_record(chain, size_reached, false);
    sym->first_record = cur;
    // When the gap does not fit, a new record starts at the aligned offset and the gap zeros are
    // not stored.
    if (cur->cursor + gap > cur->limit + 1) cur = new_data_record(chain, size_reached + gap, false);
    else put_zeros(cur, gap);
    size_reached = checked_sum(size_reached, gap, KQSYM);
    sym->offset = size_reached;
    for (int32_t r = 0; r < count; ++r) {
      int32_t done = 0;
      while (done < size) {
        if (cur->cursor > cur->limit) cur = new_data_record(chain, size_reached, false);
        int32_t room = static_cast<int32_t>(cur->limit - cur->cursor) + 1;
        int32_t n = size - done < room ? size - done : room;
        put_bytes(cur, value + done, n);
        done += n;
        size_reached = checked_sum(size_reached, n, KQSYM);
      }
    }
  } else {
    // An inner header of 7 bytes plus the element, and 8 more for the gap's one-byte zero block.
    int32_t need = 7 + size + (gap > 0 ? 8 : 0);
    if (cur == nullptr || !cur->iterated || !cur->has_room(need - 1)) cur = new_data_record(chain, size_reached, true);
    sym->first_record = cur;
    if (gap > 0) {
      put_inner_header(cur, static_cast<uint32_t>(gap), 1);
      put_le(cur, 0, 1);
      size_reached = checked_sum(size_reached, gap, KQSYM);
    }
    sym->offset = size_reached;
    put_inner_header(cur, static_cast<uint32_t>(count), size);
    put_bytes(cur, value, size);
    size_reached = checked_sum(size_reached, static_cast<int64_t>(size) * count, KQSYM);
  }
  chain.current = cur;
}

// The name is "SEG16_", then source_base, then the counter in hex. It is cut to the buffer and its
// stored length capped at 255.
void name_new_seg16(seg16_entry& entry) {
  char buf[300];
  int n = std::snprintf(buf, sizeof buf, "SEG16_%s%x", source_base, static_cast<unsigned>(seg16_name_counter++));
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  entry.name = pool_name(buf, n);
  entry.name_length = static_cast<uint8_t>(n > 255 ? 255 : n);
}

}  // namespace

// "@" + stream number in hex + plain name (option A), unless it begins with "@".
void give_static_name(symbol* sym) {
  const char* plain = sym->stream_name != nullptr ? sym->stream_name : "";
  if (plain[0] == '@') return;
  char buf[16];
  // The stream number is printed in hex after the "@".
  int n = std::snprintf(buf, sizeof buf, "@%x", sym->number);
  sym->name = pool_concat(buf, n, plain, static_cast<int32_t>(std::strlen(plain)));
}

// Only an unset alignment is chosen: sizes 1 and 2 align to themselves and every other size to 4,
// so size 8 gets 4.
void decide_alignment(symbol* sym) {
  if (sym->align == 0) sym->align = sym->size == 1 || sym->size == 2 ? static_cast<uint8_t>(sym->size) : 4;
}

// Returns the current entry while it can take `bytes` more within 64 KiB. Otherwise it opens the
// next entry, growing the table by 50 when it is full. A new entry is zeroed and named, except in
// the code table. For example, an entry at 0xFFF0 asked for 0x20 bytes moves to a new entry.
seg16_entry* seg16_for(seg16_table& table, int64_t bytes) {
  if (table.current >= 0 && table.entries[table.current].size + bytes <= kSeg16Limit)
    return &table.entries[table.current];
  int32_t next = table.current + 1;
  if (next >= table.capacity) {
    int32_t in_use = seg16_data.current + seg16_uninit.current + seg16_literal.current + seg16_code.current + 4;
    if (in_use >= kMaxSeg16) il_fatal(KQSYM, 27, __LINE__);
    auto* grown = static_cast<seg16_entry*>(
        std::realloc(table.entries, sizeof(seg16_entry) * static_cast<size_t>(table.capacity + 50)));
    if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    std::memset(static_cast<void*>(grown + table.capacity), 0, sizeof(seg16_entry) * 50);
    table.entries = grown;
    table.capacity += 50;
  }
  table.current = next;
  seg16_entry& entry = table.entries[next];
  entry = seg16_entry{};
  if (&table != &seg16_code) name_new_seg16(entry);
  return &entry;
}

// Storage classes 4 and 5 become communal symbols (codes 7 or 16) and get no offset here. Every
// other class takes an offset in zero storage, code 4 or in a 16-bit uninitialised entry with code
// 14, and advances that storage's size.
void place_zero_static(symbol* sym) {
  if (sym->size < 0) bad_data();
  decide_alignment(sym);
  bool sixteen = (sym->stream_flags & SF_16BIT) != 0;
  if (sym->storage_class == 4 || sym->storage_class == 5) {
    if (sixteen) {
      seg16_for(seg16_uninit, static_cast<int64_t>(sym->size) + 8);
      sym->segment = 16;
      sym->named_segment = static_cast<int16_t>(seg16_uninit.current);
      list_append(seg16_communal_list, sym, true);
    } else {
      sym->segment = 7;
      list_append(communal_list, sym, true);
    }
  } else {
    if (option_given(OPT_A)) give_static_name(sym);
    if (sixteen) {
      int32_t before = seg16_uninit.current;
      seg16_entry* seg = seg16_for(seg16_uninit, static_cast<int64_t>(sym->size) + 8);
      // Only a symbol that opened a new 16-bit entry is added to the list.
      if (seg16_uninit.current != before) list_append(seg16_uninit_list, sym, false);
      sym->segment = 14;
      sym->named_segment = static_cast<int16_t>(seg16_uninit.current);
      sym->offset = round_up(seg->size, sym->align);
      seg->size = checked_sum(sym->offset, sym->size, KQSYM);
      sym->list_index = seg16_uninit_list.count + 1;
    } else {
      sym->segment = 4;
      sym->offset = round_up(uninitialised_size, sym->align);
      uninitialised_size = checked_sum(sym->offset, sym->size, KQSYM);
      sym->list_index = ++uninitialised_count;
    }
  }
  sym->flags |= SYM_PLACED;
}

// Returns the bytes the call added, which for a zero value is what its storage grew by. Number 0
// stands for the scratch symbol; when there is none, the call only flushes a pending bit-field
// word. A negative repeat means the whole symbol with its own size and type, and element type 0
// means the symbol's type.
int32_t place_and_write_data(int32_t number, int32_t offset, int32_t etype, int32_t esize, int32_t repeat,
                             const uint8_t* value, int32_t value_bytes) {
  symbol* sym;
  if (number == 0) {
    sym = scratch_symbol();
    if (sym == nullptr) {
      flush_bitfield();
      return 0;
    }
  } else {
    sym = stream_symbol(number);
  }
  if (repeat < 0) {
    offset = 0;
    esize = sym->size;
    repeat = 1;
    etype = 0;
  }
  if (etype == 0) etype = sym->type;
  if (repeat == 0) repeat = 1;
  if (esize < 0 || offset < 0 || value_bytes < value_needed(etype, esize)) bad_data();
  // Raw-byte and repeated values are copied whole, so the value must hold esize bytes.
  if (etype != 21 && value_bytes < esize && (repeat > 1 || is_byte_type(etype))) bad_data();
  int32_t inside = offset;
  symbol* target = outermost(sym, &inside);
  if (inside < 0) bad_data();  // a member offset that points before its aggregate
  if ((sym->type == 7 || sym->type == 8) && (sym->flags & SYM_MEMBER) != 0) {
    if ((target->flags & SYM_PLACED) == 0) place_static(target);
    return pack_bitfield(sym, target, inside, esize, value);
  }
  // An element covering no bytes is written once, which keeps total at 0.
  if (element_span(etype, esize) == 0) repeat = 1;  // repeating nothing writes nothing
  int64_t total = static_cast<int64_t>(element_span(etype, esize)) * repeat;
  // Keeps 64 KiB of room below the 32-bit limit for the element and its offset.
  if (total > 0x7fffffff - 0x10000 || static_cast<int64_t>(inside) + total > 0x7fffffff - 0x10000) bad_data();
  // An initialiser never writes past its symbol: that would overwrite the
  // storage of the symbol placed after it.
  if (target->size > 0 && static_cast<int64_t>(inside) + total > target->size) bad_data();
  if ((target->flags & SYM_PLACED) == 0) {
    bool named = target->named_segment > 0 && (target->stream_flags & SF_16BIT) == 0;
    // A zero value written at offset 0 of an unplaced symbol outside a user-named segment goes to
    // zero storage with no record. For example, code-4 storage at 10 with align 4 and size 8 moves
    // to 20, and 10 is returned.
    if (!named && inside == 0 && is_zero_value(target, etype, esize, value)) {
      int32_t before = target->segment == 4 ? uninitialised_size : 0;
      place_zero_static(target);
      return target->segment == 4 ? uninitialised_size - before : target->size;
    }
    place_static(target);
  }
  write_request w{target, sym, checked_sum(target->offset, inside, KQSYM), inside, etype, esize, repeat, value,
                  value_bytes};
  // Called only for its overflow check.
  checked_sum(w.at, total, KQSYM);  // the written bytes end within the 32-bit segment
  return write_value(w);
}

// Lays the local out in its owner's frame so that its offset can be stored as data.
void place_local_late(symbol* sym) {
  if (sym->owner == nullptr) bad_data();
  layout_auto(sym, sym->owner);
  sym->flags |= SYM_PLACED;
}

// Number 0 takes the next item after the highest. Integer items keep their value, and the other
// types get a symbol, written into the literal chain, zero storage or a data segment. The return
// value is the bytes added to that storage, and 0 for items that take none.
int32_t define_data_item(int32_t number, int32_t type, int32_t literal, int32_t size, int32_t count,
                         const uint8_t* value, int32_t value_bytes) {
  int32_t n = number == 0 ? data_item_highest + 1 : number;
  data_item& item = item_slot(n);
  item.type = static_cast<uint8_t>(type);
  item.size = size;
  switch (type) {
    case 1: case 4: case 5: case 6: case 22: {
      if ((size != 1 && size != 2 && size != 4) || value_bytes < size) bad_data();
      uint32_t v = static_cast<uint32_t>(signed_value(value, size));
      // Type 6 keeps only the element's own bytes, so a 2-byte 0xFFFF that sign-extends to -1 is
      // stored as 0xFFFF.
      if (type == 6) v &= size == 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
      put_u32(item.value, v);
      item.sym = nullptr;
      return 0;
    }
    case 11: {
      if ((size != 4 && size != 8 && size != 10) || value_bytes < size) bad_data();
      std::memset(item.value, 0, sizeof item.value);
      std::memcpy(item.value, value, static_cast<size_t>(size));
      symbol* sym = new_run_symbol();
      sym->storage_class = 7;
      sym->flags = SYM_FLOAT_CONSTANT | SYM_NUMBERED;
      sym->running_number = symbol_counter++;
      sym->type = 11;
      sym->align = 4;
      sym->data_item = static_cast<uint16_t>(n);
      sym->size = size;
      item.sym = sym;
      // A zero constant takes 4-aligned zero storage and returns its size.
      bool zero = true;  // the bit pattern, so -0.0 stays a literal with its sign
      for (int32_t i = 0; i < size; ++i) zero = zero && value[i] == 0;
      if (zero) {
        sym->segment = 4;
        sym->offset = round_up(uninitialised_size, 4);
        uninitialised_size = checked_sum(sym->offset, size, KQSYM);
        sym->list_index = ++uninitialised_count;
        sym->flags |= SYM_PLACED;
        return size;
      }
      sym->attr_flags |= AF_READ_ONLY;
      sym->segment = literal_segment_code;
      sym->flags |= SYM_PLACED;
      list_append(literal_list, sym, false);
      // The constant goes into the literal chain at the next 4-aligned offset; the gap and the
      // size are returned.
      int32_t gap = round_up(literal_size, 4) - literal_size;
      data_record* rec = literal_record(gap, size);
      sym->offset = literal_size + gap;
      sym->first_record = rec;
      put_bytes(rec, value, size);
      literal_chain.current = rec;
      literal_size = checked_sum(sym->offset, size, KQSYM);
      return gap + size;
    }
    case 13: case 24: case 37: case 92: {
      if (size < 0 || count < 0 || static_cast<int64_t>(size) * count > 0x7fff0000 || value_bytes < size) bad_data();
      // An empty count or size is treated as a single copy.
      if (count == 0 || size == 0) count = 1;
      symbol* sym = new_run_symbol();
      sym->storage_class = 7;
      sym->size = size * count;
      sym->type = static_cast<uint8_t>(type);
      sym->flags = SYM_LITERAL;
      sym->align = (type == 13 || type == 37) && size >= 4 ? 4 : 1;
      item.sym = sym;
      if (literal != 0) {
        sym->flags |= SYM_NUMBERED | SYM_PLACED;
        sym->running_number = symbol_counter++;
        sym->attr_flags |= AF_READ_ONLY;
        // Length up to the first NUL within the first `size` bytes.
        sym->frame_or_next = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size)));
        sym->segment = literal_segment_code;
        if (type == 92) {
          int32_t running = seg16_literal.current >= 0 ? seg16_literal.entries[seg16_literal.current].size : 0;
          // Asks for the alignment padding plus the whole literal, so that it fits in one 16-bit
          // entry.
          seg16_entry* seg = seg16_for(seg16_literal, round_up(running, sym->align) - running + sym->size);
          sym->stream_flags |= SF_16BIT;
          sym->named_segment = static_cast<int16_t>(seg16_literal.current);
          write_literal_data(sym, seg->chain, seg->size, size, count, value);
        } else {
          list_append(literal_list, sym, false);
          write_literal_data(sym, literal_chain, literal_size, size, count, value);
        }
        return sym->size;
      }
      if (option_given(OPT_A)) {
        char buf[24];
        int len = std::snprintf(buf, sizeof buf, "@STAT%x", static_cast<unsigned>(symbol_counter++));
        sym->name = pool_name(buf, len);
      }
      if (type == 92) sym->stream_flags |= SF_16BIT;
      else sym->segment = 2;
      // The symbol goes into slot 0 for the call with number 0 and is cleared from it afterwards.
      symbol*& scratch = symbol_slot(0);
      scratch = sym;
      int32_t written = place_and_write_data(0, 0, type, size, count, value, value_bytes);
      symbol_slot(0) = nullptr;
      return written;
    }
    case 17: case 18: case 19: {
      // The address constant goes into the literal chain at a 4-aligned offset, with its fix-up on
      // that record.
      if (value_bytes < 8 || size != 4) bad_data();  // an address constant is 4 bytes
      symbol* sym = numbered_literal(static_cast<uint8_t>(type), size, 4);
      item.sym = sym;
      list_append(literal_list, sym, false);
      int32_t gap = round_up(literal_size, 4) - literal_size;
      data_record* rec = literal_record(gap, 4);
      sym->offset = literal_size + gap;
      sym->first_record = rec;
      put_address(rec, type, value, sym, sym, false);
      literal_chain.current = rec;
      literal_size = checked_sum(sym->offset, size, KQSYM);
      return gap + size;
    }
    case 20:
      // Its value stays zero until fill_data_size_chain writes the total there.
      size_items.push_back(n);
      return 0;
    case 21:
      // Kept as an integer item of type 6 with value 0.
      item.type = 6;
      std::memset(item.value, 0, sizeof item.value);
      return 0;
    default:
      bad_data();
  }
}

// count + 1 zeroed entries, since named segments are numbered from 1. The old table is freed only
// after the new one exists.
void alloc_user_segments(int32_t count) {
  if (count < 0 || count >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  auto* table = static_cast<user_segment*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(user_segment)));
  if (table == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  std::free(user_segments);
  user_segments = table;
  user_segment_count = count;
}

void alloc_segment_pools(int32_t count) {
  // Records are cut from the arena one at a time; nothing to set up per segment.
  (void)count;
}

// Sizes the table to exactly count + 51 entries; for count 100 that is 151. A larger table is left
// as it is.
void size_data_items(int32_t count) {
  if (count < 0 || count + 51 >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  grow_items(count + 50, true);
}

// Runs after all placement, so the sum of code 1 and code 2 running sizes is final. It is written
// into every reserved slot in records and into every type-20 item.
void fill_data_size_chain() {
  uint32_t total = static_cast<uint32_t>(running_size[1] + running_size[2]);
  for (uint8_t* slot : size_slots) put_u32(slot, total);
  for (int32_t n : size_items) put_u32(data_items[n].value, total);
  data_size_slot_count = static_cast<int32_t>(size_slots.size() + size_items.size());
}

// Frees the heap tables and lists and clears every per-run value; records and fix-ups from the
// arena are only forgotten.
void static_data_reset() {
  for (auto& c : chains) c = data_chain{};
  for (auto& s : running_size) s = 0;
  uninitialised_size = uninitialised_count = 0;
  literal_chain = data_chain{};
  literal_size = 0;
  literal_segment_code = 5;
  for (seg16_table* t : {&seg16_data, &seg16_uninit, &seg16_literal, &seg16_code}) {
    std::free(t->entries);
    *t = seg16_table{nullptr, 0, -1};
  }
  std::free(user_segments);
  user_segments = nullptr;
  user_segment_count = -1;
  std::free(data_items);
  data_items = nullptr;
  data_item_capacity = data_item_highest = 0;
  for (symbol_list* list : {&statics_list, &public_list, &readonly_public_list, &named_public_list,
                            &communal_list, &comdat_list, &readonly_comdat_list, &named_comdat_list,
                            &literal_list, &seg16_public_list, &seg16_uninit_list, &seg16_communal_list}) {
    std::free(list->entries);
    *list = symbol_list{};
  }
  back_writes.clear();
  pending = bitfield_word{};
  size_slots.clear();
  size_items.clear();
  seg16_name_counter = 0;
  fixup_block = nullptr;
  fixup_block_left = 0;
  data_size_slot_count = 0;
}
