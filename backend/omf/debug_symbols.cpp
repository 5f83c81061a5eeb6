// The symbol pass of the debug writer and the switch between the passes:
// the three handler columns of the debug opcodes, the $$SYMBOLS records
// (compile unit, procedures, blocks, variables, typedefs and tags) with
// their fix-up and label-distance items, code labels placed through
// position markers, and the debug set-up and end of a run.
#include <cstdlib>
#include <cstring>

#include "codegen/codegen.h"
#include "codegen/insn.h"
#include "codegen/insn_list.h"
#include "common/common.h"
#include "common/run_state.h"
#include "driver/driver.h"
#include "driver/il_classes.h"
#include "driver/il_nodes.h"
#include "driver/symbol_stream.h"
#include "omf/debug_state.h"
#include "omf/object_state.h"
#include "omf/omf.h"

bool debug_output = false;
uint8_t* symbols_dbuf = nullptr;
char dbg_build_date[12] = __DATE__;

namespace {

constexpr int kDebugOpcodes[26] = {54, 55, 56, 57, 58, 60, 66, 67, 68, 69, 70, 71, 72,
                                   100, 101, 104, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118};

bool prolog_done = false;
const symbol* prolog_entry = nullptr;  // the entry whose code set the flag
int32_t depth = 0;
std::vector<symbol*> block_stack;
symbol* procedure_end = nullptr;
symbol* pending_start = nullptr;
symbol* pending_end = nullptr;
int32_t last_segment = 0;

int nothing(il_node*) { return 0; }
int invalid(il_node*) { debug_internal_error(__LINE__); }

// A new label in the current function's segment, unplaced.
symbol* new_label() {
  symbol* label = label_symbol(0, 20);
  label->storage_class = 20;
  label->code_offset = -1;
  label->named_segment = current_function != nullptr ? current_function->named_segment : 0;
  return label;
}

void place_label(symbol* label) { emit_simple(IC_OFFSET_MARK, OK_NONE, nullptr, label, nullptr, 0); }

void push_block(symbol* end_label) {
  if (block_stack.size() == block_stack.capacity()) block_stack.reserve(block_stack.capacity() + 60);
  block_stack.push_back(end_label);
}

using bytes = std::vector<uint8_t>;
void put8(bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put16(bytes& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

// One record being composed: its fields (after the length) and the items
// whose positions count from the kind byte.
struct composed {
  bytes fields;
  std::vector<debug_fixup_item> fixups;
  std::vector<debug_distance_item> distances;
  std::string name;
  bool index_name = false;
  bool has_name = false;

  void fixup(uint16_t kind, symbol* target) {
    fixups.push_back({kind, static_cast<int32_t>(fields.size()), target});
  }
  void distance(uint16_t flags, symbol* start, symbol* end) {
    distances.push_back({flags, static_cast<int32_t>(fields.size()), start, end});
  }
};

// Writes a composed record into the $$SYMBOLS buffer: its length, its
// fields with their items, and its name in pieces when it is long.
void write_record(composed& r) {
  if (symbols_dbuf == nullptr) debug_internal_error(__LINE__);
  size_t name_length = 0;
  bytes name_prefix;
  if (r.has_name) {
    name_length = r.name.size();
    if (r.index_name) {
      if (name_length > 32767) name_length = 32767;
      uint8_t room[2];
      uint8_t* p = room;
      omf_put_index(&p, static_cast<uint32_t>(name_length));
      name_prefix.assign(room, p);
    } else {
      if (name_length > 255) {
        ErrSet(KQDEBUG, 28, SEV_WARNING, __LINE__, 0);
        name_length = 255;
      }
      name_prefix.push_back(static_cast<uint8_t>(name_length));
    }
  }
  size_t body_length = r.fields.size() + name_prefix.size() + name_length;
  bytes head;
  {
    uint8_t room[2];
    uint8_t* p = room;
    omf_put_index(&p, static_cast<uint32_t>(body_length));
    head.assign(room, p);
  }
  bytes fixed = head;
  fixed.insert(fixed.end(), r.fields.begin(), r.fields.end());
  fixed.insert(fixed.end(), name_prefix.begin(), name_prefix.end());
  if (debug_fixups.size() > 255 || debug_distances.size() > 255)
    dbuf_flush(symbols_dbuf);
  int32_t whole = static_cast<int32_t>(fixed.size() + name_length);
  if (dbuf_room(symbols_dbuf) < (whole < kDebugChunk - 2 ? whole : static_cast<int32_t>(fixed.size())) + 2)
    dbuf_flush(symbols_dbuf);
  int32_t at = static_cast<int32_t>(dbuf_end(symbols_dbuf) - symbols_dbuf) + static_cast<int32_t>(head.size());
  for (debug_fixup_item item : r.fixups) {
    item.position += at;
    debug_fixups.push_back(item);
  }
  for (debug_distance_item item : r.distances) {
    item.position += at;
    debug_distances.push_back(item);
  }
  dbuf_put(symbols_dbuf, fixed.data(), static_cast<int32_t>(fixed.size()));
  // A long name goes in pieces of at most 533 bytes.
  for (size_t done = 0; done < name_length;) {
    size_t piece = name_length - done;
    if (piece > 533) piece = 533;
    dbuf_put(symbols_dbuf, reinterpret_cast<const uint8_t*>(r.name.data()) + done, static_cast<int32_t>(piece));
    done += piece;
  }
}

std::string name_of(symbol* sym) {
  if (symbol_is_numbered(sym)) return label_name(sym);
  if (sym->name != nullptr) return sym->name;
  return sym->stream_name != nullptr ? sym->stream_name : "";
}

void write_end() {
  if (block_stack.empty()) debug_internal_error(__LINE__);
  symbol* label = block_stack.back();
  block_stack.pop_back();
  if (label == procedure_end) procedure_end = nullptr;
  place_label(label);
  composed r;
  put8(r.fields, 0x02);
  write_record(r);
}

void write_block_start() {
  symbol* start = pending_start;
  symbol* end = pending_end;
  if (start == nullptr || end == nullptr) {
    start = new_label();
    end = new_label();
  }
  pending_start = pending_end = nullptr;
  place_label(start);
  composed r;
  put8(r.fields, 0x00);
  r.fixup(0, start);
  put32(r.fields, 0);
  r.distance(0, start, end);
  put32(r.fields, 0);
  put8(r.fields, 0);  // no name
  write_record(r);
  push_block(end);
}

// A procedure record. A further entry point's is nested in its function's
// procedure and ended at once (an end record follows: it opens no scope,
// so the IL's blocks and the function's end stay paired); its length runs
// from the entry to the end of its function's procedure (to the entry
// itself when none is open), and its debug start and end are 0, as for a
// nested procedure.
void write_procedure(symbol* function, uint8_t kind, uint16_t type, uint16_t class_type, bool further = false) {
  composed r;
  put8(r.fields, kind);
  r.fixup(0, function);
  put32(r.fields, 0);
  put16(r.fields, type);
  symbol* end = further ? procedure_end : new_label();
  if (end == nullptr) {
    end = new_label();
    place_label(end);
  }
  r.distance(0, function, end);
  put32(r.fields, 0);
  if (procedure_end == nullptr && !further) {
    procedure_end = end;
    pending_start = new_label();
    pending_end = new_label();
    r.distance(0x80, function, pending_start);
    put16(r.fields, 0);
    r.distance(0, function, pending_end);
    put32(r.fields, 0);
  } else {
    put16(r.fields, 0);
    put32(r.fields, 0);
  }
  put16(r.fields, class_type);
  put8(r.fields, 8);
  r.has_name = true;
  r.index_name = kind != 0x01;
  r.name = name_of(function);
  write_record(r);
  if (!further) {
    push_block(end);
    return;
  }
  composed e;
  put8(e.fields, 0x02);
  write_record(e);
}

void write_change_segment(symbol* sym, int32_t segment) {
  composed r;
  put8(r.fields, 0x11);
  r.fixup(1, sym);
  put16(r.fields, static_cast<uint32_t>(segment));
  put16(r.fields, 0);
  write_record(r);
}

void write_static(symbol* sym, uint16_t type, const std::string& name) {
  composed r;
  put8(r.fields, debug_language == 2 ? 0x1e : 0x05);
  r.fixup(0, sym);
  put32(r.fields, 0);
  r.fixup(1, nullptr);
  put16(r.fields, 0);
  put16(r.fields, type);
  r.has_name = true;
  r.index_name = debug_language == 2;
  r.name = name;
  write_record(r);
}

void write_frame_variable(symbol* sym, uint16_t type, const std::string& name) {
  int64_t offset = 0;
  symbol* s = sym;
  for (int guard = 0; s != nullptr && guard < 64; ++guard) {
    offset += s->offset;
    if ((s->flags & SYM_MEMBER) == 0 || s->owner == nullptr) break;
    s = s->owner;
  }
  composed r;
  put8(r.fields, 0x04);
  put32(r.fields, static_cast<uint32_t>(offset));
  put16(r.fields, type);
  r.has_name = true;
  r.name = name;
  write_record(r);
}

void write_named_type(uint8_t kind, uint16_t type, const std::string& name) {
  composed r;
  put8(r.fields, kind);
  put16(r.fields, type);
  r.has_name = true;
  r.index_name = kind == 0x19;
  r.name = name;
  write_record(r);
}

void write_compile_unit() {
  composed r;
  put8(r.fields, 0x40);
  put8(r.fields, debug_language);
  put8(r.fields, 4);
  for (int i = 0; i < 4; ++i) put8(r.fields, ' ');
  size_t length = std::strlen(dbg_build_date);
  put8(r.fields, static_cast<uint32_t>(length));
  r.fields.insert(r.fields.end(), dbg_build_date, dbg_build_date + length);
  for (int i = 0; i < 8; ++i) put8(r.fields, 0);
  write_record(r);
}

// The reader's block of a debug record (its words, then the name).
struct node_block {
  uint8_t words[32];
  const char* name;
};

int32_t word_of(const il_node* n, int i) {
  if (n->rec_class != il_class::debug_block || n->aux == 0) debug_internal_error(__LINE__);
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const node_block*>(n->aux)->words + 4 * i, 4);
  return v;
}

// The name a variable's record takes: the one its debug record carries
// (locals have none of their own unless option A names them, and then in
// the "@" form), else the symbol's.
std::string variable_name(const il_node* n, symbol* sym) {
  const auto* b = reinterpret_cast<const node_block*>(n->aux);
  uint16_t length;
  std::memcpy(&length, b->words + 30, 2);
  if (length > 255 || (length > 0 && b->name == nullptr)) debug_internal_error(__LINE__);
  if (length == 0) return name_of(sym);
  return std::string(b->name, length);
}

// Opcode 68: a procedure when its prolog was generated, else a variable.
int symbol_68(il_node* n) {
  int32_t number = word_of(n, 0);
  int32_t type_number = word_of(n, 1);
  int32_t storage = word_of(n, 2);
  symbol* sym = number == -1 ? n->sym : stream_symbol(number);
  if (sym == nullptr) debug_internal_error(__LINE__);
  int32_t slot = slot_of(type_number);
  uint16_t type = slot != 0 ? type_index(slot) : 0;
  sym->debug_type = type;
  if (sym->type == 14 && sym->linkage == 18) {
    prolog_done = false;
    return 0;
  }
  // After a further entry only the record of the entry's own symbol is a
  // procedure's (the entry's); any other is read by its storage class.
  const bool further = prolog_entry != nullptr && prolog_entry->entry_owner != nullptr &&
                       prolog_entry->entry_owner != prolog_entry;
  const bool entry = further && sym == prolog_entry;
  if (prolog_done && (!further || entry)) {
    int32_t class_slot = slot != 0 && type_slots[static_cast<size_t>(slot)].kind == 'H'
                             ? static_cast<int32_t>(type_slots[static_cast<size_t>(slot)].access)
                             : 0;
    uint8_t kind = class_slot != 0 ? 0x1a : debug_language == 2 ? 0x1d : 0x01;
    uint16_t class_type = class_slot != 0 ? type_index(class_slot) : 0;
    if (entry) {
      write_procedure(sym, kind, type, class_type, true);
      prolog_done = false;
      return 0;
    }
    ++depth;
    int32_t segment = sym->named_segment > 0 ? sym->named_segment : 0;
    if (segment != last_segment) {
      write_change_segment(sym, segment);
      last_segment = segment;
    }
    write_procedure(sym, kind, type, class_type);
  } else if (storage >= 1 && storage <= 3) {
    write_frame_variable(sym, type, variable_name(n, sym));
  } else if (storage == 5 || storage == 9 || (storage >= 128 && storage <= 131)) {
    write_static(sym, type, variable_name(n, sym));
  } else {
    debug_internal_error(__LINE__);
  }
  prolog_done = false;
  return 0;
}

// Tag and typedef records: the slot of the description's type number.
int symbol_tag(il_node* n) {
  if ((n->rec_class != il_class::debug_type_block && n->rec_class != il_class::debug_block) || n->aux == 0)
    debug_internal_error(__LINE__);
  int32_t number;
  std::memcpy(&number, reinterpret_cast<const node_block*>(n->aux)->words, 4);
  int32_t slot = slot_of(number);
  if (slot == 0) debug_internal_error(__LINE__);
  const debug_type_slot& s = type_slots[static_cast<size_t>(slot)];
  if (s.name.empty()) return 0;
  if (n->opcode == 71) write_named_type(0x12, type_index(slot), s.name);
  else if (debug_language == 2 && (s.kind == '8' || s.kind == 'n')) write_named_type(0x19, type_index(slot), s.name);
  else write_named_type(0x16, type_index(slot), s.name);
  return 0;
}

int symbol_pass_handler(il_node* n) {
  switch (n->opcode) {
    case 66:
      prolog_done = false;
      write_block_start();
      return 0;
    case 67:
      write_end();
      return 0;
    case 68:
      return symbol_68(n);
    case 56: case 69: case 70: case 71: case 110:
      return symbol_tag(n);
    default:
      debug_internal_error(__LINE__);
  }
}

// End of the type pass: the first one of a unit writes the types and
// starts the $$SYMBOLS buffer; the symbol pass follows in any case.
int end_types(il_node* n) {
  if (n->value <= 1 && !types_written) {
    if (type_slots.empty()) debug_internal_error(__LINE__);
    types_written = true;
    write_types();
    if (symbols_dbuf == nullptr) symbols_dbuf = dbuf_create(kDebugChunk, 533, symbols_flush, nullptr);
    debug_fixups.clear();
    debug_fixups.reserve(kFixupItems);
    debug_distances.clear();
    debug_distances.reserve(kDistanceItems);
    pending_start = pending_end = nullptr;
    if (debug_language != 0) write_compile_unit();
  }
  dbg_select_handlers(2);
  return 0;
}

gen_fn column_entry(int column, int op) {
  if (column == 0) return nothing;
  if (op == 54) return end_types;
  if (column == 1) return op == 66 || op == 67 || op == 68 ? invalid : type_pass;
  switch (op) {
    case 55: case 57: case 58: case 72: case 104: case 115: case 116: case 117: case 118:
      return invalid;
    case 60: case 100: case 101: case 109: case 111: case 112: case 113: case 114:
      return nothing;
    default:
      return symbol_pass_handler;
  }
}

void begin_types_call(il_node* node) { dbg_begin_types(node); }

}  // namespace

void debug_internal_error(uint32_t line) { il_fatal(KQDEBUG, 6, line); }

void dbg_select_handlers(int column) {
  for (int op : kDebugOpcodes) codegen_handlers[op] = column_entry(column, op);
}

void dbg_prolog_done(const symbol* entry) {
  prolog_done = true;
  prolog_entry = entry;
}

void dbg_end_block() {
  if (!debug_output || depth <= 0) return;
  --depth;
  write_end();
}

void dbg_begin_unit() {
  debug_calls = debug_writer_calls{begin_types_call, dbg_prolog_done, dbg_end_block};
  if (!option_given(OPT_O)) {
    dbg_select_handlers(0);
    return;
  }
  // A later compile-options record must not restart a writer in use.
  if (debug_output) return;
  debug_output = true;
  block_stack.clear();
  block_stack.reserve(60);
  depth = 0;
  prolog_done = false;
  prolog_entry = nullptr;
  procedure_end = pending_start = pending_end = nullptr;
  last_segment = 0;
  dbg_select_handlers(1);
  if (symbols_buf.start == nullptr) obj_init_buffers();
}

void dbg_output_option(int32_t previous, int32_t value) {
  if (value == previous) return;
  if (types_written) debug_internal_error(__LINE__);
  if (value == 0 && debug_output) {
    debug_output = false;
    dbg_select_handlers(0);
  }
}

void dbg_end_run() {
  if (symbols_dbuf != nullptr) {
    dbuf_flush(symbols_dbuf);
    dbuf_free(symbols_dbuf);
    symbols_dbuf = nullptr;
  }
  debug_fixups.clear();
  debug_distances.clear();
  pending_start = pending_end = nullptr;
}

void debug_symbols_reset() {
  if (symbols_dbuf != nullptr) dbuf_free(symbols_dbuf);
  symbols_dbuf = nullptr;
  debug_output = false;
  prolog_done = false;
  prolog_entry = nullptr;
  depth = 0;
  block_stack.clear();
  procedure_end = pending_start = pending_end = nullptr;
  last_segment = 0;
  debug_calls = debug_writer_calls{};
  dbg_select_handlers(0);
  std::memcpy(dbg_build_date, __DATE__, 12);
}

void debug_writer_reset() {
  debug_symbols_reset();
  debug_types_reset();
  debug_buffers_reset();
}
