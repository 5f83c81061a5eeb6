// The type pass of the debug writer: type slots filled from the debug
// opcodes, type indexes (primitive ones fixed below 512, composed ones from
// 512 in record order), and the $$TYPES records written at the end of the
// pass.
#include <cstring>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_classes.h"
#include "driver/il_nodes.h"
#include "driver/symbol_stream.h"
#include "omf/debug_state.h"
#include "omf/object_state.h"
#include "omf/omf.h"

// Indexed by slot; slot 0 is never used, since slot_of gives 0 for "no type" and type_index
// rejects it. Slots 1..numbered_made hold numbered types in first-use order, and anonymous slots
// start at type_count + 1.
std::vector<debug_type_slot> type_slots;
uint8_t debug_language = 0;
// Set by end_types once the first pass end of a unit has written $$TYPES; dbg_output_option treats
// any option change after that as an internal error.
bool types_written = false;

namespace {

std::vector<int32_t> number_slots;   // type number -> slot; empty until kind 12
// The largest valid type number; slot_of and slot_for reject numbers outside 1..type_count.
int32_t type_count = 0;              // c
int32_t numbered_made = 0;           // numbered slots given so far
int32_t anonymous_next = 0;          // next anonymous slot
// The slot whose member chain the member opcodes extend; 0 means no owner is open, and chain then
// raises message 6.
int32_t current_owner = 0;
// Members counted for the open owner; stored in its count when opcode 60 closes it or write_types
// runs.
uint32_t member_counter = 0;
// An 'o' slot waiting for its layout slot: the next opcode 100 becomes its referenced slot instead
// of joining the member chain.
int32_t pending_member = 0;
// Composed type indexes start at 512 and rise in record order; lower indexes are the fixed
// primitive ones.
uint16_t next_index = 512;

// The reader's block of a debug record: 32 bytes of words (its name length
// at byte 30), then the name.
struct node_block {
  uint8_t words[32];
  const char* name;
};

int32_t block_word(const node_block* b, int i) {
  // memcpy reads the word whatever the alignment of the block's bytes.
  int32_t v;
  std::memcpy(&v, b->words + 4 * i, 4);
  return v;
}

// A node without a side block reads as 0 in every word.
int32_t side_word(const il_node* n, int i) { return n->side != nullptr ? static_cast<int32_t>(n->side->word[i]) : 0; }

bool has_text_payload(const il_node* n) {
  return n->rec_class == il_class::text || n->rec_class == il_class::short_text ||
         n->rec_class == il_class::text_with_words || n->rec_class == il_class::header_text;
}

// A type-description record of the node (D0-D5 and its name).
struct description {
  int32_t d[6];
  std::string name;
};

// Reads D0-D5 as six little words of the reader's block and copies the name, whose length sits at
// byte 30.
description describe(const il_node* n) {
  if ((n->rec_class != il_class::debug_type_block && n->rec_class != il_class::debug_block) || n->aux == 0)
    debug_internal_error(__LINE__);
  const auto* b = reinterpret_cast<const node_block*>(n->aux);
  description out{};
  for (int i = 0; i < 6; ++i) out.d[i] = block_word(b, i);
  // A class-42 record has room for only the low 16 bits of D5 (an
  // enumeration's upper bound): it is the value from D4 (the lower bound)
  // up that has those bits, exact for every span below 65,536.
  if (n->rec_class == il_class::debug_type_block)
    out.d[5] = static_cast<int32_t>(static_cast<uint32_t>(out.d[4]) +
                                    static_cast<uint16_t>(static_cast<uint32_t>(out.d[5]) - static_cast<uint32_t>(out.d[4])));
  uint16_t length;
  std::memcpy(&length, b->words + 30, 2);
  // A name longer than 255 bytes, or a length with no name pointer, is an internal error.
  if (length > 255 || (length > 0 && b->name == nullptr)) debug_internal_error(__LINE__);
  if (length > 0) out.name.assign(b->name, length);
  return out;
}

debug_type_slot& at(int32_t slot) { return type_slots[static_cast<size_t>(slot)]; }

// Gives the next slot after all numbered ones. Growing resizes type_slots, so any reference into
// type_slots taken before this call must not be used after it.
int32_t new_anonymous() {
  int32_t slot = anonymous_next++;
  if (static_cast<size_t>(slot) >= type_slots.size()) {
    // Rounds the size up to a multiple of 512 with some spare: slot 600 gives (600 + 1 + 516) &
    // ~511 = 1024 slots.
    size_t capacity = (static_cast<size_t>(slot) + 1 + 516) & ~size_t{511};
    type_slots.resize(capacity);
  }
  return slot;
}

// number_slots is filled only by dbg_begin_types for a kind-12 record; every lookup by type number
// needs it first.
void require_table() {
  if (number_slots.empty()) debug_internal_error(__LINE__);
}

// The owner's next field heads its member chain and its previous field tracks the tail, starting
// at the owner itself so that the first chain call writes owner.next.
void open_owner(int32_t slot) {
  current_owner = slot;
  at(slot).next = 0;
  at(slot).previous = slot;
  member_counter = 0;
}

// Appends at the tail. With owner 5, chaining 20 then 21 gives 5.next = 20, 20.next = 21, and
// 5.previous = 21.
void chain(int32_t slot) {
  if (current_owner == 0) debug_internal_error(__LINE__);
  debug_type_slot& owner = at(current_owner);
  at(slot).previous = owner.previous;
  at(slot).next = 0;
  at(owner.previous).next = slot;
  owner.previous = slot;
}

// Only slots with the record flag and without the primitive flag get an index and a record of
// their own; primitive ones get their fixed index from type_index.
bool is_record(const debug_type_slot& s) { return (s.flags & kSlotRecord) != 0 && (s.flags & kSlotPrimitive) == 0; }

// ---- records --------------------------------------------------------------

using bytes = std::vector<uint8_t>;

void put8(bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
// Little-endian: the low byte goes first.
void put16(bytes& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
// A type index field: one leaf byte, then the 16-bit index.
void put_ti(bytes& b, uint32_t index) {
  put8(b, 0x83);
  put16(b, index);
}
// NM: a one-byte length; longer names are cut with a warning.
void put_nm(bytes& b, const std::string& name) {
  size_t length = name.size();
  if (length > 255) {
    ErrSet(KQDEBUG, 28, SEV_WARNING, __LINE__, 0);
    length = 255;
  }
  put8(b, 0x82);
  put8(b, static_cast<uint32_t>(length));
  b.insert(b.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
}
// VN: an index-form length, at most 32,767.
void put_vn(bytes& b, const std::string& name) {
  size_t length = name.size() > 32767 ? 32767 : name.size();
  uint8_t room[2];
  uint8_t* p = room;
  omf_put_index(&p, static_cast<uint32_t>(length));
  b.insert(b.end(), room, p);
  b.insert(b.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
}
void put_numeric(bytes& b, uint32_t v) {
  // Five bytes of room for whatever put_numeric_leaf writes.
  uint8_t room[5];
  uint8_t* p = room;
  put_numeric_leaf(&p, v);
  b.insert(b.end(), room, p);
}

// Exists only while write_types writes its records; emit_record writes into it.
uint8_t* types_buffer = nullptr;

// Fills the two placeholder bytes from start. A record of leaf, one byte and a 16-bit field is 6
// bytes long and gets length 4.
void emit_record(bytes& b) {
  // The length counts the bytes after it.
  uint32_t length = static_cast<uint32_t>(b.size() - 2);
  b[0] = static_cast<uint8_t>(length);
  b[1] = static_cast<uint8_t>(length >> 8);
  dbuf_put(types_buffer, b.data(), static_cast<int32_t>(b.size()));
}

// Two zero bytes hold the place of the length until emit_record fills them in.
bytes start(uint8_t leaf) { return bytes{0, 0, leaf}; }

// A member's index in a type list.
uint16_t member_index(int32_t slot) {
  const debug_type_slot& s = at(slot);
  return (s.flags & kSlotRecord) != 0 && (s.flags & kSlotPrimitive) == 0 ? type_index(slot) : type_index(s.referenced);
}

// Attribute word of the qualified type reached from a slot: the first slot
// along its referenced slots that is not a typedef, when that is a 'u' (0
// otherwise). A member's layout slot ('d') ends the walk.
uint32_t qualifier_bits(int32_t slot) {
  int32_t s = at(slot).referenced;
  // The guard ends the walk after 1000 steps, so a cycle of typedefs cannot loop forever.
  for (int guard = 0; s != 0 && guard < 1000 && at(s).kind == 'G'; ++guard) s = at(s).referenced;
  return s != 0 && at(s).kind == 'u' ? at(s).attributes : 0;
}

uint32_t bit(uint32_t word, int n) { return (word >> n) & 1; }

std::string symbol_text(symbol* sym) {
  if (sym == nullptr) return {};
  if (symbol_is_numbered(sym)) return label_name(sym);
  return symbol_name(sym);
}

// Writes one $$TYPES record by the slot's kind. It must run after the assigning walk, because
// type_index raises message 6 on a slot whose index is still 0.
void write_slot(int32_t slot) {
  const debug_type_slot& s = at(slot);
  bytes b;
  switch (s.kind) {
    case '7': {
      b = start(0x78);
      put8(b, 0);
      // The size in bytes is computed in 64 bits: bounds 0..9 with 4-byte elements give 40.
      int64_t total = (static_cast<int64_t>(s.upper) - s.lower + 1) * s.size;
      put32(b, static_cast<uint32_t>(total));
      put_ti(b, 0);
      put_ti(b, type_index(s.referenced));
      put_nm(b, s.name);
      break;
    }
    case '8':
    case 'n':
      // 'n' always uses the first form, and '8' uses it only when the language is 2; otherwise two
      // list indexes follow, list and list + 1, matching the two lists that list_count gives a '8'
      // and walk_records reserves. A slot without members has list 0, so both are 0.
      if (s.kind == 'n' || debug_language == 2) {
        b = start(0x40);
        put8(b, 0);
        put32(b, static_cast<uint32_t>(s.size));
        put16(b, s.count);
        put16(b, static_cast<uint32_t>(s.list));
        put_vn(b, s.name);
      } else {
        b = start(0x79);
        put8(b, 0);
        put32(b, static_cast<uint32_t>(s.size));
        put16(b, s.count);
        put_ti(b, static_cast<uint32_t>(s.list));
        put_ti(b, static_cast<uint32_t>(s.list == 0 ? 0 : s.list + 1));
        put_nm(b, s.name);
      }
      break;
    case '9':
      b = start(0x7a);
      put8(b, bit(s.attributes, 0) != 0 ? 2 : 1);
      put_ti(b, type_index(s.referenced));
      break;
    case 'E': {
      b = start(0x7b);
      put8(b, 0);
      // Indexed by the size, which the check below limits to 1, 2 or 4; the signed table is used
      // when the lower bound is negative.
      static const uint16_t kSigned[5] = {0, 0x80, 0x81, 0, 0x82};
      static const uint16_t kUnsigned[5] = {0, 0x84, 0x85, 0, 0x86};
      if (s.size != 1 && s.size != 2 && s.size != 4) debug_internal_error(__LINE__);
      put_ti(b, s.lower < 0 ? kSigned[s.size] : kUnsigned[s.size]);
      put_ti(b, static_cast<uint32_t>(s.list));
      put8(b, 0x8a);
      put32(b, static_cast<uint32_t>(s.lower));
      put8(b, 0x8a);
      put32(b, static_cast<uint32_t>(s.upper));
      put_nm(b, s.name);
      break;
    }
    case 'G':
      b = start(0x5d);
      put8(b, 0);
      put_ti(b, type_index(s.referenced));
      put_nm(b, s.name);
      break;
    case 'H':
      b = start(0x54);
      put8(b, 5);
      put16(b, s.count);
      put16(b, s.count);
      put_ti(b, type_index(s.referenced));
      put_ti(b, 0);  // no parameter list record is written
      break;
    case 'd':
      b = start(0x5c);
      // The count is split into its high byte, then a leaf byte, then its low byte.
      put8(b, s.referenced != 0 && at(s.referenced).primitive == 5 ? 10 : 8);
      put8(b, (s.count >> 8) & 0xff);
      put8(b, 0x88);
      put8(b, s.count & 0xff);
      break;
    case 'm':
      b = start(0x41);
      put8(b, bit(s.attributes, 20));
      put8(b, s.access & 0xff);
      put16(b, type_index(s.referenced));
      put8(b, 0x86);
      put32(b, static_cast<uint32_t>(s.list));
      break;
    case 'o': {
      b = start(0x46);
      uint32_t q = qualifier_bits(slot);
      uint32_t flags = bit(s.attributes, 12) << 5 | bit(q, 28) << 4 | bit(q, 29) << 3 | bit(s.attributes, 15) << 2 |
                       bit(s.attributes, 16) << 1 | bit(s.attributes, 17);
      put8(b, flags);
      put8(b, s.access & 0xff);
      // The layout slot is attached by the opcode 100 that follows an opcode 111; its list
      // supplies the offset written below.
      if (s.referenced == 0) debug_internal_error(__LINE__);
      put16(b, member_index(s.referenced));
      put8(b, 0x86);
      put32(b, static_cast<uint32_t>(at(s.referenced).list));
      // The name is the slot's own when bit 16 is set, or when bit 17 is set with no designated
      // symbol; with bit 17 and a symbol it is that symbol's text; with neither bit it is empty.
      symbol* designated = s.count != 0 ? stream_symbol(s.count) : nullptr;
      if (bit(s.attributes, 16) != 0 || (bit(s.attributes, 17) != 0 && designated == nullptr)) put_vn(b, s.name);
      else if (bit(s.attributes, 17) != 0) put_vn(b, symbol_text(designated));
      else put_vn(b, std::string());
      put_vn(b, at(s.referenced).name);
      break;
    }
    case 'p': {
      b = start(0x45);
      uint32_t q = qualifier_bits(slot);
      uint32_t flags = bit(s.attributes, 20) << 4 | bit(q, 28) << 3 | bit(q, 29) << 2 | bit(s.attributes, 14) << 1 |
                       bit(s.attributes, 17);
      put8(b, flags);
      put8(b, s.access & 0xff);
      put8(b, static_cast<uint32_t>(s.size) & 0xff);
      put16(b, type_index(s.referenced));
      // The numeric leaf is present only when bit 20 is set.
      if (bit(s.attributes, 20) != 0) put_numeric(b, static_cast<uint32_t>(s.list));
      put_vn(b, s.name);
      break;
    }
    case 'q':
      b = start(0x43);
      put8(b, 0);
      put8(b, s.access & 0xff);
      put16(b, static_cast<uint32_t>(s.list));
      // The size field holds the owner slot recorded at opcode 113; its assigned index is written,
      // or 0 when there was no owner.
      put16(b, s.size != 0 ? at(s.size).index : 0);
      break;
    case 'r':
      b = start(0x42);
      put8(b, bit(s.attributes, 18));
      put16(b, type_index(s.referenced));
      put_vn(b, s.name);
      break;
    case 's':
      b = start(0x49);
      put8(b, bit(s.attributes, 28) << 3 | bit(s.attributes, 29) << 2 | bit(s.attributes, 9) << 1 |
                  bit(s.attributes, 10));
      put16(b, type_index(s.referenced));
      // For 's' the lower and upper fields hold slots, not bounds.
      put16(b, type_index(s.lower));
      put16(b, type_index(s.upper));
      break;
    case 't':
      b = start(0x48);
      put8(b, 0);
      put16(b, type_index(s.referenced));
      break;
    default:
      debug_internal_error(__LINE__);
  }
  emit_record(b);
}

// Kind 1 lists member indexes, kind 2 lists names with offsets (an 'o' member takes those of its
// layout slot), and any other kind lists the 'e' and 'w' members with their values, turning each
// 'e' into 'w'.
void write_list(int32_t owner, uint8_t list_kind) {
  bytes b = start(0x7f);
  put8(b, list_kind);
  for (int32_t m = at(owner).next, guard = 0; m != 0; m = at(m).next) {
    // The guard stops a cyclic chain after as many steps as there are slots.
    if (++guard > static_cast<int32_t>(type_slots.size())) debug_internal_error(__LINE__);
    debug_type_slot& s = at(m);
    switch (list_kind) {
      case 1:
        put_ti(b, member_index(m));
        break;
      case 2: {
        const debug_type_slot& named = s.kind == 'o' && s.referenced != 0 ? at(s.referenced) : s;
        put_nm(b, named.name);
        put8(b, 0x86);
        put32(b, static_cast<uint32_t>(named.list));
        break;
      }
      default:
        if (s.kind != 'e' && s.kind != 'w') continue;
        put_nm(b, s.name);
        put8(b, 0x8a);
        put32(b, static_cast<uint32_t>(s.list));
        s.kind = 'w';
        break;
    }
  }
  emit_record(b);
}

// The number of list indexes reserved after the owner, which must match the lists that the writing
// walk writes: two for '8' (one when the language is 2), one for 'E' and 'n', none otherwise or
// when there are no members.
int32_t list_count(const debug_type_slot& s) {
  if (s.next == 0) return 0;
  if (s.kind == '8') return debug_language == 2 ? 1 : 2;
  if (s.kind == 'E' || s.kind == 'n') return 1;
  return 0;
}

// One walk in record order: assigns indexes, or writes the records.
void walk_records(bool assign) {
  // Both walks visit the same slots in the same order, so the indexes assigned in the first walk
  // are the order of the records written in the second.
  auto take = [&](int32_t slot) {
    if (assign) {
      if (next_index == 0xffff) debug_internal_error(__LINE__);
      at(slot).index = next_index++;
    } else {
      write_slot(slot);
    }
  };
  // Members must be anonymous slots; a numbered slot inside a chain is an internal error.
  int32_t first_anonymous = type_count + 1;
  for (int32_t slot = 1; slot <= numbered_made; ++slot) {
    debug_type_slot& s = at(slot);
    if (!is_record(s)) continue;
    take(slot);
    int32_t lists = list_count(s);
    if (lists > 0) {
      if (assign) {
        // The lists take the indexes right after their owner: a C structure at 512 with two lists
        // gets list = 513, and its first member gets 515.
        s.list = next_index;
        next_index = static_cast<uint16_t>(next_index + lists);
      } else if (s.kind == 'E') {
        write_list(slot, 3);
      } else {
        write_list(slot, 1);
        if (lists == 2) write_list(slot, 2);
      }
    }
    // Members of 'E' and 'H' slots are given neither indexes nor records.
    if (s.kind == 'E' || s.kind == 'H') continue;
    for (int32_t m = s.next, guard = 0; m != 0; m = at(m).next) {
      if (++guard > static_cast<int32_t>(type_slots.size()) || m < first_anonymous) debug_internal_error(__LINE__);
      if (!is_record(at(m))) continue;
      take(m);
      // An 'o' member's layout slot follows it directly when that slot is a record, which opcode
      // 100 makes it when attribute bit 25 is set.
      if (at(m).kind == 'o' && at(m).referenced != 0 && is_record(at(at(m).referenced))) take(at(m).referenced);
    }
  }
}

}  // namespace

int32_t slot_of(int32_t number) {
  require_table();
  // Type number 0 means no type, and no slot is made for it.
  if (number == 0) return 0;
  if (number < 1 || number > type_count) debug_internal_error(__LINE__);
  return number_slots[static_cast<size_t>(number)];
}

// Numbered types get slots 1, 2, ... in order of first use: numbers 7 then 3 take slots 1 and 2.
// Number 0 always gets a fresh anonymous slot.
int32_t slot_for(int32_t number) {
  require_table();
  if (number == 0) return new_anonymous();
  if (number < 1 || number > type_count) debug_internal_error(__LINE__);
  int32_t& slot = number_slots[static_cast<size_t>(number)];
  if (slot == 0) slot = ++numbered_made;
  return slot;
}

// Primitive slots compute a fixed index from their primitive code and size; a non-primitive 'u'
// borrows the assigned index of its target; any other slot uses its assigned index. An index of 0
// is an internal error.
uint16_t type_index(int32_t slot) {
  if (slot <= 0 || static_cast<size_t>(slot) >= type_slots.size()) debug_internal_error(__LINE__);
  const debug_type_slot& s = at(slot);
  uint16_t index = s.index;
  if ((s.flags & kSlotPrimitive) != 0) {
    // A qualified primitive, a qualified pointer among them, has the index
    // of the type it qualifies.
    if (s.kind == 'u') return type_index(s.referenced);
    // Only sizes 1, 2 and 4 are valid; any other raises message 6.
    auto by_size = [&](int32_t size, uint16_t one, uint16_t two, uint16_t four) -> uint16_t {
      if (size == 1) return one;
      if (size == 2) return two;
      if (size == 4) return four;
      debug_internal_error(__LINE__);
    };
    switch (s.primitive) {
      // These codes keep the slot's own index, which the check at the end requires to be nonzero.
      case 1: case 7: case 8: case 9: case 13: case 14: case 15: case 21: case 24: case 37: case 91:
        break;
      case 5: index = by_size(s.size, 0x80, 0x81, 0x82); break;
      case 6: index = by_size(s.size, 0x84, 0x85, 0x86); break;
      case 11:
        if (s.size == 4) index = 0x88;
        else if (s.size == 8) index = 0x89;
        else if (s.size == 10 || s.size == 16) index = 0x8a;
        else debug_internal_error(__LINE__);
        break;
      case 16: index = 0x97; break;
      // A pointer marked primitive takes its index from the primitive code and size of its target.
      case 4: {
        if (s.referenced == 0) debug_internal_error(__LINE__);
        const debug_type_slot& t = at(s.referenced);
        if (t.primitive == 5) index = by_size(t.size, 0xa0, 0xa1, 0xa2);
        else if (t.primitive == 6) index = by_size(t.size, 0xa4, 0xa5, 0xa6);
        else if (t.primitive == 11 && t.size == 4) index = 0xa8;
        else if (t.primitive == 11 && t.size == 8) index = 0xa9;
        else if (t.primitive == 11 && (t.size == 10 || t.size == 16)) index = 0xaa;
        else if (t.primitive == 16) index = 0xb7;
        else debug_internal_error(__LINE__);
        break;
      }
      default:
        debug_internal_error(__LINE__);
    }
  } else if (s.kind == 'u') {
    if (s.referenced == 0) debug_internal_error(__LINE__);
    index = at(s.referenced).index;
  }
  if (index == 0) debug_internal_error(__LINE__);
  return index;
}

void dbg_begin_types(il_node* record) {
  if (!debug_output || record == nullptr) return;
  // Only a kind-12 record sets up the tables; kinds 11 and 13 change nothing, and any other kind
  // is an internal error.
  switch (record->value) {
    case 11:
    case 13:
      return;
    case 12:
      break;
    default:
      debug_internal_error(__LINE__);
  }
  int32_t count = side_word(record, 3);
  if (count < 0 || count >= il_table_limit) debug_internal_error(__LINE__);
  // With a count of 40, numbered slots may take 1..40 and anonymous slots start at 41.
  type_count = count;
  type_slots.assign(static_cast<size_t>(count) + 1, debug_type_slot{});
  number_slots.assign(static_cast<size_t>(count) + 1, 0);
  numbered_made = 0;
  anonymous_next = count + 1;
  current_owner = 0;
  member_counter = 0;
  pending_member = 0;
  next_index = 512;
}

// The node's name (length V0, text V3), copied; message 6 when the length
// does not match what the node carries.
std::string node_name(const il_node* n) {
  int32_t length = n->size;
  if (length == 0) return {};
  // Text is read only from node classes that carry it, with a length of 1..32767 and a payload
  // present.
  if (!has_text_payload(n) || length < 0 || length > 32767 || n->aux == 0) debug_internal_error(__LINE__);
  return std::string(reinterpret_cast<const char*>(n->aux), static_cast<size_t>(length));
}

int type_pass(il_node* n) {
  int op = n->opcode;
  // The language byte is taken before require_table, so this opcode works before the tables exist.
  if (op == 118) {
    debug_language = static_cast<uint8_t>(n->value);
    return 0;
  }
  require_table();
  int32_t v1 = n->value, v2 = n->offset;
  int32_t v3 = static_cast<int32_t>(n->aux);
  // The reference is taken after slot_for, so a new anonymous slot for number 0, which may grow
  // type_slots, cannot leave it dangling.
  auto named = [&](int32_t number, char kind) -> debug_type_slot& {
    int32_t slot = slot_for(number);
    at(slot).kind = kind;
    return at(slot);
  };
  switch (op) {
    case 55: {
      int32_t element = slot_of(v2);
      debug_type_slot& s = named(v1, '7');
      s.referenced = element;
      s.size = side_word(n, 3);
      s.lower = side_word(n, 0);
      s.upper = v3;
      s.flags |= kSlotRecord;
      break;
    }
    // These opcodes open an owner, so the member opcodes that follow chain onto this slot.
    case 56: case 69: case 70: case 110: {
      description d = describe(n);
      int32_t slot = slot_for(d.d[0]);
      debug_type_slot& s = at(slot);
      s.kind = op == 69 ? 'E' : op == 110 ? 'n' : '8';
      s.size = d.d[1];
      s.name = d.name;
      s.flags |= kSlotRecord;
      if (op == 69) {
        s.lower = d.d[4];
        s.upper = d.d[5];
      }
      open_owner(slot);
      break;
    }
    case 57: {
      int32_t target = slot_of(v2);
      debug_type_slot& s = named(v1, '9');
      s.referenced = target;
      s.attributes = static_cast<uint32_t>(side_word(n, 3));
      s.primitive = 4;
      s.size = 4;
      s.flags |= kSlotPointer | kSlotRecord;
      // A pointer gets the primitive flag when attribute bit 0 is clear and its target is a
      // primitive that is not a pointer, so type_index gives it a fixed index instead of a record.
      if ((s.attributes & 1) == 0 && target != 0 && (at(target).flags & kSlotPrimitive) != 0 &&
          (at(target).flags & kSlotPointer) == 0)
        s.flags |= kSlotPrimitive;
      break;
    }
    case 58: {
      debug_type_slot& s = named(v1, ':');
      s.primitive = static_cast<uint16_t>(v2);
      s.size = v3;
      s.flags |= kSlotPrimitive | kSlotRecord;
      break;
    }
    case 60:
      // Closes the owner: its member count is stored and chaining stops until the next owner
      // opens.
      if (current_owner != 0) at(current_owner).count = member_counter;
      current_owner = 0;
      member_counter = 0;
      break;
    case 71: {
      description d = describe(n);
      int32_t target = slot_of(d.d[1]);
      int32_t slot = slot_for(d.d[0]);
      debug_type_slot& s = at(slot);
      s.kind = 'G';
      s.referenced = target;
      s.name = d.name;
      s.flags |= kSlotRecord;
      break;
    }
    case 72: {
      int32_t result = slot_of(v2);
      int32_t owner = slot_of(n->size);
      int32_t slot = slot_for(v1);
      debug_type_slot& s = at(slot);
      s.kind = 'H';
      s.referenced = result;
      s.count = static_cast<uint32_t>(side_word(n, 3));
      // The class's slot is kept in access; symbol_68 reads it for the class type of a procedure.
      s.access = static_cast<uint32_t>(owner);
      s.flags |= kSlotRecord;
      open_owner(slot);
      break;
    }
    case 100: {
      std::string name = node_name(n);
      int32_t referenced = slot_of(v1);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'd';
      s.referenced = referenced;
      s.attributes = static_cast<uint32_t>(v2);
      s.count = static_cast<uint32_t>(side_word(n, 1));
      s.list = side_word(n, 3);
      s.name = std::move(name);
      if (bit(s.attributes, 25) != 0) s.flags |= kSlotRecord;
      // The layout slot attaches to the preceding 'o' and is neither chained nor counted.
      if (pending_member != 0) {
        at(pending_member).referenced = slot;
        pending_member = 0;
      } else {
        chain(slot);
        ++member_counter;
      }
      break;
    }
    case 101:
    case 104: {
      std::string name = node_name(n);
      int32_t referenced = op == 104 ? slot_of(v2) : 0;
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = op == 101 ? 'e' : 'h';
      s.referenced = referenced;
      if (op == 101) s.list = side_word(n, 3);
      s.name = std::move(name);
      // Enumerators and 'h' members join the chain but are not counted in member_counter.
      chain(slot);
      break;
    }
    case 109: {
      int32_t referenced = slot_of(v1);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'm';
      s.referenced = referenced;
      s.access = static_cast<uint32_t>(v2);
      s.attributes = static_cast<uint32_t>(side_word(n, 3));
      s.list = v3;
      s.flags |= kSlotRecord;
      chain(slot);
      ++member_counter;
      break;
    }
    case 111: {
      std::string name = node_name(n);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'o';
      s.access = static_cast<uint32_t>(v1);
      s.attributes = static_cast<uint32_t>(v2);
      s.count = static_cast<uint32_t>(side_word(n, 3));
      s.name = std::move(name);
      s.flags |= kSlotRecord;
      chain(slot);
      ++member_counter;
      pending_member = slot;
      break;
    }
    case 112: {
      description d = describe(n);
      int32_t referenced = slot_of(d.d[0]);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'p';
      s.referenced = referenced;
      s.access = static_cast<uint32_t>(d.d[1]);
      s.attributes = static_cast<uint32_t>(d.d[2]);
      s.size = d.d[3];
      s.list = d.d[4];
      s.name = d.name;
      s.flags |= kSlotRecord;
      chain(slot);
      ++member_counter;
      break;
    }
    case 113: {
      int32_t referenced = slot_of(v1);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'q';
      s.referenced = referenced;
      s.access = static_cast<uint32_t>(v2);
      // The current owner's slot is kept in size for write_slot.
      s.size = current_owner;
      s.flags |= kSlotRecord;
      chain(slot);
      ++member_counter;
      break;
    }
    case 114: {
      std::string name = node_name(n);
      int32_t referenced = slot_of(v1);
      int32_t slot = new_anonymous();
      debug_type_slot& s = at(slot);
      s.kind = 'r';
      s.referenced = referenced;
      s.attributes = static_cast<uint32_t>(v2);
      s.name = std::move(name);
      s.flags |= kSlotRecord;
      chain(slot);
      ++member_counter;
      break;
    }
    case 115: {
      int32_t referenced = slot_of(v2), lower = slot_of(side_word(n, 3)), upper = slot_of(v3);
      debug_type_slot& s = named(v1, 's');
      s.referenced = referenced;
      s.lower = lower;
      s.upper = upper;
      s.attributes = static_cast<uint32_t>(side_word(n, 0));
      s.primitive = 4;
      s.size = 4;
      s.flags |= kSlotRecord;
      break;
    }
    case 116: {
      int32_t referenced = slot_of(v2);
      debug_type_slot& s = named(v1, 't');
      s.referenced = referenced;
      s.primitive = 4;
      s.size = 4;
      s.flags |= kSlotRecord;
      break;
    }
    case 117: {
      int32_t referenced = slot_of(v2);
      debug_type_slot& s = named(v1, 'u');
      s.referenced = referenced;
      s.attributes = static_cast<uint32_t>(side_word(n, 3));
      // A qualifier over a primitive copies its primitive code, size and pointer flag, so
      // type_index resolves it to the index of the type it qualifies.
      if (referenced != 0 && (at(referenced).flags & kSlotPrimitive) != 0) {
        const debug_type_slot& r = at(referenced);
        s.flags |= kSlotPrimitive | (r.flags & kSlotPointer);
        s.primitive = r.primitive;
        s.size = r.size;
      }
      break;
    }
    default:
      debug_internal_error(__LINE__);
  }
  return 0;
}

void write_types() {
  require_table();
  // An owner still open when the pass ends gets its member count here.
  if (current_owner != 0) at(current_owner).count = member_counter;
  walk_records(true);
  // A 'q' slot stands for its structure, enumeration or typedef from now on.
  for (int32_t slot = type_count + 1; slot < anonymous_next; ++slot) {
    debug_type_slot& q = at(slot);
    if (q.kind != 'q' || q.referenced == 0) continue;
    int32_t target = q.referenced;
    if (at(target).kind == 'u') target = at(target).referenced;
    if (target == 0) continue;
    char k = at(target).kind;
    if (k == '8' || k == 'n' || k == 'E' || k == 'G') {
      // The two indexes are exchanged: a structure at 512 with a 'q' at 530 now answers 530, and
      // the 'q' keeps 512 in its list.
      q.list = at(target).index;
      at(target).index = q.index;
    }
  }
  types_buffer = dbuf_create(kDebugChunk, 532, types_flush, nullptr);
  // No $$TYPES records are written when the buffer cannot be created.
  if (types_buffer == nullptr) return;
  walk_records(false);
  dbuf_flush(types_buffer);
  dbuf_free(types_buffer);
  types_buffer = nullptr;
}

void debug_types_reset() {
  type_slots.clear();
  number_slots.clear();
  type_count = numbered_made = anonymous_next = 0;
  current_owner = pending_member = 0;
  member_counter = 0;
  next_index = 512;
  debug_language = 0;
  types_written = false;
  // Frees a types buffer left over from an interrupted write.
  if (types_buffer != nullptr) dbuf_free(types_buffer);
  types_buffer = nullptr;
}
