// Text dumps for golden tests (see il_dump.h). Deterministic: everything is
// listed in table, chain or list order.
#include "driver/il_dump.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "driver/il_nodes.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"

namespace {

// Formats into a 512-byte buffer; snprintf cuts longer output, so each piece stays under 512
// characters.
std::string format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Null prints "-". A numbered symbol prints a prefix chosen by storage class 92 plus its running
// number (class 92, running number 7 gives BLBL7). Otherwise it prints the quoted name, or "#" and
// the table number when there is no name.
std::string symbol_ref(const symbol* sym) {
  if (sym == nullptr) return "-";
  if ((sym->flags & SYM_NUMBERED) != 0)
    return format("%s%u", sym->storage_class == 92 ? "BLBL" : "@CBE", sym->running_number);
  if (sym->name != nullptr) return format("\"%s\"", sym->name);
  return format("#%u", sym->number);
}

// Each byte becomes two lowercase hex digits with no separator: {0x0a, 0xff} gives "0aff". An n of
// 0 gives an empty string.
std::string hex(const uint8_t* p, long n) {
  std::string s;
  for (long i = 0; i < n; ++i) s += format("%02x", p[i]);
  return s;
}

// Writes one line per record in chain order, then one indented line for each of its fix-ups in
// list order.
std::string dump_chain(const char* label, const data_chain& chain) {
  std::string out;
  for (const data_record* rec = chain.head; rec != nullptr; rec = rec->next) {
    // `last` points at the last byte written, so content at p and last at p+3 give 4 bytes. A null
    // `last` means nothing was written and gives length 0.
    long used = rec->last == nullptr ? 0 : rec->last - rec->content + 1;
    out += format("%s record offset=%d %s", label, rec->offset, rec->iterated ? "iterated" : "plain");
    // Comdat flags are printed only for a record that has a comdat start.
    if (rec->comdat_start != nullptr) out += format(" comdat_flags=%u", rec->comdat_flags);
    out += format(" length=%ld bytes=", used) + hex(rec->content, used) + "\n";
    if (rec->fixups == nullptr) continue;
    // A fix-up's `at` is its location measured from the start of the record's content.
    for (const fixup_entry* f = rec->fixups->first; f != nullptr; f = f->next)
      out += format("  fixup at=%ld target=%s addend=%d kind=%u source=%s\n",
                    static_cast<long>(f->location - rec->content), symbol_ref(f->target).c_str(), f->addend,
                    f->kind, symbol_ref(f->source).c_str());
  }
  return out;
}

}  // namespace

// The fixed fields are always printed. The rest are added only when nonzero or set, in this order.
std::string dump_symbol(const symbol* sym) {
  std::string out = format("symbol %u %s sc=%u type=%u size=%d align=%u seg=%d offset=%d", sym->number,
                           symbol_ref(sym).c_str(), sym->storage_class, sym->type, sym->size, sym->align,
                           sym->segment, sym->offset);
  if (sym->named_segment != 0) out += format(" named_segment=%d", sym->named_segment);
  if (sym->list_index != 0) out += format(" list_index=%d", sym->list_index);
  if (sym->flags != 0) out += format(" flags=0x%x", sym->flags);
  if (sym->stream_flags != 0) out += format(" sflags=0x%x", sym->stream_flags);
  if (sym->attr_flags != 0) out += format(" aflags=0x%x", sym->attr_flags);
  if (sym->function_flags != 0) out += format(" fflags=0x%x", sym->function_flags);
  if (sym->linkage != 0) out += format(" linkage=%u", sym->linkage);
  if (sym->owner != nullptr) out += " owner=" + symbol_ref(sym->owner);
  return out + "\n";
}

std::string dump_symbols() {
  std::string out;
  // Walks numbers 1 through `highest`, stopping short of `capacity` so the index stays inside
  // `entries`. Slot 0 and empty slots are never listed.
  for (int32_t n = 1; n <= symbol_table.highest && n < symbol_table.capacity; ++n)
    if (symbol_table.entries[n] != nullptr) out += dump_symbol(symbol_table.entries[n]);
  return out;
}

std::string dump_data_records() {
  std::string out;
  // The fixed segment chains are listed in this order. The literal chain follows, then named
  // segments 1..count (none when `user_segments` is null), then the seg16 data and literal tables,
  // each 0..current inclusive.
  for (int code : {1, 2, 3, 8, 11, 18, 19, 20}) out += dump_chain(format("seg%d", code).c_str(), chains[code]);
  out += dump_chain("literal", literal_chain);
  for (int32_t i = 1; user_segments != nullptr && i <= user_segment_count; ++i)
    out += dump_chain(format("named%d", i).c_str(), user_segments[i].chain);
  for (int32_t i = 0; i <= seg16_data.current; ++i)
    out += dump_chain(seg16_data.entries[i].name, seg16_data.entries[i].chain);
  for (int32_t i = 0; i <= seg16_literal.current; ++i)
    out += dump_chain(seg16_literal.entries[i].name, seg16_literal.entries[i].chain);
  return out;
}

std::string dump_lists() {
  std::string out;
  const std::pair<const char*, const symbol_list*> lists[] = {
      {"statics", &statics_list}, {"public", &public_list}, {"readonly_public", &readonly_public_list},
      {"named_public", &named_public_list}, {"communal", &communal_list}, {"comdat", &comdat_list},
      {"readonly_comdat", &readonly_comdat_list}, {"named_comdat", &named_comdat_list},
      {"literal", &literal_list}, {"seg16_public", &seg16_public_list}, {"seg16_uninit", &seg16_uninit_list},
      {"seg16_communal", &seg16_communal_list}, {"defined_functions", &defined_functions},
      {"named_segment_functions", &named_segment_functions}, {"external_functions", &external_functions},
      {"external_variables", &external_variables}, {"entry16", &entry16_list}};
  for (const auto& [name, list] : lists) {
    // `count` is the last index, not the size. A count below 0 is an empty list and prints no
    // line; a count of 2 lists entries 0, 1 and 2.
    if (list->count < 0) continue;
    out += name;
    out += ":";
    for (int32_t i = 0; i <= list->count; ++i) out += " " + symbol_ref(list->entries[i]);
    out += "\n";
  }
  return out;
}

std::string dump_node(const il_node* node) {
  std::string out = format("%s class=%u type=%u size=%d value=%d offset=%d", opcode_table[node->opcode].mnemonic,
                           node->rec_class, node->type, node->size, node->value, node->offset);
  if (node->sym != nullptr) out += " sym=" + symbol_ref(node->sym);
  if (node->nops != 0) out += format(" nops=%u", node->nops);
  if (node->aux_byte != 0) out += format(" aux_byte=%u", node->aux_byte);
  // A three-way branch prints its labels and returns early, so it never gets the side= or aux
  // parts.
  if (node->opcode == il_op::three_way_branch && node->side != nullptr) {
    // Three-way branch: the label symbols stand in side words 0, 1 and 3.
    out += " labels=" + symbol_ref(reinterpret_cast<const symbol*>(node->side->word[0])) + "," +
           symbol_ref(reinterpret_cast<const symbol*>(node->side->word[1])) + "," +
           symbol_ref(reinterpret_cast<const symbol*>(node->side->word[3]));
    return out + "\n";
  }
  // Only side words 0, 1 and 3 are shown; word 2 is left out.
  if (node->side != nullptr)
    out += format(" side=%ld,%ld,%ld", static_cast<long>(node->side->word[0]),
                  static_cast<long>(node->side->word[1]), static_cast<long>(node->side->word[3]));
  // What `aux` holds follows from the fields of the class that made the node.
  const class_layout* layout = class_layout_of(node->rec_class);
  // A class without a layout ends the line after the common fields.
  if (layout == nullptr) return out + "\n";
  // Checked in this order: a class with aux_value never reaches the debug-block or text cases.
  if (layout->has(rec_field::aux_value)) {
    out += format(" aux=%ld", static_cast<long>(node->aux));
  } else if (layout->has(rec_field::debug_words)) {
    // Debug block: 32 bytes of record words, then the name.
    const auto* block = node->aux_ptr<const uint8_t>();
    const char* name;
    // Copies out the name pointer stored at byte 32 of the block; memcpy avoids any alignment
    // need.
    std::memcpy(&name, block + 32, sizeof name);
    out += " block=" + hex(block, 32) + format(" name=\"%s\"", name);
  } else if (layout->has(rec_field::text) && layout->kind == class_kind::node) {
    // Text is printed only for node-class layouts and only when `aux` is nonzero.
    if (node->aux != 0) out += format(" text=\"%s\"", node->aux_ptr<const char>());
  }
  return out + "\n";
}
