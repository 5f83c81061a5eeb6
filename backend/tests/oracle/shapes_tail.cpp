// Cases of the enumeration's dimensions among random code, and list ends
// before the generator's gotos (see shapes_tail.h).
#include "shapes_tail.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "enum_builder.h"
#include "shapes_data.h"

namespace oracle {

namespace {

// The enumeration's builders write into the random program through this:
// symbols, functions and labels numbered on from the generator's, and one
// entry per case (linkage 4, no result) that the rig calls with the case's
// argument words.
class random_builder : public case_builder {
 public:
  random_builder(tail_host& h, std::mt19937& rng) : h_(h), rng_(rng) {}
  program& prog() override { return h_.p; }
  int sym() override { return h_.next_sym++; }
  int label() override { return h_.next_label++; }
  size_t add_function(const std::string& name, int linkage, const vtype& result) override {
    function& f = h_.p.functions.emplace_back();
    f.sym = h_.next_fn++;
    f.name = name;
    f.linkage = linkage;
    f.result = result;
    return h_.p.functions.size() - 1;
  }
  int add_param(size_t fi, const vtype& t) override {
    function& f = h_.p.functions[fi];
    f.params.push_back(t);
    int s = sym();
    f.param_syms.push_back(s);
    return s;
  }
  int add_local(size_t fi, const vtype& t) override {
    int s = sym();
    h_.p.decls += h_.local_decl(h_.p.functions[fi].sym, s, t);
    return s;
  }
  // Its first value here (random bytes; 0 for a floating static), not the
  // generator's: its random numbers stay as they were.
  int add_static(const std::string& name, const vtype& t) override {
    for (const static_var& v : h_.p.statics)
      if (v.name == name) {
        std::fprintf(stderr, "kqoracle: a case's static %s named twice\n", name.c_str());
        std::abort();
      }
    static_var v;
    v.sym = sym();
    v.name = name;
    v.type = t.type;
    v.size = t.size;
    for (int b = 0; b < v.size; ++b) v.init.push_back(t.k == 'f' ? 0 : static_cast<uint8_t>(rng_()));
    h_.p.statics.push_back(v);
    return v.sym;
  }
  int agg_item(const std::vector<uint8_t>& bytes) override {
    data_item d;
    d.number = static_cast<int>(h_.p.items.size()) + 1;
    d.type = 13;
    d.size = static_cast<int>(bytes.size());
    d.bytes = bytes;
    h_.p.items.push_back(d);
    h_.p.data_records += "item item=" + n(d.number) + " size=" + n(d.size) + " count=1 type=13 literal=1 value=" +
                         hexbytes(bytes) + "\n";
    return d.number;
  }
  size_t open_entry(long index) override {
    if (entry_ == SIZE_MAX) {
      entry_ = add_function("t" + n(index), 4, t_void());
      h_.p.functions[entry_].entry = true;
    }
    return entry_;
  }
  size_t open_own_entry(long index) override { return open_entry(index); }
  void entry_words(const std::vector<std::vector<uint32_t>>& sets) override { words_ = sets; }
  void count_statements(int) override {}

  // The entry's statements as a fixed body (so that the generator picks
  // no case function as a callee of its own), and the rig's words.
  size_t close() {
    if (entry_ == SIZE_MAX) return SIZE_MAX;
    function& e = h_.p.functions[entry_];
    for (const stmt& s : e.body) e.fixed += s.text;
    e.body.clear();
    h_.p.entry_args[e.name] = words_.empty() ? std::vector<std::vector<uint32_t>>{{}} : words_;
    return entry_;
  }

 private:
  tail_host& h_;
  std::mt19937& rng_;
  size_t entry_ = SIZE_MAX;
  std::vector<std::vector<uint32_t>> words_;
};

// The dimensions, in the order add_case numbers them.
const std::vector<ext_dimension>& tail_dims() {
  static const std::vector<ext_dimension> d = tailcall_dimensions();
  return d;
}
const std::vector<built_dimension>& tree_dims() {
  static const std::vector<built_dimension> d = tree_dimensions();
  return d;
}

}  // namespace

tail_shapes::tail_shapes(tail_host host, const tail_allow& allow, uint32_t seed)
    : h_(std::move(host)), allow_(allow), rng_(seed * 2246822519u + 7) {}

void tail_shapes::cases() {
  if (!chance(2)) return;
  const size_t first_static = h_.p.statics.size();
  int count = 1 + static_cast<int>(pick(2));
  for (int k = 0; k < count; ++k) {
    // A few tries: a case may be pruned, or use what the program may not.
    for (int tries = 0; tries < 16; ++tries)
      if (add_case(static_cast<int>(pick(5)))) break;
  }
  // Statics of class 7 join the initialised data whose size the data
  // shapes give: placed after those before them, an aggregate of more
  // than 3 bytes at a multiple of 4.
  auto placed = [this](size_t end) {
    int total = 0;
    for (size_t i = 0; i < end; ++i) {
      const static_var& v = h_.p.statics[i];
      if (v.sc != 7) continue;
      if (v.type == 13 && v.size > 3) total = (total + 3) & ~3;
      total += v.size;
    }
    return total;
  };
  const int bytes = placed(h_.p.statics.size()) - placed(first_static);
  if (bytes != 0) grow_initialised_data(h_.p, bytes);
}

// Whether a case of this description uses only shapes the program allows.
bool tail_shapes::allowed(const std::string& dimension, const std::string& what) const {
  auto has = [&](const char* s) { return what.find(s) != std::string::npos; };
  int linkage = 4;
  size_t at = what.find("linkage ");
  if (at != std::string::npos) linkage = std::atoi(what.c_str() + at + 8);
  if (linkage != 4 && !allow_.linkages) return false;
  // Known faults: a linkage-16 caller loses ECX and EDX; a linkage-17
  // function of more than one parameter.
  if (!allow_.known && (linkage == 16 || linkage == 17)) return false;
  if (dimension == "tailresult" || dimension == "tailaddr") {
    if (!allow_.calls || !allow_.tailcalls) return false;
    if (has("double") && !allow_.floats) return false;
    if ((has("s12") || has("aggregate")) && !allow_.aggregates) return false;
    if (has("dynamic block") && !allow_.nested) return false;
  } else if (dimension == "members") {
    if (!allow_.aggregates) return false;
    if (has("a static") && !allow_.statics_init) return false;
  } else if (dimension == "argrecs") {
    if (!allow_.calls || !allow_.records) return false;
    if (has("(*&f)") && !allow_.pointers) return false;
  } else if (dimension == "listends") {
    if (!allow_.control || !allow_.gotos) return false;
    if ((has("types") || has("type record") || has("line marker")) && !allow_.records) return false;
  }
  return true;
}

// Case `raw` (at random) of dimension `d`: 0 tailresult, 1 tailaddr, 2
// members, 3 argrecs, 4 listends. False: pruned or not allowed.
bool tail_shapes::add_case(int d) {
  // Its number names its statics and functions: above what the generator's
  // own names end in.
  long index = 9000 + static_cast<long>(pick(1000));
  for (long u : used_)
    if (u == index) return false;
  random_builder b(h_, rng_);
  if (d < 2) {
    const ext_dimension& x = tail_dims()[static_cast<size_t>(d)];
    std::string what;
    std::shared_ptr<const ext_case> c = x.make(static_cast<long>(pick(static_cast<uint32_t>(x.size))), &what);
    if (c == nullptr || !allowed(x.name, what)) return false;
    c->add(b, index);
  } else {
    const built_dimension& x = tree_dims()[static_cast<size_t>(d - 2)];
    built_case c;
    if (!x.make(static_cast<long>(pick(static_cast<uint32_t>(x.size))), c) || c.own_unit || !allowed(x.name, c.what))
      return false;
    c.build(b, index);
  }
  size_t e = b.close();
  if (e != SIZE_MAX) entries_.push_back(e);
  used_.push_back(index);
  return true;
}

std::string tail_shapes::list_ends(const std::string& zero_test) {
  std::string t;
  int count = 1 + static_cast<int>(pick(2));
  for (int k = 0; k < count; ++k) {
    switch (pick(allow_.records ? 7 : 3)) {
      case 0: t += "label label=" + n(h_.next_label++) + "\n"; break;
      case 1: {
        int l = h_.next_label++;
        t += "goto label=" + n(l) + "\nlabel label=" + n(l) + "\n";
        break;
      }
      case 2: {
        int l = h_.next_label++;
        t += zero_test + "jz label=" + n(l) + "\nlabel label=" + n(l) + "\n";
        break;
      }
      case 3: t += "dbg54 value=0 offset=0 w3=0 text=\"t\"\n"; break;
      case 4: t += "dbg55 value=1 offset=0 w3=0 text=\"u\"\n"; break;
      case 5: t += "line value=1 offset=" + n(10 + static_cast<int>(pick(50))) + "\n"; break;
      default: t += "dbg54 value=1 offset=0 w3=0 text=\"t\"\n"; break;
    }
  }
  return t;
}

}  // namespace oracle
