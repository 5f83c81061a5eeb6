// Compiled IL in the rig. The compile loop hands each finished function to
// a consumer that copies its instructions; once the loop is done the copies
// are encoded twice (sizes first, then with every function placed), static
// data is copied out of the unit's data records and symbols are resolved:
// functions of the unit to their entry, externals to the test's addresses,
// statics to their place in the data area.
#include "testrig/compile_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "ilasm/il_text.h"
#include "kq/kq.h"
#include "omf/omf.h"

namespace rig {

namespace {

struct captured {
  const symbol* function;
  std::vector<insn> chain;
};

std::vector<captured>* capture_target = nullptr;
const compile_setup* current_setup = nullptr;

void capture(insn* first, symbol* function) {
  if (current_setup != nullptr && current_setup->inspect) current_setup->inspect(first, function);
  captured c{function, {}};
  for (insn* i = first; i != nullptr; i = i->next) c.chain.push_back(*i);
  capture_target->push_back(std::move(c));
}

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

// Relinks a copied chain.
void relink(std::vector<insn>& chain) {
  for (size_t i = 0; i < chain.size(); ++i) {
    chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    chain[i].prev = i > 0 ? &chain[i - 1] : nullptr;
    chain[i].implicit = nullptr;
  }
}

std::string listing_of(const std::vector<uint8_t>& code, uint32_t origin) {
  std::string text;
  size_t at = 0;
  while (at < code.size()) {
    decoded d = decode(code.data() + at, code.size() - at);
    if (!d.ok) {
      text += "(bad)\n";
      break;
    }
    (void)origin;
    text += d.text + "\n";
    at += d.size;
  }
  return text;
}

// The data area: the unit's segments one after the other, each at a
// multiple of 16, then symbols without a segment base one by one.
struct data_layout {
  std::map<int, uint32_t> base;  // by segment code
  std::map<int, uint32_t> named;  // by user segment (segment code 10)
  uint32_t next = DATA_BASE;
  std::map<const symbol*, uint32_t> loose;

  uint32_t take(uint32_t size) {
    uint32_t at = (next + 15) & ~15u;
    next = at + size;
    return at;
  }
  void plan() {
    for (int code : {2, 8, 1, 11, 3}) base[code] = take(static_cast<uint32_t>(running_size[code]));
    base[4] = take(static_cast<uint32_t>(uninitialised_size));
    for (int32_t j = 1; user_segments != nullptr && j <= user_segment_count; ++j)
      named[j] = take(static_cast<uint32_t>(user_segments[j].running_size));
    // Literals last. The chain holds the unit's own literals (segment 5,
    // from offset 0) and then the code generator's constants (segment 6,
    // again from offset 0): the second part starts at the first record of
    // a segment-6 literal, or where the offsets start again.
    std::set<const void*> of6;
    for (int32_t i = 0; i <= literal_list.count; ++i)
      if (literal_list.entries[i] != nullptr && literal_list.entries[i]->segment == 6)
        of6.insert(literal_list.entries[i]->first_record);
    uint32_t class5 = 0;
    first6 = nullptr;
    for (data_record* r = literal_chain.head; r != nullptr; r = r->next) {
      if (of6.count(r) != 0 || (r != literal_chain.head && static_cast<uint32_t>(r->offset) < class5)) {
        first6 = r;
        break;
      }
      class5 = static_cast<uint32_t>(r->offset + r->used());
    }
    base[5] = take(class5);
    base[6] = take(0x1000);
  }
  const data_record* first6 = nullptr;  // the first record of segment 6 in the literal chain
  uint32_t place(const symbol* s) {
    if (s->segment == 10) {
      auto n = named.find(s->named_segment);
      if (n != named.end()) return n->second + static_cast<uint32_t>(s->offset);
    }
    auto it = base.find(s->segment);
    if (it != base.end()) return it->second + static_cast<uint32_t>(s->offset);
    auto l = loose.find(s);
    if (l != loose.end()) return l->second;
    uint32_t at = take(static_cast<uint32_t>(s->size > 0 ? s->size : 4));
    loose[s] = at;
    return at;
  }
};

void copy_chain(const data_chain& chain, uint32_t base, std::vector<uint8_t>& data,
                const std::function<uint32_t(const symbol*)>& resolve, std::string& error) {
  for (data_record* r = chain.head; r != nullptr; r = r->next) {
    int32_t used = r->used();
    if (r->iterated) {
      // One outer block {repeat, count}, then count inner blocks {repeat,
      // 0, length, content}.
      const uint8_t* p = r->content;
      const uint8_t* end = r->content + used;
      if (end - p < 6) continue;
      uint16_t blocks = static_cast<uint16_t>(p[4] | (p[5] << 8));
      p += 6;
      uint32_t at = base + static_cast<uint32_t>(r->offset) - DATA_BASE;
      for (int b = 0; b < blocks && end - p >= 7; ++b) {
        uint32_t repeat = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
        uint8_t length = p[6];
        p += 7;
        if (end - p < length) break;
        for (uint32_t k = 0; k < repeat; ++k) {
          if (at + length > data.size()) {
            error = "static data beyond the data area";
            return;
          }
          std::memcpy(&data[at], p, length);
          at += length;
        }
        p += length;
      }
      continue;
    }
    uint32_t at = base + static_cast<uint32_t>(r->offset) - DATA_BASE;
    if (at + static_cast<uint32_t>(used) > data.size()) {
      error = "static data beyond the data area";
      return;
    }
    std::memcpy(&data[at], r->content, static_cast<size_t>(used));
    if (r->fixups == nullptr) continue;
    for (fixup_entry* f = r->fixups->first; f != nullptr; f = f->next) {
      uint32_t where = at + static_cast<uint32_t>(f->location - r->content);
      uint32_t value = (f->target != nullptr ? resolve(f->target) : 0) + static_cast<uint32_t>(f->addend);
      auto put = [&](uint32_t off, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) data[where + off + i] = static_cast<uint8_t>(v >> (8 * i));
      };
      if (where + 6 > data.size()) continue;
      switch (f->kind) {
        case 0: put(0, value, 4); break;
        case 2: {
          // The selector of the segment the target lies in, as the linker
          // gives it: code for a function, data for anything else.
          const symbol* t = f->target;
          bool code = t != nullptr && (t->storage_class == 9 || t->storage_class == 10 || t->storage_class == 11);
          put(0, value, 4);
          put(4, code ? CODE_SELECTOR : DATA_SELECTOR, 2);
          break;
        }
        case 3: put(0, DATA_SELECTOR, 2); break;
        default: put(0, value & 0xFFFF, 2); put(2, DATA_SELECTOR, 2); break;
      }
    }
  }
}

}  // namespace

namespace {

// Option slots every compile starts from (before the unit's own option
// records): KQ_RIG_OPTIONS="77=3,122=1" runs a test program's corpora
// again under other code-generation options.
std::vector<std::pair<int, int32_t>> option_defaults() {
  std::vector<std::pair<int, int32_t>> out;
  const char* text = std::getenv("KQ_RIG_OPTIONS");
  if (text == nullptr) return out;
  std::string t(text);
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find(',', at);
    if (end == std::string::npos) end = t.size();
    std::string item = t.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      int slot = std::atoi(item.substr(0, eq).c_str());
      if (slot >= 0 && slot < kOptionSlots)
        out.emplace_back(slot, static_cast<int32_t>(std::atol(item.substr(eq + 1).c_str())));
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

const compiled_function* compiled_unit::function(const std::string& name) const {
  for (const compiled_function& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}

compiled_unit compile(std::string_view il_text, const compile_setup& setup) {
  compiled_unit unit;
  ilasm::il_streams streams;
  if (!ilasm::assemble(il_text, streams, unit.error)) return unit;

  std::random_device random;
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::string stem = "kqrig_" + std::to_string(random()) + std::to_string(random());
  std::filesystem::path base = directory / stem;
  std::string error;
  if (!ilasm::write_streams(streams, base.string(), error)) {
    unit.error = error;
    return unit;
  }

  reset_backend_state();
  reset_options();
  static const std::vector<std::pair<int, int32_t>> defaults = option_defaults();
  for (auto [slot, value] : defaults) options[slot] = value;
  kq_exit_hook = throw_stop;
  option_index[OPT_O] = 1;
  if (setup.level >= 0) level = setup.level;
  // The object file gets the streams' unique name: tests in parallel
  // processes must not share one (the second open is a sharing violation).
  std::string object_path = base.string() + ".obj";
  std::snprintf(object_name, sizeof object_name, "%s", object_path.c_str());
  std::vector<captured> functions;
  capture_target = &functions;
  current_setup = &setup;
  function_chain_consumer = capture;
  assemble_beside_consumer = setup.object;
  // KQ opens its streams by name under the directory TMP names: for the run
  // TMP names the streams' directory and the names are bare, so whatever TMP
  // the caller has set does not matter.
  std::string names[3] = {stem + ".wh", stem + ".wi", stem + ".w"};
  const char* caller_tmp = std::getenv("TMP");
  const std::optional<std::string> saved_tmp =
      caller_tmp != nullptr ? std::optional<std::string>(caller_tmp) : std::nullopt;
  setenv("TMP", directory.c_str(), 1);
  try {
    begin_run(names[0].c_str(), names[1].c_str(), names[2].c_str(), object_name, a_value, level, false);
    compile_functions();
  } catch (const kq_stop& stop) {
    unit.message = stop.message;
    unit.error = "message " + std::to_string(stop.message) + " (module " + std::to_string(stop.module) + ", line " +
                 std::to_string(stop.line) + ", code " + std::to_string(stop.code) + ") ended the run";
  }
  if (saved_tmp)
    setenv("TMP", saved_tmp->c_str(), 1);
  else
    unsetenv("TMP");
  function_chain_consumer = nullptr;
  assemble_beside_consumer = false;
  current_setup = nullptr;
  capture_target = nullptr;
  kq_exit_hook = nullptr;
  unit.severity = highest_severity;
  if (setup.object) {
    std::ifstream in(object_path, std::ios::binary);
    unit.object.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const char* suffix : {".wh", ".wi", ".w", ".obj"}) {
    std::error_code ec;
    std::filesystem::remove(base.string() + suffix, ec);
  }
  if (unit.message != 0) {
    reset_backend_state();
    return unit;
  }

  data_layout layout;
  layout.plan();
  std::map<const symbol*, uint32_t> entries;
  std::string unresolved;
  auto resolve = [&](const symbol* s) -> uint32_t {
    auto e = entries.find(s);
    if (e != entries.end()) return e->second;
    std::string name = symbol_name(s);
    auto x = setup.externals.find(name);
    if (x != setup.externals.end()) return x->second;
    if (s->storage_class == 92 || s->segment == 0) {
      // Neither placed data nor an external the test knows.
      if (unresolved.empty()) unresolved = name.empty() ? "a nameless symbol" : name;
      return 0;
    }
    return layout.place(s);
  };

  // Pass 1: sizes and entry offsets; pass 2: every symbol placed.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t origin = CODE_BASE;
    unit.code.clear();
    unit.functions.clear();
    for (captured& c : functions) {
      relink(c.chain);
      assembly a;
      a.origin = origin;
      bool ok = pass == 0 ? assemble(c.chain.empty() ? nullptr : &c.chain[0], a,
                                     std::function<uint32_t(const symbol*)>(
                                         [](const symbol*) -> uint32_t { return 0; }))
                          : assemble(c.chain.empty() ? nullptr : &c.chain[0], a, resolve);
      if (!ok) {
        unit.error = std::string(symbol_name(c.function)) + ": " + a.error;
        reset_backend_state();
        return unit;
      }
      compiled_function f;
      f.name = symbol_name(c.function);
      f.start = origin;
      auto entry = a.labels.find(c.function);
      f.address = entry != a.labels.end() ? origin + entry->second : origin;
      f.size = static_cast<uint32_t>(a.code.size());
      f.linkage = c.function->linkage;
      f.param_bytes = c.function->param_bytes;
      f.frame_size = c.function->frame_or_next;
      f.chain = c.chain;
      if (setup.listing) f.listing = listing_of(a.code, origin);
      entries[c.function] = f.address;
      // Further entry points: function symbols defined by a label inside
      // the function's code, callable by name as the function is.
      std::vector<compiled_function> further;
      for (auto [s, at] : a.labels) {
        if (s == c.function || s == nullptr || s->type != 14) continue;
        compiled_function e;
        e.name = symbol_name(s);
        e.start = origin;
        e.address = origin + at;
        e.linkage = s->linkage;
        e.param_bytes = c.function->param_bytes;
        e.frame_size = c.function->frame_or_next;
        entries[s] = e.address;
        further.push_back(std::move(e));
      }
      unit.code.resize(origin - CODE_BASE);
      unit.code.insert(unit.code.end(), a.code.begin(), a.code.end());
      origin = (CODE_BASE + static_cast<uint32_t>(unit.code.size()) + 15) & ~15u;
      unit.functions.push_back(std::move(f));
      for (compiled_function& e : further) unit.functions.push_back(std::move(e));
    }
    if (CODE_BASE + unit.code.size() > CODE_BASE + MACHINE_CODE_SIZE) {
      unit.error = "code larger than the rig's code area";
      reset_backend_state();
      return unit;
    }
  }
  for (compiled_function& f : unit.functions) relink(f.chain);

  unit.data.assign(DATA_SIZE, 0);
  for (int code : {2, 8, 1, 11, 3}) copy_chain(chains[code], layout.base[code], unit.data, resolve, error);
  {
    // The literal chain in its two parts (see data_layout::plan).
    data_chain first = literal_chain, second = literal_chain;
    data_record* cut = nullptr;  // the last record before the second part
    for (data_record* r = literal_chain.head; r != nullptr && r != layout.first6; r = r->next) cut = r;
    if (layout.first6 != nullptr && cut != nullptr) {
      data_record* keep = cut->next;
      cut->next = nullptr;
      copy_chain(first, layout.base[5], unit.data, resolve, error);
      cut->next = keep;
      second.head = const_cast<data_record*>(layout.first6);
      copy_chain(second, layout.base[6], unit.data, resolve, error);
    } else {
      // One part: segment 6 when it starts the chain, else segment 5.
      copy_chain(literal_chain, layout.first6 != nullptr ? layout.base[6] : layout.base[5], unit.data, resolve, error);
    }
  }
  for (auto [j, at] : layout.named) copy_chain(user_segments[j].chain, at, unit.data, resolve, error);
  for (symbol_list* list : {&statics_list, &public_list, &readonly_public_list, &named_public_list, &communal_list})
    for (int32_t i = 0; i <= list->count; ++i)
      if (list->entries[i] != nullptr && list->entries[i]->name != nullptr)
        unit.statics[list->entries[i]->name] = layout.place(list->entries[i]);
  if (layout.next > DATA_BASE + DATA_SIZE) error = "static data beyond the data area";
  if (!error.empty()) {
    unit.error = error;
  } else if (!unresolved.empty()) {
    unit.error = "unresolved symbol " + unresolved;
  } else {
    unit.ok = true;
  }
  for (const compiled_function& f : unit.functions) unit.listing += f.name + ":\n" + f.listing;
  reset_backend_state();
  return unit;
}

void load(emulator& m, const compiled_unit& unit) {
  m.write(CODE_BASE, unit.code);
  m.write(DATA_BASE, unit.data);
}

call_result call(emulator& m, const compiled_unit& unit, const std::string& name,
                 const std::vector<uint32_t>& args, cpu_regs seed) {
  const compiled_function* f = unit.function(name);
  if (f == nullptr) {
    call_result r;
    r.error = "no function " + name;
    return r;
  }
  return call(m, *f, args, seed);
}

call_result call(emulator& m, const compiled_function& fn, const std::vector<uint32_t>& args, cpu_regs seed) {
  const compiled_function* f = &fn;
  symbol probe{};
  probe.linkage = f->linkage;
  const linkage_row& row = function_linkage(&probe);
  // Sized once and filled in place: the selector word (linkage 14), then the
  // arguments in the row's stack order.
  const size_t lead = f->linkage == 14 ? 1 : 0;
  std::vector<uint32_t> words(lead + args.size());
  if (lead != 0) words[0] = CODE_SELECTOR;
  if (row.last_arg_first) std::copy(args.begin(), args.end(), words.begin() + static_cast<std::ptrdiff_t>(lead));
  else std::reverse_copy(args.begin(), args.end(), words.begin() + static_cast<std::ptrdiff_t>(lead));
  return m.call(f->address, words, seed);
}

}  // namespace rig
