// The code path of the object writer: a function's finished instruction list
// becomes LEDATA32 records of its code segment with their FIXUPP32 records.
// Fields that hold an address get a fix-up subrecord (the linker supplies the
// value) or a value known here, now or through a deferred patch; jumps to
// labels are short or near by the code generator's size estimates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/insn_list.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "omf/encoding_tables.h"
#include "omf/object_state.h"
#include "omf/omf.h"

void (*function_chain_consumer)(insn* first, symbol* function) = nullptr;
bool assemble_beside_consumer = false;

int32_t current_code_segment = 0;
int32_t current_code_index = 1;

namespace {

constexpr uint8_t kCodeLabel = 92;
constexpr int32_t kMaxCodeData = 1024;
constexpr int32_t kFixupRecordLimit = 1024;
constexpr int32_t kLargestSubrecord = 14;
constexpr uint32_t kAlwaysPad = 0x800000;

// Start of the FIXUPP32 record being filled in `code_fixups`.
uint8_t* fixup_record = nullptr;

// Per function: the estimated location and the location counter's slack.
int32_t estimated_location = 0;

// Line entries of each code segment in code order (indexes of line_table).
struct segment_lines {
  int32_t first = -1, last = -1, count = 0;
};
std::vector<segment_lines> lines_of_segment;

segment_lines& current_lines() {
  if (lines_of_segment.size() <= static_cast<size_t>(current_code_segment))
    lines_of_segment.resize(static_cast<size_t>(current_code_segment) + 1);
  return lines_of_segment[static_cast<size_t>(current_code_segment)];
}

// Places the instruction's line entry at the location counter: the first
// instruction with code that carries an entry places it, once.
void record_line(const insn& in) {
  if (encoding_attrs[in.code] & EA_NO_CODE) return;
  int32_t index = in.line_entry;
  if (index < 0 || line_table == nullptr || index > line_table_current) return;
  segment_lines& l = current_lines();
  if (index == l.last) return;
  line_entry& e = line_table[index];
  if (e.flag != 0) return;
  e.code_position = location_counter;
  e.next_entry = -1;
  e.flag = 1;
  if (l.last >= 0) line_table[l.last].next_entry = index;
  else l.first = index;
  l.last = index;
  ++l.count;
}

[[noreturn]] void internal_error(uint32_t line) { il_fatal(KQEMITB, 6, line); }

bool is_code_symbol(const symbol* sym) {
  return sym->storage_class == 9 || sym->storage_class == 11 || sym->storage_class == 66 ||
         sym->storage_class == kCodeLabel;
}

// Code segment number of a code symbol (0: CODE32).
int32_t code_segment_of(const symbol* sym) {
  return sym->named_segment > 0 && sym->named_segment < obj_code_segment_count() ? sym->named_segment : 0;
}

// Bytes before the data of the open code record: type, length, segment
// index (one or two bytes), offset.
int32_t header_length() { return current_code_index >= 128 ? 9 : 8; }

// Data bytes one code record takes: 1024, as every data record of the
// module (the segment index and offset come on top).
int32_t code_data_room() { return kMaxCodeData; }

// Code offset of the open code record's first byte.
int32_t code_record_offset = 0;

// Code offset of the byte at `position` in the open code record.
int32_t location_counter_at(int32_t position) {
  return code_record_offset + (position - code_record_start - header_length());
}

uint8_t* code_record() { return body.start + code_record_start; }

void put8(uint8_t*& p, uint32_t v) { *p++ = static_cast<uint8_t>(v); }
void put32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

void set_record_length(uint8_t* record, uint32_t length) {
  record[1] = static_cast<uint8_t>(length);
  record[2] = static_cast<uint8_t>(length >> 8);
}

// Opens a FIXUPP32 record at the cursor.
void open_fixup_record() {
  fixup_record = code_fixups_cursor;
  fixup_record[0] = 0x9d;
  code_fixups_cursor = fixup_record + 3;
}

// Closes the FIXUPP32 record being filled: its length and checksum.
void close_fixup_record() {
  uint32_t contents = static_cast<uint32_t>(code_fixups_cursor - (fixup_record + 3));
  set_record_length(fixup_record, contents + 1);
  *code_fixups_cursor++ = 0;
}

// Room for one more subrecord: a new FIXUPP32 record once this one would
// pass 1024 bytes.
uint8_t* subrecord_room() {
  if (fixup_record == nullptr) open_fixup_record();
  if (code_fixups_cursor - fixup_record + kLargestSubrecord > kFixupRecordLimit) {
    close_fixup_record();
    open_fixup_record();
  }
  return code_fixups_cursor;
}

void put_index(uint8_t*& p, uint32_t value) { omf_put_index(&p, value); }

uint32_t read_field(int32_t position) {
  const uint8_t* f = body.start + position;
  return static_cast<uint32_t>(f[0]) | static_cast<uint32_t>(f[1]) << 8 | static_cast<uint32_t>(f[2]) << 16 |
         static_cast<uint32_t>(f[3]) << 24;
}
void write_field(int32_t position, uint32_t value) {
  uint8_t* f = body.start + position;
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(value >> (8 * i));
}
void add_field(int32_t position, uint32_t value) { write_field(position, read_field(position) + value); }

// The field receives the symbol's offset now, or through a patch.
void add_offset_or_patch(int32_t position, symbol* sym, uint8_t kind) {
  int32_t offset = kind == 0 ? sym->code_offset : defined_offset(sym);
  if (offset == -1) add_patch(position, sym, 0, kind, false);
  else add_field(position, static_cast<uint32_t>(offset));
}

// Locat word of a field at `position` in the open code record.
void put_locat(uint8_t*& p, uint8_t high, int32_t position) {
  int32_t at = position - code_record_start - header_length();
  if (at < 0 || at >= kMaxCodeData) internal_error(__LINE__);
  put8(p, static_cast<uint32_t>(high | (at >> 8)));
  put8(p, static_cast<uint32_t>(at & 0xff));
}

// The 4-byte field at `position` gets the distance from the byte after it
// to `target`'s offset, now or through a patch.
void relative_here(int32_t position, symbol* target, uint8_t kind) {
  int32_t field_offset = location_counter_at(position);
  int32_t offset = kind == 0 ? target->code_offset : defined_offset(target);
  if (offset != -1) {
    add_field(position, static_cast<uint32_t>(offset) - static_cast<uint32_t>(field_offset + 4));
  } else {
    add_field(position, static_cast<uint32_t>(-field_offset));
    add_patch(position, target, 4, kind, false);
  }
}

// Fix data and datums of forms 0, 1 and 6: by the target's kind and class.
// Returns false when the target needs no subrecord.
bool put_symbol_target(uint8_t*& p, symbol* t, int32_t position, int form) {
  auto with_disp = [&](uint8_t fixdat, int64_t datum, int64_t disp) {
    put8(p, fixdat);
    if (datum >= 0) put_index(p, static_cast<uint32_t>(datum));
    put32(p, static_cast<uint32_t>(disp));
  };
  auto no_disp = [&](uint8_t fixdat, int64_t datum) {
    put8(p, fixdat);
    if (datum >= 0) put_index(p, static_cast<uint32_t>(datum));
  };
  int16_t cls = t->segment;
  switch (t->storage_class) {
    case 4:
    case 7:
      switch (cls) {
        case 1: case 2: case 8: with_disp(0x99, -1, static_cast<int64_t>(t->offset) + area_base[cls]); return true;
        case 3: case 5: case 6: with_disp(0x9a, -1, static_cast<int64_t>(t->offset) + area_base[cls]); return true;
        case 11: with_disp(0x9a, -1, t->offset); return true;
        case 4: with_disp(0x92, obj_unit_bss_index(), t->offset); return true;
        case 14: with_disp(0x92, obj_bss_far_index(t), t->offset); return true;
        case 7: case 16: no_disp(0x96, obj_external_index(t)); return true;
        case 10: with_disp(0x90, obj_data_segment_index(t), t->offset); return true;
        case 12: case 17: with_disp(0x90, obj_seg16_data_index(t), t->offset); return true;
        case 15: with_disp(0x90, obj_seg16_literal_index(t), t->offset); return true;
        default: internal_error(__LINE__);
      }
    case 5:
      if (cls == 7 || cls == 16) {
        no_disp(0x96, obj_external_index(t));
        return true;
      }
      if (cls >= 18 && cls <= 20) {
        if (t->offset != 0) with_disp(0x92, obj_comdat_variable_index(t), t->offset);
        else no_disp(0x96, obj_comdat_variable_index(t));
        return true;
      }
      return false;
    case 6:
      no_disp(0x96, t->list_index);
      return true;
    case 9:
    case 11: {
      int32_t segment = code_segment_of(t);
      if (form == 1 && segment == current_code_segment) {
        relative_here(position, t, 1);  // resolved here
        return false;
      }
      // The field holds the symbol's offset; the subrecord names its segment.
      int32_t index = obj_code_segment_index(segment);
      if (index == 1) no_disp(0x9c, -1);
      else no_disp(0x94, index);
      add_offset_or_patch(position, t, 1);
      return true;
    }
    case 10:
      no_disp(0x96, obj_external_index(t));
      return true;
    case kCodeLabel: {
      int32_t segment = code_segment_of(t);
      if (segment < 1) with_disp(0x98, -1, 0);
      else no_disp(0x94, obj_code_segment_index(segment));
      add_offset_or_patch(position, t, 0);
      return true;
    }
    default:
      internal_error(__LINE__);
  }
}

}  // namespace

int32_t defined_offset(const symbol* sym) { return is_code_symbol(sym) ? sym->code_offset : sym->offset; }

void set_defined_offset(symbol* sym, int32_t offset) {
  if (is_code_symbol(sym)) sym->code_offset = offset;
  else sym->offset = offset;
}

void add_patch(int32_t position, symbol* target, int32_t bias, uint8_t kind, bool one_byte) {
  patch_table& t = body_patches;
  if (t.last >= t.capacity) {
    int32_t entries = t.capacity + 1 + 1000;
    auto* grown = static_cast<patch_entry*>(std::realloc(t.entries, sizeof(patch_entry) * static_cast<size_t>(entries)));
    if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    t.entries = grown;
    t.capacity = entries - 1;
  }
  t.entries[++t.last] = patch_entry{position, target, bias, kind, static_cast<uint8_t>(one_byte ? 1 : 0)};
}

void resolve_patches() {
  patch_table& t = body_patches;
  int32_t kept = -1;
  for (int32_t i = 0; i <= t.last; ++i) {
    const patch_entry& e = t.entries[i];
    if (patch_value(e) == -1) t.entries[++kept] = e;
    else apply_patch(body.start, e);
  }
  t.last = kept;
}

void emit_fixup(symbol* target, int32_t position, int form) {
  uint8_t* p = subrecord_room();
  switch (form) {
    case 0:
    case 1:
    case 6: {
      static const uint8_t kHigh[7] = {0xe4, 0xa4, 0, 0, 0, 0, 0xec};
      if (target == nullptr) internal_error(__LINE__);
      put_locat(p, kHigh[form], position);
      if (!put_symbol_target(p, target, position, form)) return;  // no subrecord
      break;
    }
    case 2:
      put_locat(p, 0xe4, position);
      if (current_code_segment == 0) {
        put8(p, 0x9c);
      } else {
        put8(p, 0x94);
        put_index(p, static_cast<uint32_t>(current_code_index));
      }
      break;
    case 3:
      put_locat(p, 0xc8, position);
      put8(p, 0x9d);
      break;
    case 4:
    case 9: {
      if (target == nullptr) internal_error(__LINE__);
      uint8_t high = form == 4 && (target->linkage == 7 || target->linkage == 8 || target->linkage == 9) ? 0xcc : 0xe4;
      int32_t index = obj_external_index(target);
      if (index <= 0) internal_error(__LINE__);
      put_locat(p, high, position);
      put8(p, 0x26);
      put_index(p, static_cast<uint32_t>(index));
      put_index(p, static_cast<uint32_t>(index));
      break;
    }
    case 5:
      put_locat(p, 0xc8, position);
      put8(p, 0x9c);
      break;
    case 7:
      if (target == nullptr) internal_error(__LINE__);
      put_locat(p, 0xc8, position);
      put8(p, 0x94);
      put_index(p, static_cast<uint32_t>(is_code_symbol(target) ? obj_code_segment_index(code_segment_of(target))
                                                                : obj_data_segment_index(target)));
      break;
    case 8: {
      if (target == nullptr) internal_error(__LINE__);
      int32_t index = obj_external_index(target);
      if (index <= 0) internal_error(__LINE__);
      put_locat(p, 0xc8, position);
      put8(p, 0x96);
      put_index(p, static_cast<uint32_t>(index));
      break;
    }
    default:
      internal_error(__LINE__);
  }
  code_fixups_cursor = p;
}

void open_code_record() {
  body_reserve(kMaxCodeData + 16 + kCodeFixupBytes);
  code_record_start = static_cast<int32_t>(body.current - body.start);
  code_record_offset = location_counter;
  uint8_t* p = body.current;
  put8(p, 0xa1);
  put8(p, 0);
  put8(p, 0);
  put_index(p, static_cast<uint32_t>(current_code_index));
  put32(p, static_cast<uint32_t>(location_counter));
  body.current = p;
  code_data_count = 0;
  code_fixups_cursor = code_fixups;
  fixup_record = nullptr;
}

void close_code_record() {
  if (code_record_start < 0) return;
  uint8_t* rec = code_record();
  code_record_start = -1;
  if (code_data_count == 0) {
    body.current = rec;
    code_fixups_cursor = code_fixups;
    fixup_record = nullptr;
    return;
  }
  int32_t header = header_length();
  set_record_length(rec, static_cast<uint32_t>(code_data_count + header - 2));
  body.current = rec + header + code_data_count;
  *body.current++ = 0;
  // Its FIXUPP32 records follow in the same buffer, before any flush: the
  // room for both was reserved when the record was opened.
  if (fixup_record != nullptr) {
    if (code_fixups_cursor == fixup_record + 3) code_fixups_cursor = fixup_record;  // empty header
    else close_fixup_record();
    size_t bytes = static_cast<size_t>(code_fixups_cursor - code_fixups);
    std::memcpy(body.current, code_fixups, bytes);
    body.current += bytes;
  }
  code_fixups_cursor = code_fixups;
  fixup_record = nullptr;
  code_data_count = 0;
  body_flush_test();
}

void save_code_segment() {
  if (obj_code_segment_count() > 1) obj_set_code_segment_size(current_code_segment, location_counter);
}

namespace {

// Makes `segment` the code segment that records are written to.
void switch_code_segment(int32_t segment) {
  save_code_segment();
  current_code_segment = segment;
  current_code_index = obj_code_segment_index(segment);
  location_counter = obj_code_segment_size(segment);
  close_code_record();
  open_code_record();
}

// Appends code bytes to the open record.
uint8_t* append_code(const uint8_t* bytes, int32_t count) {
  uint8_t* at = body.current;
  if (count > 0) std::memcpy(at, bytes, static_cast<size_t>(count));
  body.current += count;
  code_data_count += count;
  location_counter += count;
  return at;
}

// Makes room for `count` more data bytes and the subrecords of their fields.
void room_for(int32_t count, int fields) {
  bool data_full = code_data_count + count > code_data_room();
  bool fixups_full = code_fixups_cursor + (fields + 1) * (kLargestSubrecord + 4) + 8 > code_fixups + kCodeFixupBytes;
  if (data_full || fixups_full) {
    close_code_record();
    open_code_record();
  }
}

struct jump_env {
  int32_t start;  // location counter at the instruction
};

// Short when the label is in reach: placed labels by their offset, later ones
// by the estimates.
bool short_jump(const insn& jump, void* user) {
  const symbol* label = jump.node;
  if (label == nullptr || label->storage_class != kCodeLabel) return false;
  int32_t start = static_cast<jump_env*>(user)->start;
  if (label->code_offset != -1 && code_segment_of(label) == current_code_segment)
    return static_cast<uint32_t>(start + 2 - label->code_offset) < 128u && start + 2 - label->code_offset >= 0;
  if (label->code_offset != -1) return false;
  return static_cast<uint32_t>(label->param_bytes - (estimated_location + 2)) < 128u;
}

// The selector of a variable's address: a selector fix-up with the target of
// the variable's offset fix-up (its segment, communal or external, frame
// FLAT), without the displacement, so that the linker gives it the selector
// of the data it points into. Anything without such a target gets DATA32's.
void data_selector_fixup(symbol* sym, int32_t position) {
  int sc = sym->storage_class;
  if (sc == 4 || sc == 5 || sc == 6 || sc == 7) {
    uint8_t* p = subrecord_room();
    put_locat(p, 0xc8, position);
    uint8_t* fixdat = p;
    if (put_symbol_target(p, sym, position, 0)) {
      if ((*fixdat & 0x04) == 0) {  // drop the displacement
        *fixdat |= 0x04;
        p -= 4;
      }
      code_fixups_cursor = p;
      return;
    }
  }
  emit_fixup(nullptr, position, 3);
}

void address_immediate(const insn& in, const code_fixup& f, int32_t position, int32_t operand_size) {
  symbol* sym = f.target;
  uint32_t flags = in.flags;
  if (sym == nullptr) {
    if (flags & INSN_FLAG_OFFSET) emit_fixup(nullptr, position, 2);
    else if (flags & INSN_SELECTOR) emit_fixup(nullptr, position, 5);
    else emit_fixup(nullptr, position, 3);
    return;
  }
  if (flags & INSN_SELECTOR) {
    if (sym->storage_class == 10) emit_fixup(sym, position, 8);
    else if (sym->named_segment > 0) emit_fixup(sym, position, 7);
    else if (is_code_symbol(sym)) emit_fixup(sym, position, 5);
    else data_selector_fixup(sym, position);
    return;
  }
  (void)operand_size;
  if (sym->storage_class == 9 || sym->storage_class == 11) {
    uint8_t* p = subrecord_room();
    bool far16 = (flags & INSN_FAR16) != 0;
    bool both = far16 || (flags & 0x04) != 0;
    put_locat(p, far16 ? 0xcc : 0xe4, position);
    int32_t segment = code_segment_of(sym);
    int32_t index = obj_code_segment_index(segment);
    if (both) {
      put8(p, 0x04);
      put_index(p, static_cast<uint32_t>(index));
      put_index(p, static_cast<uint32_t>(index));
    } else if (segment > 0) {
      put8(p, 0x94);
      put_index(p, static_cast<uint32_t>(index));
    } else {
      put8(p, 0x98);
      put32(p, 0);
    }
    code_fixups_cursor = p;
    add_offset_or_patch(position, sym, 1);
    return;
  }
  if (flags & INSN_FAR16) emit_fixup(sym, position, 4);
  else if (flags & 0x04) emit_fixup(sym, position, 9);
  else emit_fixup(sym, position, 0);
}

// The fields of one encoded instruction written at `at` (the body position of
// its first byte) and code offset `start`.
void complete_fields(const insn& in, const encoded_insn& e, int32_t at, int32_t start) {
  for (int k = 0; k < e.fixup_count; ++k) {
    const code_fixup& f = e.fixups[k];
    int32_t position = at + f.offset;
    symbol* target = f.target;
    switch (f.field) {
      case FIX_DISP32:
        if (target != nullptr) emit_fixup(target, position, 0);
        break;
      case FIX_IMM32:
      case FIX_IMM16:
        address_immediate(in, f, position, f.field == FIX_IMM16 ? 2 : 4);
        break;
      case FIX_DATA32:
        if (target != nullptr && target->storage_class != 1 && target->storage_class != 2)
          emit_fixup(target, position, 0);
        break;
      case FIX_FAR_PTR:
        if (target == nullptr) internal_error(__LINE__);
        emit_fixup(target, position, 6);
        break;
      case FIX_REL8: {
        if (target == nullptr || target->storage_class != kCodeLabel) internal_error(__LINE__);
        int32_t after = start + f.offset + 1;
        if (target->code_offset != -1) {
          int32_t displacement = target->code_offset - after;
          if (displacement < -128 || displacement > 127) internal_error(__LINE__);
          body.start[position] = static_cast<uint8_t>(displacement);
        } else {
          body.start[position] = 0;
          add_patch(position, target, after, 0, true);
        }
        break;
      }
      case FIX_REL32: {
        if (target == nullptr) internal_error(__LINE__);
        if (in.flags & 0x8000) {
          emit_fixup(target, position, 6);
        } else if (target->storage_class == kCodeLabel) {
          relative_here(position, target, 0);
        } else if (in.flags & INSN_FAR16) {
          emit_fixup(target, position, 4);
        } else {
          emit_fixup(target, position, 1);
        }
        break;
      }
      default:
        internal_error(__LINE__);
    }
  }
}

int32_t code_alignment() {
  int32_t a = largest_function_alignment;
  if (a <= 0) return 1;
  return a == 8 ? 16 : a;
}

void align_code(const insn& in) {
  int32_t requested = in.imm > 0 ? in.imm : 1;
  int32_t alignment = requested < code_alignment() ? requested : code_alignment();
  if (alignment <= 1) return;
  int32_t pad = location_counter % alignment == 0 ? 0 : alignment - location_counter % alignment;
  if (pad <= 0) return;
  int processor = options[77];
  if (processor == 4 && pad >= 8 && (in.flags & kAlwaysPad) == 0) return;
  if (processor == 5 && location_counter % 32 <= 24) return;
  room_for(pad, 0);
  uint8_t bytes[16] = {};
  int count = padding_sequence(processor, pad, bytes);
  if (count != pad) internal_error(__LINE__);
  append_code(bytes, pad);
}

// A function's start after an alignment (its procedure start, or the label
// of a function entered by label): the code segment of the function.
void segment_switch(const insn* next) {
  if (next == nullptr || next->node == nullptr) return;
  bool start = next->code == IC_PROC_START ||
               (next->code == IC_LABEL && next->node->storage_class != kCodeLabel && is_code_symbol(next->node));
  if (!start) return;
  if (obj_code_segment_count() <= 1) return;
  int32_t segment = code_segment_of(next->node);
  if (segment != current_code_segment) switch_code_segment(segment);
}

// Where the function's first byte goes: the location counter of the code
// segment it is written to, which its leading alignment makes current.
int32_t function_start_location(const symbol* function) {
  if (obj_code_segment_count() <= 1) return location_counter;
  int32_t segment = code_segment_of(function);
  return segment == current_code_segment ? location_counter : obj_code_segment_size(segment);
}

void emit_data_item(const insn& in) {
  if (in.node != nullptr && in.node->storage_class == kCodeLabel) {
    in.node->code_offset = location_counter;
    in.node->named_segment = static_cast<int16_t>(current_code_segment);
  }
  uint8_t bytes[4];
  uint32_t v = static_cast<uint32_t>(in.dest_value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  int32_t count = in.code == IC_DB ? 1 : in.code == IC_DW ? 2 : in.code == IC_DD ? 4 : 0;
  if (count == 0) return;
  room_for(count, 1);
  int32_t at = static_cast<int32_t>(append_code(bytes, count) - body.start);
  if (in.code == IC_DD && (in.dkind == OK_ADDR || in.dkind == OK_ABS_MEM) && in.dest_sym != nullptr &&
      in.dest_sym->storage_class != 1 && in.dest_sym->storage_class != 2)
    emit_fixup(in.dest_sym, at, 0);
}

// The 16-bit entry of a function with 16-bit linkage: a far jump in its
// 16-bit code segment to the 32-bit entry.
void emit_entry_stub(symbol* function) {
  symbol* stub = function->entry16;
  if (stub == nullptr) return;
  close_code_record();
  int32_t stub_index = obj_seg16_code_index(stub);
  int32_t code_index = obj_code_segment_index(code_segment_of(function));
  uint8_t record[32];
  uint8_t* p = record;
  put8(p, 0xa1);
  put8(p, 0);
  put8(p, 0);
  put_index(p, static_cast<uint32_t>(stub_index));
  put32(p, static_cast<uint32_t>(stub->code_offset));
  static const uint8_t kJump[9] = {0x66, 0xea, 0, 0, 0, 0, 0, 0, 0xcb};
  std::memcpy(p, kJump, sizeof kJump);
  p += sizeof kJump;
  set_record_length(record, static_cast<uint32_t>(p - record - 2));
  put8(p, 0);
  uint8_t* fix = p;
  put8(p, 0x9d);
  put8(p, 0);
  put8(p, 0);
  put8(p, 0xec);
  put8(p, 0x02);
  put8(p, 0x00);
  put_index(p, static_cast<uint32_t>(code_index));
  put_index(p, static_cast<uint32_t>(code_index));
  put32(p, static_cast<uint32_t>(function->code_offset));
  set_record_length(fix, static_cast<uint32_t>(p - fix - 2));
  put8(p, 0);
  body_reserve(static_cast<int32_t>(p - record));
  std::memcpy(body.current, record, static_cast<size_t>(p - record));
  body.current += p - record;
  open_code_record();
}

void assemble_list(bool frame_finished) {
  symbol* function = current_function;
  if (!frame_finished) {
    function->frame_or_next = (function->frame_or_next + 3) & ~3;
    current_code_offset = function_start_location(function);
    finish_frame();
    entry_table_count = -1;
    exit_table_count = -1;
  }
  // The labels' estimated offsets count from where the function starts; so
  // does the estimated location.
  estimated_location = current_code_offset;
  // The labels this function defines are unplaced until the walk reaches
  // them: a label symbol comes zeroed, and an offset of 0 would read as
  // placed at the segment's start.
  for (insn* in = chain_head; in != nullptr; in = in->next) {
    bool defines = in->code == IC_LABEL || in->code == IC_DB || in->code == IC_DW || in->code == IC_DD;
    if (defines && in->node != nullptr && in->node->storage_class == kCodeLabel) in->node->code_offset = -1;
  }
  jump_env jumps{};
  encoder_env env;
  env.short_jump = short_jump;
  env.user = &jumps;
  for (insn* in = chain_head; in != nullptr; in = in->next) {
    current_user_line = static_cast<int32_t>(insn_line(in));
    if (code_data_count + in->size_estimate > code_data_room()) {
      close_code_record();
      open_code_record();
    }
    if (in->code != IC_ALIGN) record_line(*in);
    switch (in->code) {
      case IC_ALIGN:
        segment_switch(in->next);
        align_code(*in);
        break;
      case IC_DB: case IC_DD: case IC_DQ: case IC_DT: case IC_DW:
        emit_data_item(*in);
        break;
      case IC_FUNC_ENTRY:
        save_code_segment();
        resolve_patches();
        if ((function->linkage == 7 || function->linkage == 8) && function->storage_class == 9)
          emit_entry_stub(function);
        break;
      case IC_LABEL:
        if (in->node != nullptr) {
          set_defined_offset(in->node, location_counter);
          if (in->node->storage_class == kCodeLabel) {
            in->node->named_segment = static_cast<int16_t>(current_code_segment);
            estimated_location = in->node->param_bytes;
          }
        }
        break;
      case IC_OFFSET_MARK:
        if (in->node != nullptr) in->node->code_offset = location_counter;
        break;
      case IC_PROC_START:
        if (in->node != nullptr) set_defined_offset(in->node, location_counter);
        break;
      case IC_MARKER:
        break;
      default: {
        jumps.start = location_counter;
        encoded_insn e{};
        if (encode_insn(*in, env, e) != 0) internal_error(__LINE__);
        room_for(e.length, e.fixup_count);
        jumps.start = location_counter;
        int32_t start = location_counter;
        int32_t at = static_cast<int32_t>(append_code(e.bytes, e.length) - body.start);
        complete_fields(*in, e, at, start);
        break;
      }
    }
    estimated_location += in->size_estimate;
  }
  // The open record's length is kept current; it stays open for the next
  // function.
  if (code_record_start >= 0)
    set_record_length(code_record(), static_cast<uint32_t>(code_data_count + header_length() - 2));
}

}  // namespace

void assemble_function() {
  if (function_last == nullptr || function_last->code != IC_FUNC_ENTRY || current_function == nullptr) return;
  if (function_chain_consumer != nullptr) {
    // The test rig encodes the chain itself.
    current_function->frame_or_next = (current_function->frame_or_next + 3) & ~3;
    current_code_offset = function_start_location(current_function);
    finish_frame();
    entry_table_count = -1;
    exit_table_count = -1;
    function_chain_consumer(chain_head, current_function);
    if (!assemble_beside_consumer || code_record_start < 0) return;
    obj_follow_fixed_segments();
    assemble_list(true);
    return;
  }
  if (code_record_start < 0) return;  // no unit set up
  obj_follow_fixed_segments();
  assemble_list(false);
}

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32v(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

// LINNUM32 records of one code segment: a record is closed before an entry
// (or name) would take it past 1024 bytes with its checksum.
class linnum_writer {
 public:
  explicit linnum_writer(int32_t segment_index) {
    base_.push_back(0x00);
    uint8_t index[2];
    uint8_t* p = index;
    omf_put_index(&p, static_cast<uint32_t>(segment_index));
    base_.insert(base_.end(), index, p);
    open();
  }
  // Bytes of the record so far, with its type and length.
  int32_t size() const { return static_cast<int32_t>(contents_.size()) + 3; }
  std::vector<uint8_t>& contents() { return contents_; }
  void open() { contents_ = base_; }
  void close() {
    put_record(0x95, contents_.data(), contents_.size());
    contents_.clear();
  }
  // A new record when `bytes` more (and the checksum) would not fit.
  bool room(int32_t bytes) {
    if (size() + bytes + 1 <= 1024) return false;
    close();
    open();
    return true;
  }

 private:
  std::vector<uint8_t> base_;
  std::vector<uint8_t> contents_;
};

// The files of the file-names table: every number the unit names and every
// number a line entry refers to, so that no entry names a file the table
// does not list. A file without a name (line markers with no source-file
// name, a number skipped) is listed with an empty name: a reader then shows
// the lines with no source text rather than refusing the table.
int32_t source_file_count() {
  int32_t files = highest_source_file_name() + 1;
  for (int32_t i = 0; i <= line_table_current; ++i)
    files = std::max(files, static_cast<int32_t>(line_table[i].source_index) + 1);
  return files;
}

const char* listed_file_name(int32_t number) {
  const char* name = source_file_name(number);
  return name != nullptr ? name : "";
}

void write_segment_lines(const segment_lines& l, int32_t segment_index, int style) {
  if (l.first < 0) return;
  line_table[l.last].next_entry = -1;
  linnum_writer w(segment_index);
  if (style == 2) {
    for (int32_t i = l.first; i >= 0; i = line_table[i].next_entry) {
      w.room(6);
      put16(w.contents(), static_cast<uint32_t>(line_table[i].line));
      put32v(w.contents(), static_cast<uint32_t>(line_table[i].code_position));
    }
    w.close();
    return;
  }
  bool wide = options[76] != 0;
  int32_t entry_size = wide ? 16 : 8;
  int32_t files = source_file_count();
  uint32_t names_size = 12;
  for (int32_t k = 0; k < files; ++k) {
    size_t n = std::strlen(listed_file_name(k));
    names_size += static_cast<uint32_t>((n > 255 ? 255 : n) + 1);
  }
  std::vector<uint8_t>& c = w.contents();
  put16(c, 0);
  c.push_back(wide ? 2 : 0);
  c.push_back(0);
  size_t count_at = c.size();
  put16(c, 0);
  put16(c, 0);
  put32v(c, names_size);
  // The header's count is known once the entries are placed: the first
  // record stays in memory until then.
  std::vector<std::vector<uint8_t>> pending;
  int32_t count = 0;
  auto room = [&](int32_t bytes) {
    if (w.size() + bytes + 1 <= 1024) return false;
    pending.push_back(w.contents());
    w.open();
    return true;
  };
  for (int32_t i = l.first; i >= 0; i = line_table[i].next_entry) {
    const line_entry& e = line_table[i];
    if (room(entry_size)) {
      w.contents().insert(w.contents().end(), static_cast<size_t>(entry_size), 0);
      ++count;
    }
    std::vector<uint8_t>& b = w.contents();
    put16(b, static_cast<uint32_t>(e.line));
    put16(b, static_cast<uint32_t>(e.source_index) + 1);
    if (wide) {
      put32v(b, static_cast<uint32_t>(e.value));
      put32v(b, static_cast<uint32_t>(e.side3));
    }
    put32v(b, static_cast<uint32_t>(e.code_position));
    ++count;
  }
  room(12);
  put32v(w.contents(), static_cast<uint32_t>(line_table[l.first].line));
  put32v(w.contents(), static_cast<uint32_t>(l.count));
  put32v(w.contents(), static_cast<uint32_t>(files));
  for (int32_t k = 0; k < files; ++k) {
    const char* name = listed_file_name(k);
    size_t n = std::strlen(name);
    if (n > 255) n = 255;
    room(static_cast<int32_t>(n) + 1);
    w.contents().push_back(static_cast<uint8_t>(n));
    w.contents().insert(w.contents().end(), name, name + n);
  }
  pending.push_back(w.contents());
  std::vector<uint8_t>& first = pending.front();
  first[count_at] = static_cast<uint8_t>(count);
  first[count_at + 1] = static_cast<uint8_t>(count >> 8);
  for (const std::vector<uint8_t>& r : pending) put_record(0x95, r.data(), r.size());
}

}  // namespace

void obj_write_line_numbers(bool symbols_written) {
  if (!symbols_written && options[103] == 0) return;
  if (line_table == nullptr || line_table_current < 0) return;
  int style = options[100] == 2 ? 2 : 1;
  for (int32_t segment = 0; segment < static_cast<int32_t>(lines_of_segment.size()); ++segment) {
    int32_t size = obj_code_segment_count() > 1 ? obj_code_segment_size(segment) : location_counter;
    if (size == 0) continue;
    write_segment_lines(lines_of_segment[static_cast<size_t>(segment)], obj_code_segment_index(segment), style);
  }
}

void obj_assembler_reset() {
  lines_of_segment.clear();
  fixup_record = nullptr;
  estimated_location = 0;
  code_record_offset = 0;
  current_code_segment = 0;
  current_code_index = 1;
}
