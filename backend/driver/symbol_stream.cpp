// The symbol stream (see symbol_stream.h): symbols and members, type records,
// word lists, function linkage and name decoration, runtime routines,
// finish_symbol_stream, code labels and label_name.
#include "driver/symbol_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/common.h"
#include "driver/il_records.h"
#include "driver/static_data.h"

// Word lists by stream number, filled through store_set_list and store_value_set; a number stored
// twice keeps its entry record but points at the newer words.
numbered_table<word_list> set_lists;
numbered_table<word_list> value_sets;
// Symbol lists filled by finish_storage and make_runtime_symbol when the symbol stream ends;
// entry16_list takes the 16-bit entry symbols made for class-9 functions with linkage 7 or 8.
symbol_list defined_functions, named_segment_functions, external_functions, external_variables,
    entry16_list;
// The chain of every label made by label_symbol, linked through next_label in order of creation.
symbol* first_label = nullptr;
symbol* last_label = nullptr;
// Size for label_table when the symbol stream ends; 0 leaves finish_symbol_stream with 1500
// entries.
int32_t label_capacity_wanted = 0;
// Set by finish_storage when a class 9, 10 or 11 symbol with linkage 7 has a type record of type
// 11; finish_symbol_stream then adds the external variable __fac.
bool needs_fac = false;
// Set when a class-9 symbol carries SF_OBJ_FLAG.
bool object_flag_defined = false;

namespace {

// Set once any 16-bit entry is made; it makes finish_symbol_stream add _DosFlatToSel and
// _DosSelToFlat.
bool any_entry16 = false;
// The arena pool that store_words fills: lists of several numbers share one pool until the next
// list no longer fits.
int32_t* word_cursor = nullptr;
int32_t* word_end = nullptr;

bool option_a() { return option_given(OPT_A); }

// A function with no alignment of its own takes code_alignment; the largest alignment seen over
// all functions is kept in largest_function_alignment.
void raise_function_alignment(symbol* sym) {
  if (sym->align == 0) sym->align = static_cast<uint8_t>(code_alignment);
  if (sym->align > largest_function_alignment) largest_function_alignment = sym->align;
}

// Makes the record on first reference, so a link can name a type before its own record arrives;
// highest is raised even when the record already existed.
type_record* type_by_number(int32_t number) {
  type_record*& slot = type_slot(number);
  if (slot == nullptr) {
    slot = new_type_record();
    slot->number = static_cast<uint32_t>(number);
  }
  if (number > type_table.highest) type_table.highest = number;
  return slot;
}

// The words arrive as 4-byte little-endian groups and are copied into the pool; sorted is cleared
// because the new words are in stream order.
void store_words(numbered_table<word_list>& table, int32_t number, int32_t count, const uint8_t* words) {
  if (number < 0 || number >= il_table_limit || count < 0) il_fatal(KQEXPR2, 6, __LINE__);
  // A new pool when cursor + 4 x count would pass the pool's end.
  if (word_cursor == nullptr || count > word_end - word_cursor) {
    // With an empty pool and count 10 the pool holds 510 words; a later list of 600 words with 500
    // left takes a new pool of 1100, and the old pool's rest goes unused.
    int32_t pool_words = count + 500;
    word_cursor = static_cast<int32_t*>(arena_alloc(pool_words * 4));
    word_end = word_cursor + pool_words;
  }
  // The table grows before the entry is indexed, since number may lie past its capacity.
  if (number >= table.capacity) grow_numbered_table(table, number);
  auto*& entry = table.entries[number];
  if (entry == nullptr) entry = static_cast<word_list*>(arena_alloc(sizeof(word_list)));
  entry->words = word_cursor;
  entry->count = static_cast<uint16_t>(count);
  entry->sorted = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* w = words + 4 * i;
    word_cursor[i] = static_cast<int32_t>(w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24);
  }
  word_cursor += count;
  if (number > table.highest) table.highest = number;
}

// Storage class 92 marks a chain label; label_name then gives it the BLBL prefix.
void append_label_chain(symbol* label) {
  label->storage_class = 92;
  if (first_label == nullptr) first_label = label;
  else last_label->next_label = label;
  last_label = label;
}

// The label's owner is the function being generated, or else the one being read.
symbol* make_function_label() {
  symbol* owner = current_function != nullptr ? current_function : function_being_read;
  if (owner == nullptr) return new_run_symbol();  // outside any function: lives for the run
  // Take from the function free list through new_symbol, then undo its marks.
  uint16_t counter = symbol_counter;
  symbol* sym = new_symbol(owner);
  // The counter is restored so that taking a label does not use up a number of the function's
  // symbol numbering.
  symbol_counter = counter;
  sym->stream_flags = 0;
  sym->flags = 0;
  sym->storage_class = 0;
  sym->frame_words = 0;
  sym->running_number = 0;
  return sym;
}

// A volatile or address-taken automatic variable or parameter: its
// function (for a member, the aggregate's function) gets function_flags
// bit 4.
void mark_owner_frame(symbol* sym) {
  if ((sym->storage_class != 1 && sym->storage_class != 2) || (sym->attr_flags & (AF_VOLATILE | AF_ADDRESS_TAKEN)) == 0)
    return;
  symbol* function = sym->owner;
  if ((sym->flags & SYM_MEMBER) != 0 && function != nullptr) function = function->owner;
  // An owner not yet defined leaves the flag unset here; finish_symbol_stream calls this again
  // once it has resolved the owner.
  if (function != nullptr) function->function_flags |= 1u << 4;
}

}  // namespace


// Number 0 is not entered into the table. Storage classes 4, 5, 6, 9, 10 and 11, type 14 and
// option A get a pooled name that also becomes stream_name; other symbols stay unnamed here.
symbol* define_symbol(uint32_t number, const char* name, int32_t name_length,
                      const symbol_descriptor& d, uint8_t type, uint32_t flags_a, uint32_t flags_b,
                      uint8_t align, int32_t owner_number, uint32_t value, bool member,
                      int16_t named_segment) {
  if (number >= il_table_limit) il_fatal(KQEXPR2, 6, __LINE__);
  symbol* sym = new_run_symbol();
  if (number > 0) {
    symbol_slot(static_cast<int32_t>(number)) = sym;
    if (static_cast<int32_t>(number) > symbol_table.highest) symbol_table.highest = static_cast<int32_t>(number);
  }
  uint8_t sc = d.storage_class;
  bool named = sc == 4 || sc == 5 || sc == 6 || sc == 9 || sc == 10 || sc == 11 || type == 14 || option_a();
  if (named) {
    if (name_length == 0) {
      char buf[24];
      // Number 42 with no name gives "_UNNAMED42"; 24 bytes hold the prefix, any 32-bit number and
      // the terminator.
      int n = std::snprintf(buf, sizeof buf, "_UNNAMED%u", number);
      sym->name = pool_name(buf, n);
    } else {
      sym->name = pool_name(name, name_length);
    }
    sym->stream_name = sym->name;
  }
  sym->type = type;
  sym->align = align;
  sym->number = number;
  sym->data = value;
  sym->attr_flags = flags_b;
  if (member) sym->flags |= SYM_MEMBER;
  sym->named_segment = named_segment;
  sym->offset = d.offset;
  sym->size = d.size;
  sym->segment = d.segment;
  sym->storage_class = sc;
  if (member) {
    symbol* aggregate = nullptr;
    if (owner_number > 0 && owner_number < symbol_table.capacity) aggregate = symbol_table.entries[owner_number];
    if (aggregate != nullptr) {
      sym->owner = aggregate;
      sym->storage_class = aggregate->storage_class;
      // The aggregate notes that a member of type 13 lacks the mark that the aggregate itself
      // carries.
      if (type == 13 && (flags_b & AF_MARK_AGGREGATE) == 0 && (aggregate->attr_flags & AF_MARK_AGGREGATE) != 0)
        aggregate->flags |= SYM_HAS_MARKED_MEMBER;
    } else if (owner_number > 0) {
      // The aggregate is not defined yet: its number waits for finish_symbol_stream, which also
      // gives the member the aggregate's storage class then.
      sym->owner_number = owner_number;
    }
  } else {
    // The owner may be defined later in the stream: its number waits until
    // the stream ends (finish_symbol_stream).
    if (owner_number < 0 || owner_number >= il_table_limit) il_fatal(KQEXPR2, 6, __LINE__);
    if (owner_number > 0 && owner_number < symbol_table.capacity) sym->owner = symbol_table.entries[owner_number];
    if (owner_number > 0 && sym->owner == nullptr) sym->owner_number = owner_number;
    sym->stream_flags = flags_a;
  }
  mark_owner_frame(sym);
  return sym;
}

// Links name other type records by number and create them on demand; the name is kept only with
// option A.
type_record* define_type_record(const char* name, int32_t name_length, int32_t word1, int32_t word2,
                                uint8_t type, int32_t further, int32_t value1, int32_t value2,
                                uint8_t align, int32_t number, int32_t link1, int32_t link2) {
  if (number < 0) il_fatal(KQEXPR2, 6, __LINE__);
  type_record* t = type_by_number(number);
  if (link1 > 0) t->link1 = type_by_number(link1);
  if (link2 > 0) t->link2 = type_by_number(link2);
  if (option_a()) t->name = name_length == 0 ? pool_name("_UNNAMED", 8) : pool_name(name, name_length);
  t->words[0] = word1;
  t->words[1] = word2;
  t->words[2] = 0;
  t->type = type;
  t->further = further;
  t->value1 = value1;
  t->value2 = value2;
  // A second word of 4 or more forces alignment 4: word2 8 with align 1 gives 4, word2 2 keeps the
  // alignment passed.
  t->align = word2 >= 4 ? 4 : align;
  return t;
}

void store_set_list(int32_t number, int32_t count, const uint8_t* words) {
  store_words(set_lists, number, count, words);
}

void store_value_set(int32_t number, int32_t count, const uint8_t* words) {
  store_words(value_sets, number, count, words);
}

// The symbol must already be defined. Only types 14 and 16 take a linkage; a built-in candidate is
// either bound to its built-in row or renamed, and any other function gets its linkage, alignment
// and decorated name.
symbol* define_function_linkage(int32_t number, uint8_t linkage, int32_t type_number, uint32_t value,
                                uint8_t frame_words, uint16_t call_info) {
  symbol* sym = stream_symbol(number);
  if (sym == nullptr) il_fatal(KQEXPR2, 6, __LINE__);
  if (type_number > 0) sym->type_rec = type_by_number(type_number);
  sym->data = value;
  sym->frame_words = frame_words;
  if (sym->type == 14 || sym->type == 16) {
    sym->call_info = call_info;
    if ((sym->stream_flags & SF_BUILTIN_CANDIDATE) != 0) {
      const char* name = sym->name != nullptr ? sym->name : "";
      const int index = find_builtin(name);
      // A built-in row with flag bit 2 makes the symbol a built-in (storage class 66, linkage 18)
      // and returns before any renaming.
      if ((builtin_table[index].flags & 2) != 0) {
        sym->storage_class = 66;
        sym->linkage = 18;
        sym->builtin_index = index;
        return sym;
      }
      // Any name beginning with these six letters keeps its full name and sets function_flags bit
      // 7.
      if (std::strncmp(name, "setjmp", 6) == 0) {
        sym->function_flags |= 1u << 7;
      } else {
        // The front end's prefix: one character, or two when the built-in row
        // does not say one. A name shorter than the prefix keeps what is left.
        size_t strip = (builtin_table[index].flags & 1) != 0 ? 1 : 2;
        size_t length = std::strlen(name);
        if (strip > length) strip = length;
        sym->name = name + strip;
      }
      sym->stream_flags &= ~SF_BUILTIN_CANDIDATE;
      // Renamed built-in candidates get linkage 6 when options slot 99 holds 101, otherwise
      // linkage 1.
      sym->linkage = options[99] == 101 ? 6 : 1;
      sym->code_offset = -1;
    } else {
      sym->linkage = linkage;
      sym->code_offset = -1;
      raise_function_alignment(sym);
      if ((sym->stream_flags & SF_FRAME_AREA) != 0) sym->function_flags |= 1u << 3;
      const char* name = sym->name != nullptr ? sym->name : "";
      size_t length = std::strlen(name);
      // Decoration by linkage: "foo" becomes "_foo" under 7 or 15, "@foo" under 9 and "FOO" under
      // 8, 13 or 14; other linkages keep the name.
      switch (linkage) {
        case 7:
        case 15:
        case 9: {
          sym->name = pool_concat(linkage == 9 ? "@" : "_", 1, name, static_cast<int32_t>(length));
          break;
        }
        case 8:
        case 13:
        case 14: {
          char* upper = const_cast<char*>(pool_name(name, static_cast<int32_t>(length)));
          str_upper(upper);
          sym->name = upper;
          break;
        }
        default:
          break;
      }
    }
  }
  // Any type-13 symbol of 4 or more bytes is aligned to at least 4: size 6 with align 2 becomes 4.
  if (sym->type == 13 && sym->size > 3 && sym->align < 4) sym->align = 4;
  return sym;
}

void set_symbol_name(int32_t number, const char* text, int32_t length) {
  symbol* sym = stream_symbol(number);
  if (sym == nullptr) il_fatal(KQEXPR2, 6, __LINE__);
  // Only the first rename saves the previous name in stream_name; later renames change name alone.
  if (sym->stream_name == nullptr) sym->stream_name = sym->name;
  sym->name = pool_name(text, length);
}

// Functions of class 9 or 66 go to defined_functions and class 10 to external_functions; a symbol
// of any other class is left for the caller to list, as finish_storage does for class 11.
symbol* make_runtime_symbol(const char* name, int32_t length, uint8_t storage_class, uint8_t linkage) {
  symbol* sym = new_run_symbol();
  sym->name = pool_name(name, length);
  sym->stream_name = sym->name;
  sym->storage_class = storage_class;
  sym->type = 14;
  if (storage_class == 9 || storage_class == 66) list_append(defined_functions, sym, false);
  else if (storage_class == 10) list_append(external_functions, sym, true);
  sym->stream_flags |= SF_USED;
  sym->linkage = linkage;
  sym->code_offset = -1;
  raise_function_alignment(sym);
  return sym;
}

// Returns the external function already of that name, so asking twice for one routine makes a
// single symbol.
symbol* runtime_function(const char* name, uint8_t linkage) {
  for (int32_t i = 0; i <= external_functions.count; ++i) {
    symbol* s = external_functions.entries[i];
    if (s != nullptr && s->name != nullptr && std::strcmp(s->name, name) == 0) return s;
  }
  return make_runtime_symbol(name, static_cast<int32_t>(std::strlen(name)), 10, linkage);
}

namespace {

// Places or lists one wanted, unplaced symbol by storage class: automatics in their function's
// frame, statics and communals in data, externals and functions on their lists.
void finish_storage(symbol* sym) {
  switch (sym->storage_class) {
    case 1:
      if (sym->owner != nullptr) layout_auto(sym, sym->owner);
      sym->flags |= SYM_PLACED;
      break;
    case 4:
    case 7: {
      if (sym->storage_class == 7 && option_a()) give_static_name(sym);
      decide_alignment(sym);
      bool sixteen = (sym->stream_flags & SF_16BIT) != 0;
      // A 32-bit static in a named segment gets one zero byte written (four for type 35) instead
      // of a zero-filled placement.
      if (sym->named_segment > 0 && !sixteen) {
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        int32_t bytes = sym->type == 35 ? 4 : 1;
        sym->first_record = nullptr;
        place_and_write_data(static_cast<int32_t>(sym->number), 0, 6, bytes, 1, zeros, bytes);
        break;
      }
      // Declared-only statics of class 4, or read-only ones, get no storage.
      if ((sym->stream_flags & SF_DECLARED_ONLY) != 0 &&
          (sym->storage_class == 4 || (sym->attr_flags & AF_READ_ONLY) != 0))
        break;
      place_zero_static(sym);
      break;
    }
    case 5:
      if ((sym->stream_flags & SF_DECLARED_ONLY) != 0) break;
      decide_alignment(sym);
      sym->segment = 7;
      list_append(communal_list, sym, true);
      sym->flags |= SYM_PLACED;
      break;
    case 6:
      decide_alignment(sym);
      list_append(external_variables, sym, true);
      break;
    case 9:
      if (sym->linkage == 7 || sym->linkage == 8) {
        symbol* entry = make_runtime_symbol(sym->name, static_cast<int32_t>(std::strlen(sym->name)), 11, sym->linkage);
        list_append(entry16_list, entry, false);
        size_t name_length = std::strlen(sym->name);
        // Each entry takes 9 bytes of the 16-bit code segment; its code_offset is the segment size
        // before they are added, so consecutive entries lie 9 bytes apart.
        seg16_entry* seg = seg16_for(seg16_code, 9);
        // The segment is named after the first function put in it, "SEG16T_" and its name, with
        // the length capped at 255.
        if (seg->name == nullptr) {
          seg->name = pool_concat("SEG16T_", 7, sym->name, static_cast<int32_t>(name_length));
          seg->name_length = static_cast<uint8_t>(name_length + 7 > 255 ? 255 : name_length + 7);
        }
        entry->code_offset = seg->size;
        seg->size += 9;
        entry->named_segment = static_cast<int16_t>(seg16_code.current);
        sym->entry16 = entry;
        // The entry keeps the plain name and the function itself becomes ".foo" for "foo".
        sym->name = pool_concat(".", 1, sym->name, static_cast<int32_t>(name_length));
        any_entry16 = true;
      } else if (sym->named_segment > 0) {
        list_append(named_segment_functions, sym, false);
      } else {
        list_append(defined_functions, sym, false);
      }
      if ((sym->stream_flags & SF_OBJ_FLAG) != 0) object_flag_defined = true;
      break;
    case 10:
      list_append(external_functions, sym, true);
      break;
    default:
      break;
  }
  if ((sym->storage_class == 9 || sym->storage_class == 10 || sym->storage_class == 11) && sym->linkage == 7 &&
      sym->type_rec != nullptr && sym->type_rec->type == 11)
    needs_fac = true;
}

}  // namespace

// Runs when the second stream is used up (next_record calls it before the third stream). It binds
// runtime routines to their stream numbers, resolves owners named early, finishes every wanted
// unplaced symbol, sizes the label table and adds the routines and __fac that the options and
// symbols call for.
void finish_symbol_stream() {
  if (options[116] > 1) {
    // The reader made both routines when slot 116 was set; bind them to the
    // numbers the stream uses for them.
    for (int32_t i = 0; i <= external_functions.count; ++i) {
      symbol* sym = external_functions.entries[i];
      if (std::strcmp(sym->name, "__YMR3216") == 0) symbol_slot(options[116]) = sym;
      if (std::strcmp(sym->name, "__YMRThunkProlog") == 0 && options[114] > 0) symbol_slot(options[114]) = sym;
    }
  }
  for (int32_t n = 1; n <= symbol_table.highest && n < symbol_table.capacity; ++n) {
    symbol* sym = symbol_table.entries[n];
    // Slots holding a symbol of another number are passed over, so each symbol is finished only
    // from its own slot.
    if (sym == nullptr || sym->number != static_cast<uint32_t>(n)) continue;
    if ((sym->flags & SYM_MEMBER) == 0 && sym->owner_number > 0) {
      // An owner named before it was defined. An automatic variable or a
      // parameter whose function never comes has no frame to live in.
      sym->owner = sym->owner_number < symbol_table.capacity ? symbol_table.entries[sym->owner_number] : nullptr;
      // An automatic variable or parameter whose function never came has no frame and ends the
      // run.
      if (sym->owner == nullptr && (sym->storage_class == 1 || sym->storage_class == 2)) il_fatal(KQEXPR2, 6, __LINE__);
      sym->owner_number = 0;
      mark_owner_frame(sym);
    }
    // A symbol is wanted when used or marked for placing, and every function of class 9, 10 or 11
    // is.
    bool wanted = (sym->stream_flags & (SF_USED | SF_PLACE)) != 0 || sym->storage_class == 9 ||
                  sym->storage_class == 10 || sym->storage_class == 11;
    if ((sym->flags & SYM_PLACED) != 0 || !wanted) {
      // Placed and unwanted members still take their aggregate and its storage class.
      if ((sym->flags & SYM_MEMBER) != 0 && sym->owner_number > 0) {
        symbol* aggregate = sym->owner_number < symbol_table.capacity ? symbol_table.entries[sym->owner_number] : nullptr;
        if (aggregate != nullptr) {
          sym->owner = aggregate;
          sym->storage_class = aggregate->storage_class;
        }
        sym->owner_number = 0;
      }
      continue;
    }
    finish_storage(sym);
  }
  int32_t capacity = label_capacity_wanted > 0 ? label_capacity_wanted : 1500;
  size_numbered_table(label_table, capacity);
  fill_data_size_chain();
  // The 16-bit thunk routines are needed when slot 114 or 82 is set or any 16-bit entry was made.
  if (options[114] != 0 || options[82] != 0 || any_entry16) {
    runtime_function("_DosFlatToSel", 16);
    runtime_function("_DosSelToFlat", 16);
  }
  if (options[104] != 0) {
    runtime_function("_ProfileHookVAReglink32", 17);
    runtime_function("_ProfileHook32", 17);
    runtime_function("_ProfileHook16", 7);
  }
  // __fac is an 8-byte external variable, marked placed so nothing is laid out for it.
  if (needs_fac) {
    symbol* fac = new_run_symbol();
    fac->name = pool_name("__fac", 5);
    fac->stream_name = fac->name;
    fac->type = 11;
    fac->size = 8;
    fac->storage_class = 6;
    fac->align = 4;
    fac->flags |= SYM_PLACED;
    list_append(external_variables, fac, true);
  }
}

// Kind 2 turns an existing stream symbol into a label in its owner's named segment; kind 20 makes
// a run label with no number; any other kind is entered under its number (0 is not entered) and
// gets the next running number.
symbol* label_symbol(int32_t number, int32_t kind) {
  symbol* label;
  if (kind == 2) {
    label = stream_symbol(number);
    if (label == nullptr) il_fatal(KQEXPR2, 6, __LINE__);
    label->first_record = kLabelRecord;
    label->exception_area = 2;
    if (label->owner != nullptr) label->named_segment = label->owner->named_segment;
  } else {
    if (kind == 20) {
      label = new_run_symbol();
    } else {
      // With numbering across units (slot 123) the table keeps its labels after
      // each function, so they must not come from the function's recycled list.
      label = labels_numbered_across() && number != 0 ? new_run_symbol() : make_function_label();
      if (number != 0) {
        if (number < 0 || number >= il_table_limit) il_fatal(KQEXPR2, 6, __LINE__);
        if (number >= label_table.capacity) grow_numbered_table(label_table, number);
        label_table.entries[number] = label;
      }
      label->flags |= SYM_NUMBERED;
      label->running_number = label_counter++;
    }
    label->exception_area = static_cast<uint32_t>(kind);
    label->first_record = kLabelRecord;
    label->type = 15;
  }
  append_label_chain(label);
  return label;
}

// Chain labels (class 92) are named "BLBL" and their running number, "BLBL7" for 7; any other
// symbol gets "@CBE7". The 18 bytes hold four letters, any 32-bit number and the terminator.
const char* label_name(symbol* sym) {
  char* at = name_pool_reserve(18);
  std::snprintf(at, 18, "%s%u", sym->storage_class == 92 ? "BLBL" : "@CBE", sym->running_number);
  return at;
}

bool symbol_is_numbered(const symbol* sym) { return (sym->flags & SYM_NUMBERED) != 0; }
const char* symbol_name(const symbol* sym) { return sym->name != nullptr ? sym->name : ""; }

// Frees the tables' entry arrays and clears the lists, flags and label chain; the words themselves
// lie in the arena and are not freed here.
void symbol_stream_reset() {
  std::free(set_lists.entries);
  std::free(value_sets.entries);
  set_lists = {};
  value_sets = {};
  for (symbol_list* list : {&defined_functions, &named_segment_functions, &external_functions,
                            &external_variables, &entry16_list}) {
    std::free(list->entries);
    *list = {};
  }
  first_label = last_label = nullptr;
  label_capacity_wanted = 0;
  needs_fac = false;
  object_flag_defined = false;
  any_entry16 = false;
  // With no cursor the next store_words starts a fresh pool instead of writing into the old one.
  word_cursor = word_end = nullptr;
}
