// The debug writer's growable buffers and the object records they become:
// LEDATA32 of $$TYPES, LEDATA32 of $$SYMBOLS with the FIXUPP32 of their
// addresses and the code distances filled in, and making room in the
// $$SYMBOLS record buffer (apply, then spill or grow).
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "omf/debug_state.h"
#include "omf/object_state.h"
#include "omf/omf.h"

// Holds fixups and code distances queued for $$SYMBOLS bytes that are not yet flushed, plus
// growable byte buffers whose bookkeeping header sits just in front of the data pointer handed to
// callers. Once a chunk of pending bytes builds up, a buffer passes it to its callback.
// types_flush and symbols_flush serve as such callbacks: each wraps the piece in an LEDATA32
// record inside the $$SYMBOLS record buffer. symbols_record also writes the piece's FIXUPP32
// records and fills in any code distance already known, queueing the rest by buffer offset.
// symbols_make_room resolves the queued fields first, then either spills the whole record buffer
// or grows it.
std::vector<debug_fixup_item> debug_fixups;
// Positions here are relative to the start of the next piece symbols_flush receives; symbols_flush
// rebases the ones it does not consume.
std::vector<debug_distance_item> debug_distances;

namespace {

// Bookkeeping kept just before the data area in the same allocation; callers only ever hold the
// data pointer.
struct dbuf_header {
  // Bytes passed to the callback per write.
  int32_t chunk;
  // Extra room past the chunk, so a write may overrun the chunk before the advance that flushes
  // it.
  int32_t reserve;
  uint8_t* base;     // first byte not yet flushed
  uint8_t* end;      // next free byte
  dbuf_callback callback;
  void* argument;
};
// Rounds the header up to a multiple of 16 so the data area keeps that alignment; a 40-byte header
// takes 48.
constexpr size_t kHeaderBytes = (sizeof(dbuf_header) + 15) & ~size_t{15};

// Valid only for pointers returned by dbuf_create.
dbuf_header* header_of(uint8_t* buffer) { return reinterpret_cast<dbuf_header*>(buffer - kHeaderBytes); }

// Flushes `count` bytes from base; false on a short write.
bool write_piece(dbuf_header* h, int32_t count) {
  // With no callback there is nowhere to write, so the bytes count as written.
  if (h->callback == nullptr) return true;
  return h->callback(h->argument, h->base, count) == count;
}

// Moves the bytes from `from` to the end to the data area's start.
void move_down(dbuf_header* h, uint8_t* data, uint8_t* from) {
  // Removes the written part and keeps the unwritten tail at the data area's start, so base and
  // end both restart from there.
  size_t rest = static_cast<size_t>(h->end - from);
  std::memmove(data, from, rest);
  h->base = data;
  h->end = data + rest;
}

void put8(uint8_t*& p, uint32_t v) { *p++ = static_cast<uint8_t>(v); }
// Little-endian: 0x1234 is written as 0x34 then 0x12.
void put16(uint8_t*& p, uint32_t v) {
  put8(p, v);
  put8(p, v >> 8);
}
void put32(uint8_t*& p, uint32_t v) {
  put16(p, v);
  put16(p, v >> 16);
}
uint32_t get32(const uint8_t* f) {
  return static_cast<uint32_t>(f[0]) | static_cast<uint32_t>(f[1]) << 8 | static_cast<uint32_t>(f[2]) << 16 |
         static_cast<uint32_t>(f[3]) << 24;
}

// The code distance of an item, or -1 while either end is unplaced.
int32_t distance_of(const symbol* start, const symbol* end) {
  if (start == nullptr || end == nullptr) debug_internal_error(__LINE__);
  // A start of type 14 takes its offset from defined_offset instead of its own code_offset.
  int32_t from = start->type == 14 ? defined_offset(start) : start->code_offset;
  if (from == -1 || end->code_offset == -1) return -1;
  // Unsigned subtraction wraps instead of overflowing; a start at 0x100 and an end at 0x180 give
  // 0x80.
  return static_cast<int32_t>(static_cast<uint32_t>(end->code_offset) - static_cast<uint32_t>(from));
}

// Adds the value into a little-endian field already in the buffer, wrapping at the field's width:
// bytes 0x10 0x00 plus 0x20 become 0x30 0x00.
void add_to_field(uint8_t* field, int32_t value, bool two_bytes) {
  if (two_bytes) {
    uint32_t v = (static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8) + static_cast<uint32_t>(value);
    field[0] = static_cast<uint8_t>(v);
    field[1] = static_cast<uint8_t>(v >> 8);
  } else {
    uint32_t v = get32(field) + static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Every distance is two bytes when options[100] is 2; otherwise only items flagged 0x80 are.
bool two_byte_distance(uint16_t flags) { return options[100] == 2 || (flags & 0x80) != 0; }

int32_t code_segment_number(const symbol* sym) {
  // Out-of-range segment numbers, including 0 and the count itself, collapse to 0, which
  // put_target treats as the default code segment.
  return sym->named_segment > 0 && sym->named_segment < obj_code_segment_count() ? sym->named_segment : 0;
}

bool is_code_kind(const symbol* sym) {
  // These storage classes take the code-segment branch of put_target.
  return sym->storage_class == 9 || sym->storage_class == 11 || sym->storage_class == 20 ||
         sym->storage_class == 92;
}

// Fix data and datums of one debug fix-up subrecord; the offset field gets
// the symbol's code offset now or through the offset table. Returns false
// when the target takes no subrecord (a communal that has no storage class
// of a communal, as in the code's fix-ups).
bool put_target(uint8_t*& p, symbol* t, int32_t field, uint16_t kind) {
  // A datum below zero writes no index; the displacement is always four bytes.
  auto with_disp = [&](uint8_t fixdat, int64_t datum, int64_t disp) {
    put8(p, fixdat);
    if (datum >= 0) omf_put_index(&p, static_cast<uint32_t>(datum));
    put32(p, static_cast<uint32_t>(disp));
  };
  auto no_disp = [&](uint8_t fixdat, int64_t datum) {
    put8(p, fixdat);
    if (datum >= 0) omf_put_index(&p, static_cast<uint32_t>(datum));
  };
  // A member chained to its base is addressed through the base.
  int64_t extra = 0;
  // Each hop adds the member's offset: a member at 8 in a base that sits at 16 in its owner gives
  // extra 24. The guard caps the walk at 64 links.
  for (int guard = 0; (t->flags & SYM_MEMBER) != 0 && t->owner != nullptr && guard < 64; ++guard) {
    extra += t->offset;
    t = t->owner;
  }
  if (is_code_kind(t)) {
    // A function in CODE32 through target thread 0; a label there with a
    // displacement of 0, as the code's fix-ups of labels.
    bool label = t->storage_class != 9 && t->storage_class != 11;
    int32_t segment = code_segment_number(t);
    if (segment == 0 && label && kind != 1) with_disp(0x98, -1, 0);
    else if (segment == 0) no_disp(0x9c, -1);
    else no_disp(0x94, obj_code_segment_index(segment));
    // Kind values arrive already range-checked (0 to 2) by write_debug_fixups.
    if (kind == 1) return true;  // a selector field takes no offset
    uint8_t patch_kind = t->storage_class == 9 || t->storage_class == 11 ? 1 : 0;
    int32_t offset = patch_kind == 0 ? t->code_offset : defined_offset(t);
    // An unplaced symbol leaves the field as it is and queues it for resolve_offsets, with the
    // member displacement stored negated.
    if (offset == -1) {
      patch_table& table = symbols_patches;
      // capacity holds the highest usable index, so each growth allocates capacity + 1001 entries
      // and raises the limit by 1000.
      if (table.last >= table.capacity) {
        int32_t entries = table.capacity + 1 + 1000;
        auto* grown = static_cast<patch_entry*>(std::realloc(table.entries, sizeof(patch_entry) * static_cast<size_t>(entries)));
        if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
        table.entries = grown;
        table.capacity = entries - 1;
      }
      table.entries[++table.last] = patch_entry{field, t, static_cast<int32_t>(-extra), patch_kind, 0};
    } else {
      // The field is an offset from the record buffer's start, so it stays valid when the buffer
      // is reallocated.
      add_to_field(symbols_buf.start + field, static_cast<int32_t>(offset + extra), false);
    }
    return true;
  }
  int16_t cls = t->segment;
  switch (t->storage_class) {
    case 4:
    case 7:
      switch (cls) {
        // Area classes add that area's base to the symbol's offset.
        case 1: case 2: case 8: with_disp(0x99, -1, t->offset + extra + area_base[cls]); return true;
        case 3: case 5: case 6: with_disp(0x9a, -1, t->offset + extra + area_base[cls]); return true;
        case 11: with_disp(0x9a, -1, t->offset + extra); return true;
        case 4: with_disp(0x92, obj_unit_bss_index(), t->offset + extra); return true;
        case 14: with_disp(0x92, obj_bss_far_index(t), t->offset + extra); return true;
        // An external gets a displacement only when a member offset was accumulated.
        case 7: case 16:
          if (extra != 0) with_disp(0x92, obj_external_index(t), extra);
          else no_disp(0x96, obj_external_index(t));
          return true;
        case 10: with_disp(0x90, obj_data_segment_index(t), t->offset + extra); return true;
        case 12: case 17: with_disp(0x90, obj_seg16_data_index(t), t->offset + extra); return true;
        case 15: with_disp(0x90, obj_seg16_literal_index(t), t->offset + extra); return true;
        default: debug_internal_error(__LINE__);
      }
    case 5:
    case 6:
    case 10: {
      // Returning false makes the caller drop this fixup; a communal gets a subrecord only in
      // segment classes 7, 16 and 18 to 20.
      if (t->storage_class == 5 && cls != 7 && cls != 16 && (cls < 18 || cls > 20)) return false;
      // Class 6 uses its list index and the others use the external index, except communals in
      // classes 18 to 20, which use the COMDAT variable index. The index must be positive.
      int32_t index = t->storage_class == 6 ? t->list_index : obj_external_index(t);
      if (t->storage_class == 5 && cls >= 18 && cls <= 20) index = obj_comdat_variable_index(t);
      if (index <= 0) debug_internal_error(__LINE__);
      if (extra != 0) with_disp(0x92, index, extra);
      else no_disp(0x96, index);
      return true;
    }
    default:
      debug_internal_error(__LINE__);
  }
}

// FIXUPP32 records of the items for the LEDATA32 whose data start at
// `data_start` in the $$SYMBOLS record buffer; a record is closed before
// its subrecords would pass 1014 bytes.
void write_debug_fixups(const debug_fixup_item* items, int32_t count, int32_t data_start) {
  // Writes straight at the buffer's current end without checking room; symbols_record reserves
  // that room before the LEDATA32.
  uint8_t* record = nullptr;
  uint8_t* p = symbols_buf.current;
  symbol* previous = nullptr;
  auto close = [&]() {
    uint32_t contents = static_cast<uint32_t>(p - (record + 3));
    // The length counts the trailing checksum byte too: 22 bytes of subrecords give 23.
    record[1] = static_cast<uint8_t>(contents + 1);
    record[2] = static_cast<uint8_t>((contents + 1) >> 8);
    put8(p, 0);
    record = nullptr;
  };
  for (int32_t i = 0; i < count; ++i) {
    const debug_fixup_item& item = items[i];
    // An item with no target repeats the previous item's target as a selector fixup (kind 1). A
    // first item without a target is an internal error.
    symbol* target = item.target != nullptr ? item.target : previous;
    uint16_t kind = item.target != nullptr ? item.kind : 1;
    if (target == nullptr || kind > 2) debug_internal_error(__LINE__);
    previous = target;
    static const uint8_t kHigh[3] = {0xe4, 0xc8, 0xec};
    uint32_t at = static_cast<uint32_t>(item.position);
    // Each subrecord is built apart first, so its size is known before deciding whether it still
    // fits in the open record.
    uint8_t subrecord[16];
    uint8_t* q = subrecord;
    // The high bits of the position within the data record go into the low bits of the first locat
    // byte.
    put8(q, kHigh[kind] | (at >> 8));
    put8(q, at & 0xff);
    if (!put_target(q, target, data_start + item.position, kind)) continue;
    if (record != nullptr && p - (record + 3) + (q - subrecord) > 1014) close();
    if (record == nullptr) {
      record = p;
      put8(p, 0x9d);
      // Leaves two bytes for the length, which close fills in.
      p += 2;
    }
    std::memcpy(p, subrecord, static_cast<size_t>(q - subrecord));
    p += q - subrecord;
  }
  if (record != nullptr) close();
  symbols_buf.current = p;
}

// Applies the distances that can be applied; the others stay, in order.
bool resolve_distances() {
  difference_table& t = symbols_differences;
  int32_t kept = -1;
  for (int32_t i = 0; i <= t.last; ++i) {
    const difference_entry& e = t.entries[i];
    int32_t d = distance_of(e.first, e.second);
    if (d == -1) t.entries[++kept] = e;
    else add_to_field(symbols_buf.start + e.position, d, two_byte_distance(e.flags));
  }
  t.last = kept;
  return kept == -1;
}

// Same compaction for offset patches; true once none remain.
bool resolve_offsets() {
  patch_table& t = symbols_patches;
  int32_t kept = -1;
  for (int32_t i = 0; i <= t.last; ++i) {
    const patch_entry& e = t.entries[i];
    if (patch_value(e) == -1) t.entries[++kept] = e;
    else apply_patch(symbols_buf.start, e);
  }
  t.last = kept;
  return kept == -1;
}

}  // namespace

uint8_t* dbuf_create(int32_t chunk, int32_t reserve, dbuf_callback callback, void* argument) {
  // One block holds header, chunk and reserve; a failed allocation reports through ErrSet and
  // yields null.
  size_t bytes = kHeaderBytes + static_cast<size_t>(chunk) + static_cast<size_t>(reserve);
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  if (block == nullptr) {
    ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    return nullptr;
  }
  uint8_t* data = block + kHeaderBytes;
  auto* h = reinterpret_cast<dbuf_header*>(block);
  *h = dbuf_header{chunk, reserve, data, data, callback, argument};
  return data;
}

uint8_t* dbuf_end(uint8_t* buffer) { return header_of(buffer)->end; }

// Bytes still accepted before the next advance reaches a full chunk.
int32_t dbuf_room(uint8_t* buffer) {
  dbuf_header* h = header_of(buffer);
  return h->chunk - static_cast<int32_t>(h->end - h->base);
}

// Bytes left from the end to the end of chunk plus reserve, measured from the data area's start.
int32_t dbuf_space(uint8_t* buffer) {
  dbuf_header* h = header_of(buffer);
  return h->chunk + h->reserve - static_cast<int32_t>(h->end - buffer);
}

// Returns 0 below a chunk, 1 once the chunk is reached, and -1 on a short write. Without a
// callback the bytes just stay and keep piling up.
int32_t dbuf_advance(uint8_t* buffer, int32_t n) {
  dbuf_header* h = header_of(buffer);
  h->end += n;
  if (h->end - h->base < h->chunk) return 0;
  if (h->callback == nullptr) return 1;
  if (!write_piece(h, h->chunk)) return -1;
  move_down(h, buffer, h->base + h->chunk);
  return 1;
}

// Unlike dbuf_advance, this keeps the n bytes just reserved unwritten when pending exceeds the
// chunk. With chunk 100, pending 90 and n 20, it writes 90 and moves the 20 to the start.
int32_t dbuf_reserve(uint8_t* buffer, int32_t n) {
  dbuf_header* h = header_of(buffer);
  h->end += n;
  int32_t pending = static_cast<int32_t>(h->end - h->base);
  if (pending < h->chunk) return 0;
  if (h->callback == nullptr) return 1;
  if (pending > h->chunk) {
    if (!write_piece(h, pending - n)) return -1;
    move_down(h, buffer, h->end - n);
  } else {
    if (!write_piece(h, pending)) return -1;
    h->base = h->end = buffer;
  }
  return 1;
}

// Writes everything pending in chunk-sized pieces and restarts at the data area. It returns 0 when
// nothing was pending.
int32_t dbuf_flush(uint8_t* buffer) {
  dbuf_header* h = header_of(buffer);
  if (h->end == h->base) return 0;
  if (h->callback == nullptr) return 1;
  while (h->base < h->end) {
    int32_t piece = static_cast<int32_t>(h->end - h->base);
    if (piece > h->chunk) piece = h->chunk;
    if (!write_piece(h, piece)) return -1;
    h->base += piece;
  }
  h->base = h->end = buffer;
  return 1;
}

void dbuf_free(uint8_t* buffer) {
  if (buffer != nullptr) std::free(buffer - kHeaderBytes);
}

// Copies at most the remaining space at a time; each advance flushes a full chunk, which reopens
// space for the next piece.
void dbuf_put(uint8_t* buffer, const uint8_t* bytes, int32_t count) {
  while (count > 0) {
    int32_t piece = dbuf_space(buffer);
    if (piece > count) piece = count;
    std::memcpy(dbuf_end(buffer), bytes, static_cast<size_t>(piece));
    dbuf_advance(buffer, piece);
    bytes += piece;
    count -= piece;
  }
}

void symbols_make_room(int32_t bytes) {
  if (symbols_buf.start == nullptr) debug_internal_error(__LINE__);
  // The 9 spare bytes sit on top of the caller's request.
  if (symbols_buf.current + bytes + 9 <= symbols_buf.limit) return;
  // Both tables are compacted before the test, so every field that can be filled is filled before
  // any bytes leave memory.
  bool distances_done = resolve_distances();
  bool offsets_done = resolve_offsets();
  if (distances_done && offsets_done) {
    // Only with nothing queued may the bytes leave memory, since queued fields point into them by
    // offset.
    spill_write(symbols_buf.start, static_cast<size_t>(symbols_buf.current - symbols_buf.start));
    symbols_buf.current = symbols_buf.start;
    if (symbols_buf.current + bytes + 9 <= symbols_buf.limit) return;
  }
  // Fields still waiting keep the buffer in memory: it grows.
  size_t used = static_cast<size_t>(symbols_buf.current - symbols_buf.start);
  size_t soft = static_cast<size_t>(symbols_buf.limit - symbols_buf.start);
  while (used + static_cast<size_t>(bytes) + 9 > soft) soft += kSpillBlock;
  size_t wanted = soft + 1 + kRecordSlack;
  if (wanted > symbols_buf.allocated) {
    auto* grown = static_cast<uint8_t*>(std::realloc(symbols_buf.start, wanted));
    if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    // New bytes are zeroed, and the stored offsets survive realloc moving the block.
    std::memset(grown + symbols_buf.allocated, 0, wanted - symbols_buf.allocated);
    symbols_buf.start = grown;
    symbols_buf.allocated = wanted;
  }
  symbols_buf.current = symbols_buf.start + used;
  symbols_buf.limit = symbols_buf.start + soft;
}

int32_t types_flush(void*, const uint8_t* data, int32_t length) {
  // Segment indexes of 128 or more take two bytes as an OMF index.
  int32_t index_bytes = symbols_segment + 1 >= 128 ? 2 : 1;
  symbols_make_room(length + 6 + index_bytes);
  uint8_t* p = symbols_buf.current;
  put8(p, 0xa1);
  // The length covers index, 4-byte offset, data and checksum: 100 data bytes with a 1-byte index
  // give 106.
  put16(p, static_cast<uint32_t>(length + 5 + index_bytes));
  omf_put_index(&p, static_cast<uint32_t>(symbols_segment + 1));
  // The record's offset is the running total of type bytes already emitted.
  put32(p, static_cast<uint32_t>(obj_types_size));
  std::memcpy(p, data, static_cast<size_t>(length));
  p += length;
  put8(p, 0);
  symbols_buf.current = p;
  obj_types_size += length;
  return length;
}

void symbols_record(const uint8_t* data, int32_t length, const debug_fixup_item* fixups, int32_t fixup_count,
                    const debug_distance_item* distances, int32_t distance_count) {
  int32_t index_bytes = symbols_segment >= 128 ? 2 : 1;
  // The LEDATA32 and its FIXUPP32 get their room together, so nothing is
  // written out between them.
  int32_t fixup_bytes = fixup_count > 0 ? fixup_count * 11 + 10 + (fixup_count / 60 + 1) * 4 : 0;
  symbols_make_room(length + 6 + index_bytes + fixup_bytes);
  uint8_t* p = symbols_buf.current;
  put8(p, 0xa1);
  put16(p, static_cast<uint32_t>(length + 5 + index_bytes));
  omf_put_index(&p, static_cast<uint32_t>(symbols_segment));
  put32(p, static_cast<uint32_t>(obj_symbols_size));
  // Buffer offset of the first data byte; item positions are added to it to reach their fields.
  int32_t data_start = static_cast<int32_t>(p - symbols_buf.start);
  std::memcpy(p, data, static_cast<size_t>(length));
  p += length;
  put8(p, 0);
  symbols_buf.current = p;
  obj_symbols_size += length;
  for (int32_t i = 0; i < distance_count; ++i) {
    const debug_distance_item& item = distances[i];
    // Each distance field must lie wholly inside this record's data.
    if (item.position < 0 || item.position + (two_byte_distance(item.flags) ? 2 : 4) > length)
      debug_internal_error(__LINE__);
    int32_t d = distance_of(item.start, item.end);
    if (d != -1) add_to_field(symbols_buf.start + data_start + item.position, d, two_byte_distance(item.flags));
    else add_symbols_difference(data_start + item.position, item.start, item.end, static_cast<uint8_t>(item.flags));
  }
  for (int32_t i = 0; i < fixup_count; ++i)
    if (fixups[i].position < 0 || fixups[i].position >= length) debug_internal_error(__LINE__);
  if (fixup_count > 0) write_debug_fixups(fixups, fixup_count, data_start);
}

int32_t symbols_flush(void*, const uint8_t* data, int32_t length) {
  // Items of this piece go with it; those behind it move down with the bytes.
  std::vector<debug_fixup_item> fixups;
  std::vector<debug_distance_item> distances;
  std::vector<debug_fixup_item> later_fixups;
  std::vector<debug_distance_item> later_distances;
  // Items are copied, so rebasing the later ones leaves the queue untouched until it is replaced.
  // With length 1000, an item at 1200 stays queued at 200.
  for (debug_fixup_item item : debug_fixups) {
    if (item.position < length) {
      fixups.push_back(item);
    } else {
      item.position -= length;
      later_fixups.push_back(item);
    }
  }
  for (debug_distance_item item : debug_distances) {
    if (item.position < length) {
      distances.push_back(item);
    } else {
      item.position -= length;
      later_distances.push_back(item);
    }
  }
  symbols_record(data, length, fixups.data(), static_cast<int32_t>(fixups.size()), distances.data(),
                 static_cast<int32_t>(distances.size()));
  // The queues now hold only items behind this piece, rebased to the next one.
  debug_fixups = std::move(later_fixups);
  debug_distances = std::move(later_distances);
  return length;
}

// Drops queued items only; buffers and tables are left as they are.
void debug_buffers_reset() {
  debug_fixups.clear();
  debug_distances.clear();
}
