// The generator: random programs whose every operation is defined (no
// division by zero or overflow of a quotient, shift counts that the
// program's options define, loops that end, locals written before they are
// read), written as IL text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include "program.h"
#include "shapes_data.h"
#include "shapes_b.h"
#include "shapes_reach.h"
#include "shapes_forms.h"
#include "shapes_x87.h"
#include "shapes_alloc.h"
#include "shapes_tail.h"

namespace oracle {

// Type records every program declares: the fixed ones, then one aggregate
// record for each size from 1 to kMaxAgg.
enum : int {
  TR_INT = 1, TR_DOUBLE = 2, TR_VOID = 3, TR_S12 = 4, TR_DPTR = 5, TR_CPTR = 6, TR_UINT = 7,
  TR_S24 = 8, TR_FLOAT = 9, TR_LDOUBLE = 10, TR_SHORT = 11, TR_USHORT = 12, TR_CHAR = 13, TR_UCHAR = 14,
  TR_AGG0 = 20
};
constexpr int kMaxAgg = 40;

int typerec_of(const vtype& t) {
  switch (t.k) {
    case 'i':
      if (t.size == 1) return t.type == 6 ? TR_UCHAR : TR_CHAR;
      if (t.size == 2) return t.type == 6 ? TR_USHORT : TR_SHORT;
      return t.type == 6 ? TR_UINT : TR_INT;
    case 'p': return TR_DPTR;
    case 'c': return TR_CPTR;
    case 'f': return t.size == 4 ? TR_FLOAT : t.size == 8 ? TR_DOUBLE : TR_LDOUBLE;
    case 's':
      // A record the program does not declare would make KQ refuse the
      // program as malformed and hide what the case meant to check.
      if (t.size < 1 || t.size > kMaxAgg) {
        std::fprintf(stderr, "kqoracle: no type record declared for a %d-byte aggregate\n", t.size);
        std::abort();
      }
      return TR_AGG0 + t.size;
    case 'e': case 'q': case 'z': return x87_shape_typerec(t);
    default: return TR_VOID;
  }
}

std::string n(int64_t v) { return std::to_string(v); }

// The 80-bit pattern of a double, as the x87 stores it.
void put_extended(double d, uint8_t* out) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  uint64_t sign = bits >> 63, exp = (bits >> 52) & 0x7FF, frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant;
  uint32_t e;
  if (exp == 0 && frac == 0) {
    mant = 0;
    e = 0;
  } else if (exp == 0x7FF) {
    e = 0x7FFF;
    mant = (uint64_t{1} << 63) | (frac << 11);
  } else {
    e = static_cast<uint32_t>(exp) - 1023 + 16383;
    mant = (uint64_t{1} << 63) | (frac << 11);
  }
  std::memcpy(out, &mant, 8);
  uint16_t top = static_cast<uint16_t>(e | (sign << 15));
  std::memcpy(out + 8, &top, 2);
}


std::string hexbytes(const std::vector<uint8_t>& b) {
  static const char* x = "0123456789abcdef";
  std::string t = "hex:";
  for (uint8_t c : b) {
    t += x[c >> 4];
    t += x[c & 15];
  }
  return t;
}

std::string hexwords(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return hexbytes(b);
}

namespace {

constexpr int kStructSize = 12;
constexpr int kAreaSize = 32;  // sa and sb

struct var {
  int sym;
  vtype t;
};

struct field {  // a bit-field member
  int sym = 0;
  bool is_signed = false;
};

std::string tn(const vtype& t) { return " type=" + n(t.type) + " size=" + n(t.size) + "\n"; }



class generator {
 public:
  generator(uint32_t seed, const shapes& s) : arng_(seed * 2654435761u + 1), rng_(seed), s_(s), seed_(seed) {}

  program build() {
    // Options the program sets for itself: the shift-count range (slot 113)
    // and relaxed floating point (slot 81), under which no single-precision
    // value and no NaN or infinity is made (nothing says when a value is
    // narrowed then).
    slot113_ = !s_.wideshifts || chance(3);
    relaxed_ = s_.floats && chance(8);
    if (slot113_) p_.slots.emplace_back(113, 1);
    if (relaxed_) p_.slots.emplace_back(81, 1);
    p_.slots_by_record = s_.records && chance(3);
    p_.alt_records = s_.records && chance(2);
    specials_ = s_.floats && s_.specials && !relaxed_;
    p_.specials = specials_;
    p_.callees_first = s_.known && chance(4);
    // The aggregate sizes of this program: a few, so that values, parameters
    // and results of one size meet.
    static const int kAggSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 20};
    int na = 2 + static_cast<int>(pick(2));
    for (int k = 0; k < na; ++k) agg_sizes_.push_back(kAggSizes[pick(13)]);

    // Statics: integers of every width, floating values of every width, two
    // 32-byte areas that aggregates are stored into, an array of words and
    // a word the helpers record in.
    for (int i = 0; i < 6; ++i) {
      static const int kSizes[] = {4, 4, 2, 1, 4, 2};
      static const bool kUnsigned[] = {false, true, false, true, false, true};
      int size = s_.narrow ? kSizes[i] : 4;
      add_static("g" + n(i), kUnsigned[i] ? 6 : 5, size);
      ints_.push_back({p_.statics.back().sym, t_int(size, kUnsigned[i])});
    }
    if (s_.floats) {
      for (int i = 0; i < 2; ++i) {
        add_static("d" + n(i), 11, 8);
        floats_.push_back({p_.statics.back().sym, t_float(8)});
      }
      if (!relaxed_) {
        add_static("f0", 11, 4);
        floats_.push_back({p_.statics.back().sym, t_float(4)});
      }
      add_static("e0", 11, 10);
      floats_.push_back({p_.statics.back().sym, t_float(10)});
    }
    if (s_.aggregates) {
      add_static("sa", 13, kAreaSize);
      sa_ = p_.statics.back().sym;
      add_static("sb", 13, kAreaSize);
      sb_ = p_.statics.back().sym;
    }
    add_static("arr", 13, 32);
    arr_ = p_.statics.back().sym;
    add_static("seen", 5, 4);
    seen_ = p_.statics.back().sym;
    if (s_.bitfields) bitfield_statics();
    if (s_.statics_init) initialised_statics();
    if (s_.records) records();
    if (s_.endless) p_.stop_sym = next_fn_++;
    if (s_.forms) lend_forms();

    // Helpers with fixed bodies, then the generated functions; a function
    // calls only those made after it, so nothing recurses.
    int count = 3 + static_cast<int>(pick(4));
    for (int i = 0; i < count; ++i) p_.functions.emplace_back().sym = next_fn_++;
    if (s_.aggregates) {
      mk_ = make_mk();
      gp_ = make_gp();
      use_ = make_use();
    }
    if (s_.pointers) {
      bin_[0] = make_bin(0);
      bin_[1] = make_bin(1);
      pk_ = make_pk();
      if (s_.aggregates) use1_ = make_use1();
    }
    if (!fields_.empty()) bp_ = make_bp();
    if (s_.records) data_leaves_ = add_data_shapes(p_, {rng_, next_sym_, next_fn_, arr_});
    if (s_.calls && s_.tailcalls) {
      shapes_b::host h = sb_host();
      shb_.helpers(h);
    }
    if (s_.records) {
      add_static("checks", 5, 4);
      shapes_b::host h = sb_host();
      shb_.check_handler(h, p_.statics.back().sym);
    }
    if (s_.records && chance(4)) p_.tail = "line value=0 offset=" + n(1 + pick(50)) + "\neoi\n";
    p_.split_params = s_.records && chance(4);
    x87_helpers();
    if (s_.linkages && s_.calls && s_.aggregates && apick(2) == 0) alloc_ = make_alloc_helpers();
    reach_helpers();
    tail_helpers();
    // Signatures first (callers need their callees'), then bodies.
    for (int i = 0; i < count; ++i) signature(i, count);
    pair_tail_calls(count);
    if (s_.nested) nested_functions(count);
    for (int i = 0; i < count; ++i) fill(i);
    for (size_t i = 0; i < p_.functions.size(); ++i)
      if (p_.functions[i].owner >= 0 && p_.functions[i].fixed.empty()) fill(static_cast<int>(i));
    // Argument sets of the entries.
    for (int k = 0; k < 3; ++k) {
      std::vector<uint32_t> words;
      for (int w = 0; w < 12; ++w) words.push_back(static_cast<uint32_t>(constant()));
      p_.arg_sets.push_back(words);
    }
    for (static_var& v : p_.statics)
      if (!v.initialised && v.init.empty()) {  // (the tail shapes give theirs)
        for (int b = 0; b < v.size; ++b) v.init.push_back(static_cast<uint8_t>(pick(4) == 0 ? 0 : rng_()));
        if (v.type == 11) {
          double d = static_cast<double>(static_cast<int>(pick(64)) - 32) / 4;
          if (specials_ && chance(6)) d = special();
          v.init.assign(static_cast<size_t>(v.size), 0);
          if (v.size == 4) {
            float f = static_cast<float>(d);
            std::memcpy(v.init.data(), &f, 4);
          } else if (v.size == 8) {
            std::memcpy(v.init.data(), &d, 8);
          } else {
            put_extended(d, v.init.data());
          }
        }
      }
    return std::move(p_);
  }

 private:
  uint32_t pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(rng_); }
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(static_cast<uint32_t>(v.size()))];
  }

  int32_t constant() {
    static const int32_t kValues[] = {0, 1, -1, 2, 3, 7, 100, -300, 255, 256, -128, 0x7fff, 0x8000, 200, 40,
                                      0x7fffffff, static_cast<int32_t>(0x80000000u), 0x12345, -0x10000, 31, 32};
    return chance(2) ? kValues[pick(sizeof kValues / sizeof kValues[0])] : static_cast<int32_t>(rng_());
  }
  double special() {
    static const double kSpecial[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0};
    return kSpecial[pick(5)];
  }
  int pick_linkage() {
    static const int kLinkages[] = {1, 1, 4, 6, 13, 14, 15, 16, 17};
    int l = kLinkages[pick(9)];
    return l == 16 && !s_.known ? 6 : l;  // a linkage-16 caller loses ECX and EDX (a known fault)
  }
  int agg_size() { return agg_sizes_[pick(static_cast<uint32_t>(agg_sizes_.size()))]; }

  // A random value type for a parameter or an argument.
  vtype value_type(bool aggregates) {
    switch (pick(12)) {
      case 0: return t_int(chance(2) ? 1 : 2, chance(2));
      case 1: case 2:
        if (s_.floats) return t_float(chance(2) ? 8 : (relaxed_ || chance(2)) ? 10 : 4);
        return t_int();
      case 3:
        if (aggregates && s_.aggregates) return t_agg(agg_size());
        return t_int();
      default: return t_int();
    }
  }
  // A random result type for a function of linkage `linkage`.
  vtype result_type(int linkage) {
    if (linkage == 17) return t_void();
    switch (pick(10)) {
      case 0: case 1: case 2: return t_int();
      case 3: return s_.narrow ? t_int(chance(2) ? 1 : 2, chance(2)) : t_int();
      case 4: case 5:
        if (s_.floats && linkage != 16) return t_float(chance(2) ? 8 : (relaxed_ || chance(2)) ? 10 : 4);
        return t_int();
      case 6: case 7:
        if (s_.aggregates) return t_agg(agg_size());
        return t_int();
      default: return t_void();
    }
  }

  void signature(int i, int count) {
    function& f = p_.functions[static_cast<size_t>(i)];
    f.name = "f" + n(i);
    f.linkage = (i == 0 || !s_.linkages) ? 4 : pick(3) == 0 ? 4 : pick_linkage();
    f.result = result_type(f.linkage);
    if (i == 0 && f.result.k == 's') f.result = t_int();
    int params = static_cast<int>(pick(5));
    if (f.linkage == 17 && !s_.known) params = std::min(params, 1);
    for (int k = 0; k < params; ++k) f.params.push_back(value_type(true));
    // A variable argument list: the fixed parameters end with an int, after
    // which the callee finds the variable arguments.
    if (f.linkage == 1 && i != 0 && s_.calls && s_.variadic && chance(3)) {
      f.variadic = true;
      f.sflags |= 0x20;
      if (!s_.known && f.result.k == 's') f.result = t_int();
      f.params.push_back(t_int());
      int k = 1 + static_cast<int>(pick(3));
      for (int j = 0; j < k; ++j) f.extras.push_back(value_type(true));
    }
    if (p_.callees_first && chance(2)) f.sflags |= 0x2;  // its register usage may be recorded
    f.pure = i != 0 && chance(2);
    f.entry = f.linkage == 4 && f.result.k != 's';
    (void)count;
  }

  // Functions nested in generated ones (level 2) and in those (level 3):
  // they read and write the locals and parameters of the functions around
  // them; only the function they are nested in calls them.
  void nested_functions(int count) {
    for (int i = 0; i < count; ++i) {
      if (!chance(3)) continue;
      int parent = i;
      int level = 2;
      int k = 1 + static_cast<int>(pick(2));
      for (int j = 0; j < k; ++j) {
        function& g = p_.functions.emplace_back();
        g.sym = next_fn_++;
        g.owner = parent;
        g.level = level;
        g.name = p_.functions[static_cast<size_t>(parent)].name + "n" + n(j);
        static const int kLinkages[] = {1, 4, 6, 13, 15};
        g.linkage = s_.linkages ? kLinkages[pick(5)] : 4;
        g.result = chance(4) ? t_void() : t_int();
        int params = static_cast<int>(pick(3));
        for (int q = 0; q < params; ++q) g.params.push_back(t_int());
        g.pure = p_.functions[static_cast<size_t>(parent)].pure || chance(2);
        // The next one is nested in this one, now and then.
        if (level == 2 && chance(2)) {
          parent = static_cast<int>(p_.functions.size() - 1);
          level = 3;
        }
      }
    }
  }

  // Some functions return what a later one returns, called with as many
  // arguments, one more or one fewer: the call-then-return shapes.
  void pair_tail_calls(int count) {
    // From the last: a callee's signature is final before a caller copies it.
    for (int i = count - 2; i >= 1; --i) {
      if (!s_.calls || !s_.tailcalls || !chance(2)) continue;
      function& f = p_.functions[static_cast<size_t>(i)];
      int j = i + 1 + static_cast<int>(pick(static_cast<uint32_t>(count - i - 1)));
      const function& g = p_.functions[static_cast<size_t>(j)];
      if (g.variadic || g.owner >= 0) continue;
      if (g.result.k == 'f' && (f.linkage == 16 || f.linkage == 17)) continue;
      if (f.linkage == 17 && g.result.k != 'v') continue;
      if (!s_.known && f.variadic && g.result.k == 's') continue;
      if (!s_.known && (f.linkage == 17 || g.result.k == 's')) continue;
      f.result = g.result;
      if (!f.variadic) {
        f.params = g.params;
        int shape = static_cast<int>(pick(3));
        if (shape == 1 && !f.params.empty()) f.params.pop_back();
        if (shape == 2) f.params.push_back(t_int());
      }
      if (f.pure && !g.pure) f.pure = false;
      f.entry = f.linkage == 4 && f.result.k != 's';
      tail_[i] = j;
    }
  }

  // Two 16-byte arrays with initial values, one in a segment of its own
  // name and one in the default data; their words are written in a mixed
  // order, so each chain gets writes behind its high-water mark between
  // writes into the other. The code only reads them.
  void initialised_statics() {
    p_.data_records += "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"MYSEG\"\n";
    std::vector<std::pair<int, int>> words;
    for (int a = 0; a < 2; ++a) {
      static_var v;
      v.sym = next_sym_++;
      v.name = "ia" + n(a);
      v.type = 13;
      v.size = 16;
      v.initialised = true;
      v.segment = a == 0 ? "MYSEG" : "";
      v.init.assign(16, 0);
      p_.data_records += "symbol num=" + n(v.sym) + " size=16 type=13 sc=" + (a == 0 ? "4 seg=1" : "4") +
                         " sflags=0x80000000 name=\"" + v.name + "\"\n";
      p_.statics.push_back(v);
      initialised_.push_back(v.sym);
      for (int w = 0; w < 4; ++w)
        if (!chance(5)) words.emplace_back(static_cast<int>(p_.statics.size() - 1), w);
    }
    std::shuffle(words.begin(), words.end(), rng_);
    for (auto [idx, w] : words) {
      static_var& v = p_.statics[static_cast<size_t>(idx)];
      uint32_t value = static_cast<uint32_t>(constant());
      for (int b = 0; b < 4; ++b) v.init[static_cast<size_t>(4 * w + b)] = static_cast<uint8_t>(value >> (8 * b));
      p_.data_records += "init off=" + n(4 * w) + " esize=4 sym=" + n(v.sym) + " etype=5 value=i32:" +
                         n(static_cast<int32_t>(value)) + "\n";
    }
  }

  // Data the IL gives in other records: data items (read as constants and
  // through their addresses), a static of addresses (etype 17 and 18) and
  // one of floating values of every width, a static given whole, bytes
  // given by a repeat count; unit records the code does not depend on
  // (texts, values, exports, imports, the comment, named code segments).
  void records() {
    std::string& d = p_.data_records;
    // Table sizes given ahead (symbols, types, data items: the tables only
    // grow).
    d += "unitdir value=1 w3=" + n(300 + static_cast<int>(pick(400))) + "\nunitdir value=2 w3=" +
         n(50 + static_cast<int>(pick(200))) + "\nunitdir value=5 w3=" + n(10 + static_cast<int>(pick(100))) + "\n";
    // The label table's size, which with labels numbered across units (slot
    // 123) also places the unit's label 1 after it.
    if (chance(2)) d += "unitdir value=7 w3=" + n(2000 + static_cast<int>(pick(500))) + "\n";
    // Data items.
    int count = 2 + static_cast<int>(pick(3));
    for (int k = 0; k < count; ++k) {
      data_item it;
      it.number = k + 1;
      switch (pick(4)) {
        case 0: {  // a short item
          it.type = chance(2) ? 5 : 6;
          uint32_t v = static_cast<uint32_t>(constant());
          for (int b = 0; b < 4; ++b) it.bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
          d += "shortitem item=" + n(it.number) + " type=" + n(it.type) + " value=" + n(static_cast<int32_t>(v)) + "\n";
          break;
        }
        case 1: {  // a double
          it.type = 11;
          it.size = 8;
          double x = static_cast<double>(static_cast<int>(pick(64)) - 32) / 8;
          it.bytes.resize(8);
          std::memcpy(it.bytes.data(), &x, 8);
          d += "item item=" + n(it.number) + " size=8 count=1 type=11 value=" + hexbytes(it.bytes) + "\n";
          break;
        }
        case 2: {  // an aggregate literal
          it.type = 13;
          it.size = 8;
          for (int b = 0; b < 8; ++b) it.bytes.push_back(static_cast<uint8_t>(rng_()));
          d += "item item=" + n(it.number) + " size=8 count=1 type=13 literal=1 value=" + hexbytes(it.bytes) + "\n";
          break;
        }
        default: {
          it.type = 5;
          uint32_t v = static_cast<uint32_t>(constant());
          for (int b = 0; b < 4; ++b) it.bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
          d += "item item=" + n(it.number) + " size=4 count=1 type=5 value=" + hexbytes(it.bytes) + "\n";
          break;
        }
      }
      p_.items.push_back(it);
    }
    // Addresses: of words of the areas and the array, of a data item, and a zero word.
    {
      static_var v;
      v.sym = next_sym_++;
      v.name = "ip";
      v.type = 13;
      v.size = 16;
      v.initialised = true;
      v.init.assign(16, 0);
      d += "symbol num=" + n(v.sym) + " size=16 type=13 sc=4 sflags=0x80000000 name=\"ip\"\n";
      for (int w = 0; w < 4; ++w) {
        int kind = static_cast<int>(pick(4));
        if (kind == 3) {
          d += "init off=" + n(4 * w) + " esize=4 sym=" + n(v.sym) + " etype=21\n";
          continue;
        }
        if (kind == 2) {  // the address of an aggregate item
          int item = -1;
          for (const data_item& it : p_.items)
            if (it.type == 13) item = it.number;
          if (item > 0) {
            d += "init off=" + n(4 * w) + " esize=4 sym=" + n(v.sym) + " etype=18 value=" +
                 hexwords({0, static_cast<uint32_t>(item)}) + "\n";
            v.addresses.emplace_back(4 * w, -item, 0);
            pointers_.push_back({4 * w, 8});
            continue;
          }
        }
        int target = chance(3) ? arr_ : chance(2) ? sa_ : sb_;
        if (target == 0) target = arr_;
        int addend = 4 * static_cast<int>(pick(7));
        d += "init off=" + n(4 * w) + " esize=4 sym=" + n(v.sym) + " etype=17 value=" +
             hexwords({static_cast<uint32_t>(addend), static_cast<uint32_t>(target)}) + "\n";
        v.addresses.emplace_back(4 * w, target, addend);
        pointers_.push_back({4 * w, 32 - addend});
      }
      p_.statics.push_back(v);
      ip_ = v.sym;
    }
    // Floating values of every width.
    if (s_.floats && !relaxed_) {
      static_var v;
      v.sym = next_sym_++;
      v.name = "fi";
      v.type = 13;
      v.size = 32;
      v.initialised = true;
      v.init.assign(32, 0);
      d += "symbol num=" + n(v.sym) + " size=32 type=13 sc=4 sflags=0x80000000 name=\"fi\"\n";
      double x = static_cast<double>(static_cast<int>(pick(64)) - 32) / 4;
      if (specials_ && chance(4)) x = special();
      float f = static_cast<float>(x);
      std::memcpy(&v.init[0], &f, 4);
      d += "init off=0 esize=4 sym=" + n(v.sym) + " etype=11 value=" + hexbytes({v.init.begin(), v.init.begin() + 4}) + "\n";
      x = static_cast<double>(static_cast<int>(pick(64)) - 32) / 8;
      std::memcpy(&v.init[8], &x, 8);
      d += "init off=8 esize=8 sym=" + n(v.sym) + " etype=11 value=" + hexbytes({v.init.begin() + 8, v.init.begin() + 16}) + "\n";
      x = static_cast<double>(static_cast<int>(pick(64)) - 32) / 2;
      put_extended(x, &v.init[16]);
      d += "init off=16 esize=16 sym=" + n(v.sym) + " etype=11 value=" + hexbytes({v.init.begin() + 16, v.init.begin() + 26}) + "\n";
      p_.statics.push_back(v);
      fi_ = v.sym;
    }
    // A static given whole, and bytes by a repeat count.
    {
      static_var v;
      v.sym = next_sym_++;
      v.name = "iw";
      v.type = 13;
      v.size = 16;
      v.initialised = true;
      for (int b = 0; b < 16; ++b) v.init.push_back(static_cast<uint8_t>(rng_()));
      d += "symbol num=" + n(v.sym) + " size=16 type=13 sc=4 sflags=0x80000000 name=\"iw\"\n";
      d += "wholeinit sym=" + n(v.sym) + " value=" + hexbytes(v.init) + "\n";
      p_.statics.push_back(v);
      initialised_.push_back(v.sym);
      static_var r;
      r.sym = next_sym_++;
      r.name = "ir";
      r.type = 13;
      r.size = 16;
      r.initialised = true;
      uint8_t byte = static_cast<uint8_t>(rng_());
      r.init.assign(16, byte);
      d += "symbol num=" + n(r.sym) + " size=16 type=13 sc=4 sflags=0x80000000 name=\"ir\"\n";
      d += "init off=0 esize=1 repeat=16 sym=" + n(r.sym) + " etype=13 value=" + hexbytes({byte}) + "\n";
      p_.statics.push_back(r);
      initialised_.push_back(r.sym);
    }
    // Unit records that only the object module reads.
    d += "unittext kind=2 text=\"oracle\"\nunittext kind=4 text=\"LIBORACLE\"\nunittext kind=3 text=\"x\"\n";
    if (chance(2)) d += "unittext kind=0 text=\"dd\"\n";
    d += "unitvalue kind=5 value=1\n";
    d += "unitdir value=16 w3=1\nsymattr kind=5 num=1 text=\"CODE2\"\nunitdir value=17 w3=32\n";
    d += "symattr kind=6 num=1 text=\"first\"\nsymattr kind=6 num=0 text=\"second\"\n";
    d += "comment text1=\"oracle\" text2=\"c\"\nname index=1 text=\"nm\"\n";
  }

  // Two 8-byte statics of one structure type holding several bit-fields,
  // signed and unsigned, 1 to 31 bits wide, laid one after another from a
  // random first bit (so they cross bytes); the bits between them keep
  // their values through every store. A member's size packs the position
  // in its byte (low half) and the width (high half); moff is that byte.
  void bitfield_statics() {
    int agg = next_sym_++;
    p_.decls += "symbol num=" + n(agg) + " size=8 type=13\n";
    int bit = static_cast<int>(pick(4));
    for (int k = 0; k < 6; ++k) {
      static const int kWidths[] = {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 20, 24, 25, 30, 31};
      int w = kWidths[pick(16)];
      if (bit + w > 64) break;
      field f;
      f.sym = next_sym_++;
      f.is_signed = chance(2);
      p_.decls += "member num=" + n(f.sym) + " size=" + n((static_cast<int64_t>(w) << 16) | (bit % 8)) +
                  " agg=" + n(agg) + " moff=" + n(bit / 8) + " type=" + (f.is_signed ? "7" : "8") + "\n";
      fields_.push_back(f);
      bit += w + static_cast<int>(pick(3));
    }
    for (int i = 0; i < 2; ++i) {
      add_static("bf" + n(i), 13, 8);
      bf_[i] = p_.statics.back().sym;
    }
  }

  void add_static(const std::string& name, int type, int size) {
    static_var v;
    v.sym = next_sym_++;
    v.name = name;
    v.type = type;
    v.size = size;
    p_.statics.push_back(v);
  }

  // What the shapes of shapes_forms.cpp take from the generator.
  void lend_forms() {
    form_host& h = forms_;
    h.pick = [this](uint32_t k) { return pick(k); };
    h.int_expr = [this](int depth) { return int_expr(depth); };
    h.assign = [this] { return simple_assign(1).text; };
    h.store_int = [this] { return store_int(pick_int_target()); };
    h.local = [this](const vtype& t, const std::string& first) {
      int sym = next_sym_++;
      function& f = p_.functions[static_cast<size_t>(cur_)];
      p_.decls += local_decl(f.sym, sym, t);
      f.prologue.emplace_back(sym, first + "store sym=" + n(sym) + "\n");
      return sym;
    };
    h.label = [this] { return next_label_++; };
    h.symbol = [this](const std::string& rest) {
      int sym = next_sym_++;
      p_.decls += "symbol num=" + n(sym) + " " + rest + "\n";
      return sym;
    };
    h.typerec = [this](const std::string& rest) {
      int num = TR_AGG0 + kMaxAgg + 1 + next_typerec_++;
      p_.decls += "typerec num=" + n(num) + " " + rest + "\n";
      return num;
    };
    h.add_static = [this](const std::string& name, int type, int size) {
      add_static(name, type, size);
      return p_.statics.back().sym;
    };
    h.area[0] = sa_;
    h.area[1] = sb_;
    h.arr = arr_;
    for (const var& v : floats_)
      if (v.t.size == 8 && h.float_static == 0) h.float_static = v.sym;
  }

  // ---- helpers ----
  int helper(const std::string& name, int linkage, vtype result, std::vector<vtype> params, std::string body) {
    function& f = p_.functions.emplace_back();
    f.sym = next_fn_++;
    f.name = name;
    f.linkage = linkage;
    f.result = result;
    f.params = std::move(params);
    f.fixed = std::move(body);
    for (size_t k = 0; k < f.params.size(); ++k) f.param_syms.push_back(next_sym_++);
    return static_cast<int>(p_.functions.size() - 1);
  }
  std::string local_decl(int owner, int sym, const vtype& t) {
    return "symbol num=" + n(sym) + " size=" + n(t.size) + " type=" + n(t.type) + " sc=1 owner=" + n(owner) +
           " sflags=0x80000000\n";
  }
  // mk(v): {v * 3 + c, v - 7, v ^ c}
  int make_mk() {
    int c = static_cast<int>(pick(100));
    int idx = helper("mk", 4, t_agg(kStructSize), {t_int()}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    int s = next_sym_++;
    p_.decls += local_decl(f.sym, s, t_agg(kStructSize));
    std::string v = "var sym=" + n(f.param_syms[0]) + "\n";
    f.fixed = "addrconst sym=" + n(s) + "\n" + v + "const value=3 type=5 size=4\nmul type=5 size=4\nconst value=" +
              n(c) + " type=5 size=4\nadd type=5 size=4\nstoreind typerec=1 offset=0\n" + "addrconst sym=" + n(s) +
              "\n" + v + "const value=7 type=5 size=4\nsub type=5 size=4\nstoreind typerec=1 offset=4\n" +
              "addrconst sym=" + n(s) + "\n" + v + "const value=" + n(c) +
              " type=5 size=4\nxor type=5 size=4\nstoreind typerec=1 offset=8\n" + "var sym=" + n(s) +
              "\nsetresult type=13 size=12\n";
    return idx;
  }
  // gp(k): sa when k is odd, else sb.
  int make_gp() {
    int idx = helper("gp", 4, t_dptr(), {t_int()}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    int l = next_label_++, r = next_label_++;
    std::string k = "var sym=" + n(f.param_syms[0]) + "\n";
    f.fixed = k + "const value=1 type=5 size=4\nand type=5 size=4\njz label=" +
              n(l) + "\naddrconst sym=" + n(sa_) + "\nsetresult type=4 size=4\ngoto label=" + n(r) +
              "\nlabel label=" + n(l) + "\naddrconst sym=" + n(sb_) + "\nsetresult type=4 size=4\nlabel label=" +
              n(r) + "\n";
    return idx;
  }
  // use(a, s): a + s.0 * 2 + s.1 * 3 + s.2 * 5
  int make_use() {
    int idx = helper("use", 4, t_int(), {t_int(), t_agg(kStructSize)}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    std::string s = "addrconst sym=" + n(f.param_syms[1]) + "\n";
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\n";
    static const int kCoef[] = {2, 3, 5};
    for (int i = 0; i < 3; ++i)
      f.fixed += s + "load typerec=1 offset=" + n(4 * i) + "\nconst value=" + n(kCoef[i]) +
                 " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
    f.fixed += "setresult type=5 size=4\n";
    return idx;
  }
  // use1(a, s) = a * 7 - s.0 + s.2, of the bin functions' linkage, called
  // through its address: a structure argument through a code address.
  int make_use1() {
    int idx = helper("use1", bin_linkage_, t_int(), {t_int(), t_agg(kStructSize)}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    std::string st = "addrconst sym=" + n(f.param_syms[1]) + "\n";
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\nconst value=7 type=5 size=4\nmul type=5 size=4\n" + st +
              "load typerec=1 offset=0\nsub type=5 size=4\n" + st +
              "load typerec=1 offset=8\nadd type=5 size=4\nsetresult type=5 size=4\n";
    return idx;
  }

  // bin0(a, b) = a - b * 2, bin1(a, b) = a * b + 3, of one linkage.
  int make_bin(int which) {
    if (which == 0) {
      static const int kLinkages[] = {1, 4, 6, 13, 15, 16};
      bin_linkage_ = s_.linkages && chance(2) ? kLinkages[pick(6)] : 4;
    }
    int idx = helper("bin" + n(which), bin_linkage_, t_int(), {t_int(), t_int()}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    std::string a = "var sym=" + n(f.param_syms[0]) + "\n", b = "var sym=" + n(f.param_syms[1]) + "\n";
    f.fixed = which == 0 ? a + b + "const value=2 type=5 size=4\nmul type=5 size=4\nsub type=5 size=4\n"
                         : a + b + "mul type=5 size=4\nconst value=3 type=5 size=4\nadd type=5 size=4\n";
    f.fixed += "setresult type=5 size=4\n";
    return idx;
  }
  // pk(k): the address of bin0 when k is odd, else of bin1.
  int make_pk() {
    int idx = helper("pk", 4, t_cptr(), {t_int()}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    int l = next_label_++, r = next_label_++;
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\nconst value=1 type=5 size=4\nand type=5 size=4\njz label=" + n(l) +
              "\naddrconst sym=" + n(p_.functions[static_cast<size_t>(bin_[0])].sym) +
              "\nsetresult type=2 size=4\ngoto label=" + n(r) + "\nlabel label=" + n(l) + "\naddrconst sym=" +
              n(p_.functions[static_cast<size_t>(bin_[1])].sym) + "\nsetresult type=2 size=4\nlabel label=" + n(r) +
              "\n";
    return idx;
  }

  // bp(k): the address of bf0 when k is odd, else of bf1.
  int make_bp() {
    int idx = helper("bp", 4, t_dptr(), {t_int()}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    int l = next_label_++, r = next_label_++;
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\nconst value=1 type=5 size=4\nand type=5 size=4\njz label=" + n(l) +
              "\naddrconst sym=" + n(bf_[0]) + "\nsetresult type=4 size=4\ngoto label=" + n(r) +
              "\nlabel label=" + n(l) + "\naddrconst sym=" + n(bf_[1]) + "\nsetresult type=4 size=4\nlabel label=" +
              n(r) + "\n";
    return idx;
  }
  // The address of a bit-field static: constant, from a local pointer, or
  // returned by bp.
  std::string bf_address() {
    switch (pick(3)) {
      case 0: return "addrconst sym=" + n(bf_[pick(2)]) + "\n";
      case 1:
        if (bf_ptr_ != 0) return "var sym=" + n(bf_ptr_) + "\n";
        [[fallthrough]];
      default: return int_leaf() + "call sym=" + n(fn_sym(bp_)) + " count=1\n";
    }
  }
  const field& pick_field() { return fields_[pick(static_cast<uint32_t>(fields_.size()))]; }
  // A field's value as an int (sometimes by way of unsigned: every
  // expression is of type 5, so relations never mix signedness).
  std::string bf_read(const field& f) {
    return bf_address() + "load sym=" + n(f.sym) + "\n" +
           (chance(3) ? "conv type=6 size=4\nconv type=5 size=4\n" : "conv type=5 size=4\n");
  }
  // x = (s.f = v): the conversion to the field's type is duplicated before
  // the store, so the saved copy (made first) reads the stored field value:
  // v cut to the field's width and extended by its signedness. v is an
  // expression, a constant, or a static of any width read as it is.
  stmt bf_assign_value() {
    stmt s;
    const field& f = pick_field();
    switch (pick(3)) {
      case 0: s.text = "var sym=" + n(one_of(ints_).sym) + "\n"; break;
      case 1: s.text = "const value=" + n(constant()) + " type=5 size=4\n"; break;
      default: s.text = int_expr(1); break;
    }
    s.text += std::string("conv type=") + (f.is_signed ? "7" : "8") + " size=4\ndup\n" + bf_address() +
              "swap\nstoreind sym=" + n(f.sym) + "\nconv type=5 size=4\n";
    if (chance(3)) s.text += int_expr(1) + "add type=5 size=4\n";
    s.text += store_int(pick_int_target());
    return s;
  }
  // A field written, incremented or decremented, or copied from another.
  stmt bf_store() {
    if (chance(4)) return bf_assign_value();
    stmt s;
    const field& f = pick_field();
    std::string a = bf_address();
    switch (pick(3)) {
      case 0: s.text = a + int_expr(1); break;
      case 1:
        s.text = a + a + "load sym=" + n(f.sym) + "\nconv type=5 size=4\nconst value=" + (chance(2) ? "1" : "-1") +
                 " type=5 size=4\nadd type=5 size=4\n";
        break;
      default: s.text = a + bf_read(pick_field()); break;
    }
    s.text += "storeind sym=" + n(f.sym) + "\n";
    return s;
  }

  // ---- generated functions ----
  void fill(int i) {
    cur_ = i;
    if (s_.records) {
      shapes_b::host h = sb_host();
      shb_.enter(h);
    }
    function& f = p_.functions[static_cast<size_t>(i)];
    cur_pure_ = f.pure;
    forms_.current_function = f.sym;
    forms_.pure = f.pure;
    locals_int_.clear();
    locals_float_.clear();
    locals_agg_.clear();
    counters_.clear();
    params_int_.clear();
    params_float_.clear();
    params_agg_.clear();
    local_array_ = 0;
    dyn_ = 0;
    outer_ints_.clear();
    for (int o = f.owner; o >= 0; o = p_.functions[static_cast<size_t>(o)].owner) {
      const std::vector<var>& v = ints_of_[o];
      outer_ints_.insert(outer_ints_.end(), v.begin(), v.end());
    }
    for (const vtype& t : f.params) {
      int sym = next_sym_++;
      f.param_syms.push_back(sym);
      if (t.k == 'i') params_int_.push_back({sym, t});
      if (t.k == 'f') params_float_.push_back({sym, t});
      if (t.k == 's') params_agg_.push_back({sym, t});
    }
    int nl = 2 + static_cast<int>(pick(3));
    for (int k = 0; k < nl; ++k) {
      static const int kSizes[] = {4, 4, 2, 1};
      int w = static_cast<int>(pick(4));
      vtype t = t_int(s_.narrow ? kSizes[w] : 4, w % 2 == 1);
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, t);
      locals_int_.push_back({sym, t});
      f.prologue.emplace_back(sym, "const value=" + n(constant()) + " type=5 size=4\n" + narrow_to(t) + "store sym=" + n(sym) + "\n");
    }
    if (s_.floats && !chance(3)) {
      int k = 1 + static_cast<int>(pick(2));
      for (int j = 0; j < k; ++j) {
        static const int kSizes[] = {8, 4, 10};
        vtype t = t_float(kSizes[pick(relaxed_ ? 1 : 3)]);
        if (relaxed_ && chance(2)) t = t_float(10);
        int sym = next_sym_++;
        p_.decls += local_decl(f.sym, sym, t);
        locals_float_.push_back({sym, t});
        f.prologue.emplace_back(sym, "const value=" + n(static_cast<int>(pick(20)) - 10) + " type=5 size=4\nconv" +
                                         tn(t) + "store sym=" + n(sym) + "\n");
      }
    }
    if (s_.aggregates && chance(2)) {  // a local aggregate, first copied from an area
      vtype t = t_agg(agg_size());
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, t);
      locals_agg_.push_back({sym, t});
      f.prologue.emplace_back(sym, area_slice(t) + "store sym=" + n(sym) + "\n");
    }
    if (chance(3)) {  // a local array of words, filled, for addresses and subscripts
      local_array_ = next_sym_++;
      p_.decls += local_decl(f.sym, local_array_, t_agg(32));
      std::string t;
      for (int w = 0; w < 8; ++w)
        t += "addrconst sym=" + n(local_array_) + "\nconst value=" + n(constant()) +
             " type=5 size=4\nstoreind typerec=1 offset=" + n(4 * w) + "\n";
      f.prologue.emplace_back(local_array_, t);
    }
    if (chance(12)) {  // a frame larger than two pages (probes with slot 112)
      int big = next_sym_++;
      p_.decls += "symbol num=" + n(big) + " size=" + n(8192 + 4 * pick(1024)) + " type=13 sc=1 owner=" +
                  n(f.sym) + " sflags=0x80000000\n";
      std::string t = "addrconst sym=" + n(big) + "\n" + int_leaf();
      f.prologue.emplace_back(big, t + "storeind typerec=1 offset=" + n(4 * pick(8)) + "\n");
    }
    // The variable arguments, copied into locals of their types.
    if (f.variadic) {
      int last = f.param_syms.back();
      int off = 4;
      for (const vtype& t : f.extras) {
        int sym = next_sym_++;
        p_.decls += local_decl(f.sym, sym, t);
        std::string read;
        if (chance(2))
          read = "addrconst sym=" + n(last) + "\nload typerec=" + n(typerec_of(t)) + " offset=" + n(off) + "\n";
        else
          read = "addrconst sym=" + n(last) + "\nconst value=" + n(off) +
                 " type=5 size=4\naddradd type=4 size=4\nload typerec=" + n(typerec_of(t)) + "\n";
        f.prologue.emplace_back(sym, read + "store sym=" + n(sym) + "\n");
        if (t.k == 'i') locals_int_.push_back({sym, t});
        if (t.k == 'f') locals_float_.push_back({sym, t});
        if (t.k == 's') locals_agg_.push_back({sym, t});
        off += (t.size + 3) / 4 * 4;
      }
    }
    for (int k = 0; k < 4; ++k) {
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, t_int());
      counters_.push_back(sym);
    }
    // Registration records (an exception area, a handler area or both).
    if (s_.records && f.owner < 0 && chance(8)) {
      f.handler = gp_ >= 0 ? fn_sym(gp_) : p_.functions[0].sym;
      if (chance(2)) {
        f.handler_var = next_sym_++;
        p_.decls += local_decl(f.sym, f.handler_var, t_int());
      }
    }
    // What functions nested in this one may read and write.
    std::vector<var>& mine = ints_of_[i];
    mine = params_int_;
    for (const var& v : locals_int_)
      if (v.t.size == 4) mine.push_back(v);
    // Dynamic stack space: by the opcode or by the built-in's name.
    if (s_.nested && chance(6)) {
      std::string size = chance(2) ? "const value=" + n(chance(8) ? 0x3100 : 4 + 4 * pick(16)) + " type=5 size=4\n"
                                   : int_leaf() + "const value=60 type=5 size=4\nand type=5 size=4\nconst value=4 "
                                                  "type=5 size=4\nadd type=5 size=4\n";
      dyn_ = next_sym_++;
      p_.decls += local_decl(f.sym, dyn_, t_dptr());
      std::string t = chance(2) ? size + "alloca type=4 size=4\n" : size + "call sym=" + n(builtin("__alloca", TR_DPTR)) + " count=1\n";
      int first = dyn_;
      dyn_ = 0;  // not read before it holds a value
      std::string word = int_leaf();
      dyn_ = first;
      t += "store sym=" + n(dyn_) + "\nvar sym=" + n(dyn_) + "\n" + word + "storeind typerec=1\n";
      f.prologue.emplace_back(dyn_, t);
    }
    bf_ptr_ = 0;
    if (!fields_.empty() && chance(2)) {  // a local pointer to a bit-field static
      bf_ptr_ = next_sym_++;
      p_.decls += local_decl(f.sym, bf_ptr_, t_dptr());
      f.prologue.emplace_back(bf_ptr_, "addrconst sym=" + n(bf_[pick(2)]) + "\nstore sym=" + n(bf_ptr_) + "\n");
    }
    loop_depth_ = 0;
    goto_depth_ = 0;
    budget_ = 6 + static_cast<int>(pick(14));
    f.body = block(0);
    if (s_.endless && f.entry && !f.pure && chance(6)) {
      stmt e;
      e.kind = stmt::ENDLESS;
      e.twice = true;
      int k = 1 + static_cast<int>(pick(2));
      for (int j = 0; j < k; ++j) e.a.push_back(simple_assign(1));
      f.body.push_back(std::move(e));
    }
    auto tail = tail_.find(i);
    if (tail != tail_.end()) {
      // Return what the later function returns (or, without a result, call
      // it last): the call-then-return form.
      std::string call = call_text(tail->second, 1);
      if (f.result.k == 'v') {
        stmt s;
        s.text = call;
        f.body.push_back(s);
      } else {
        f.final_result = call + (f.result.k == 's' ? "load typerec=" + n(typerec_of(f.result)) + "\n" : "");
      }
    } else {
      if (f.result.k == 'v' && s_.control && s_.gotos && chance(2)) f.body.push_back(goto_block(1, true));
      f.final_result = result_value(f.result, 2);
    }
    if (tsh_ && f.result.k != 'v') f.after_result = tail_between(f.result, true);
  }

  // The value of a function's result.
  std::string result_value(const vtype& r, int depth) {
    switch (r.k) {
      case 'i': return int_expr(depth) + narrow_to(r);
      case 'f': return float_expr(r.size, depth);
      case 's': return struct_value(r.size, true);
      default: return "";
    }
  }

  std::vector<stmt> block(int depth) {
    std::vector<stmt> out;
    int k = 1 + static_cast<int>(pick(depth == 0 ? 6 : 3));
    for (int j = 0; j < k && budget_ > 0; ++j) {
      stmt s = statement(depth);
      if (goes_to(s)) maybe_list_ends(out);
      out.push_back(std::move(s));
      maybe_case_call(out);
    }
    return out;
  }

  stmt statement(int depth) {
    --budget_;
    const function& f = p_.functions[static_cast<size_t>(cur_)];
    for (;;) {
      switch (pick(24)) {
        case 0: case 1: case 2: return simple_assign(2);
        case 3:
          if (!s_.control || depth > 2) continue;
          if (s_.divisions && chance(16)) {  // a division by a constant 0 on a path never taken
            static const char* kOps[] = {"div", "rem", "mod"};
            stmt s, d;
            s.kind = stmt::IF;
            const var& g = ints_[0];  // g != g: false, and not known before the run
            s.text = "var sym=" + n(g.sym) + "\nvar sym=" + n(g.sym) + "\nne type=5 size=4\n";
            d.text = int_expr(1) + "const value=0 type=5 size=4\n" + kOps[pick(3)] + " type=5 size=4\n" +
                     store_int(pick_int_target());
            s.a.push_back(d);
            return s;
          }
          {
            stmt s;
            s.kind = stmt::IF;
            s.text = condition(2);
            s.a = block(depth + 1);
            if (chance(2)) s.b = block(depth + 1);
            return s;
          }
        case 4:
          if (!s_.control || loop_depth_ >= 3 || depth > 2) continue;
          {
            stmt s;
            s.kind = stmt::LOOP;
            s.counter = counters_[static_cast<size_t>(loop_depth_)];
            s.bound = static_cast<int>(pick(5));
            s.twice = chance(2);
            ++loop_depth_;
            s.a = block(depth + 1);
            --loop_depth_;
            return s;
          }
        case 5:
          if (!s_.control || loop_depth_ == 0) continue;
          {
            stmt s;
            s.kind = chance(2) ? stmt::BREAK : stmt::CONTINUE;
            s.twice = chance(3);
            if (chance(2)) return s;
            stmt i;
            i.kind = stmt::IF;
            i.text = condition(1);
            i.a.push_back(std::move(s));
            return i;
          }
        case 6:
          if (!s_.control || depth > 2) continue;
          return switch_stmt(depth);
        case 7: {
          stmt s;
          s.kind = stmt::RETURN;
          s.text = result_value(f.result, 2);
          if (chance(2)) s.after = simple_assign(0).text;
          s.twice = chance(4);
          if (depth == 0 && chance(2)) continue;  // mostly on inner paths
          if (tsh_) s.after += tail_between(f.result, false);
          return s;
        }
        case 8:
          if (!s_.aggregates || cur_pure_) continue;
          return aggregate_store();
        case 14:
          if (fields_.empty() || cur_pure_) continue;
          return bf_store();
        case 9: case 10:
          if (!s_.calls) continue;
          {
            stmt s;
            if (!call_statement(s)) continue;
            return s;
          }
        case 11:
          if (!s_.floats) continue;
          return float_assign();
        case 12:
          if (!s_.control || !s_.gotos || goto_depth_ >= 2 || depth > 2 || counters_.size() < 4) continue;
          return goto_block(depth + 1, false);
        case 13:
          if (goto_depth_ == 0) continue;
          return to_label();
        case 15:
          if (!s_.aggregates) continue;
          return local_aggregate_store();
        case 16:
          if (cur_pure_ || !s_.aggregates) continue;
          return fill_stmt();
        case 18:
          if (!s_.control || !s_.records || depth > 2) continue;
          {  // a three-way branch to two labels ahead (or past neither)
            stmt s;
            s.kind = stmt::THREEWAY;
            int size = chance(3) ? 1 + static_cast<int>(pick(2)) : 4;
            bool u = chance(2);
            std::string c = size == 4 && !u ? "" : "conv type=" + std::string(u ? "6" : "5") + " size=" + n(size) + "\n";
            s.text = int_expr(1) + c + int_expr(1) + c;
            for (int k = 0; k < 3; ++k) s.case_values.push_back(static_cast<int>(pick(3)));
            s.a = block(depth + 1);
            s.b = block(depth + 1);
            return s;
          }
        case 19:
          if (s_.records && chance(2)) {
            shapes_b::host h = sb_host();
            if (std::optional<stmt> t = shb_.statement(h, depth)) return *t;
          }
          continue;
        case 20: {
          if (!s_.forms) return simple_assign(2);
          stmt s;
          if (!form_statement(forms_, s)) continue;
          return s;
        }
        case 17:
          if (dyn_ == 0) continue;
          {
            stmt s;
            s.text = "var sym=" + n(dyn_) + "\n" + int_expr(1) + "storeind typerec=1\n";
            return s;
          }
        default:
          if (alloc_.ready() && !f.pure && apick(32) == 0) return alloc_statement_here();
          return simple_assign(2);
      }
    }
  }

  // A call as a statement: any callee of any result, the result stored or
  // dropped.
  // `few`: a callee without parameters when there is one (its call fits
  // the call-then-return form whatever the caller's parameters).
  bool call_statement(stmt& s, bool few = false) {
    int callee = pick_any_callee(cur_pure_, few);
    if (callee < 0) return false;
    const function& g = p_.functions[static_cast<size_t>(callee)];
    s.text = call_text(callee, 1);
    switch (g.result.k) {
      case 'i':
        if (chance(4)) s.text += "exprstmt\n";
        else s.text += g.result.size == 4 && g.result.type == 5 ? store_int(pick_int_target())
                                                                  : "conv type=5 size=4\n" + store_int(pick_int_target());
        break;
      case 'f': {
        std::vector<var> pool = float_targets();
        if (pool.empty() || chance(4)) {
          s.text += "exprstmt\n";
        } else {
          const var& v = one_of(pool);
          s.text += (v.t.size == g.result.size ? "" : "conv" + tn(v.t)) + "store sym=" + n(v.sym) + "\n";
        }
        break;
      }
      case 's': {
        // The result copied into a local of its size, or dropped.
        for (const var& v : locals_agg_)
          if (v.t.size == g.result.size && chance(2)) {
            s.text += "load typerec=" + n(typerec_of(g.result)) + "\nstore sym=" + n(v.sym) + "\n";
            return true;
          }
        s.text += "exprstmt\n";
        break;
      }
      default: break;  // no value: the call is the statement
    }
    return true;
  }

  // A switch on a selector: dense or sparse values, negative ones, ranges,
  // a default or none, arms that fall through.
  stmt switch_stmt(int depth) {
    stmt s;
    s.kind = stmt::SWITCH;
    int style = s_.switches ? static_cast<int>(pick(3)) : 0;
    if (style == 0) s.text = int_expr(1) + "const value=7 type=5 size=4\nand type=5 size=4\n";
    else s.text = int_expr(1);
    int arms = 1 + static_cast<int>(pick(5));
    for (int a = 0; a < arms; ++a) {
      int v, hi;
      if (style == 0) {
        v = static_cast<int>(pick(8));
        hi = v;
      } else {
        static const int kValues[] = {0, 1, -1, 2, 3, 7, 100, -300, 255, 256, -128, 1000, 0x7fffffff,
                                      static_cast<int>(0x80000000u)};
        v = kValues[pick(14)];
        hi = v;
        if (chance(4) && v < 0x7ffffff0) hi = v + static_cast<int>(pick(10));  // a range
      }
      bool overlap = false;
      for (size_t k = 0; k < s.case_values.size(); ++k)
        overlap |= !(hi < s.case_values[k] || v > s.case_highs[k]);
      if (overlap) continue;
      s.case_values.push_back(v);
      s.case_highs.push_back(hi);
    }
    s.has_default = !chance(4);
    size_t count = s.case_values.size() + (s.has_default ? 1 : 0);
    for (size_t a = 0; a < count; ++a) {
      s.arms.push_back(block(depth + 1));
      s.leave.push_back(!chance(4));
    }
    return s;
  }

  // Code with a label that jumps reach from before it (forward, plain and
  // conditional) and from after it (backward, counted so the code ends):
  //   cnt = 0; A (forward jumps to L); L: B; cnt += 1; if (cnt < k) goto L
  // `last`: the block ends the function (the backward jump is followed by
  // the return).
  stmt goto_block(int depth, bool last) {
    stmt s;
    s.kind = stmt::GOTOS;
    s.counter = counters_[3];
    s.bound = 1 + static_cast<int>(pick(3));
    s.tail_goto = chance(3);
    ++goto_depth_;
    // Before the label: a forward jump, often right after a call (the
    // shape of a call that is followed by a jump to code that is not a
    // return), inside an if or by a conditional jump.
    int k = 1 + static_cast<int>(pick(2));
    for (int j = 0; j < k; ++j) {
      if (chance(2)) {
        stmt i;
        i.kind = stmt::IF;
        i.text = condition(1);
        stmt c;
        if (s_.calls && call_statement(c, true)) i.a.push_back(c);
        maybe_list_ends(i.a);
        i.a.push_back(to_label());
        i.a.back().text.clear();  // a plain goto
        s.a.push_back(std::move(i));
      } else {
        stmt t = to_label();
        if (goes_to(t)) maybe_list_ends(s.a);
        s.a.push_back(std::move(t));
      }
      // Code the forward jump skips (always when the block ends the
      // function: the jump then must not be taken for a return).
      if ((last || chance(2)) && (budget_ > 0 || last)) s.a.push_back(simple_assign(1));
    }
    // After the label: statements, a call often, and a store that shows
    // whether they ran.
    stmt c;
    if (s_.calls && call_statement(c)) s.b.push_back(c);
    if (budget_ > 0 && chance(2)) s.b.push_back(simple_assign(1));
    if (!cur_pure_) {
      stmt t;
      t.text = int_expr(1) + store_int(one_of(ints_));
      s.b.push_back(t);
    }
    --goto_depth_;
    return s;
  }
  // A jump to the innermost goto block's label, before it: plain or
  // conditional.
  stmt to_label() {
    stmt s;
    s.kind = stmt::TO_LABEL;
    if (chance(3)) return s;
    s.text = condition(1);
    s.on_true = chance(2);
    return s;
  }

  // A store of an integer into a local or static.
  stmt simple_assign(int depth) {
    stmt s;
    if (s_.floats && chance(5)) return float_assign();
    if (chance(8)) {  // one value stored twice, shared through dup
      s.text = int_expr(depth) + "dup\n" + store_int(pick_int_target()) + store_int(pick_int_target());
      return s;
    }
    s.text = int_expr(depth) + store_int(pick_int_target());
    return s;
  }
  // A store of a floating value: of any width into any floating variable
  // (the store rounds), or the sum, difference or product of two single
  // values stored into a single.
  stmt float_assign() {
    stmt s;
    std::vector<var> pool = float_targets();
    if (pool.empty()) return simple_assign(1);
    const var& v = one_of(pool);
    if (v.t.size == 4 && chance(2)) {
      s.text = float_rounded_op() + "store sym=" + n(v.sym) + "\n";
      return s;
    }
    int size = v.t.size;
    if (chance(3)) size = relaxed_ ? (chance(2) ? 8 : 10) : (chance(2) ? 8 : chance(2) ? 4 : 10);
    s.text = float_expr(size, 2);
    if (size != v.t.size) s.text += "conv" + tn(v.t);
    bool is_static = false;
    for (const var& x : floats_) is_static |= x.sym == v.sym;
    if (is_static && chance(3))  // through its address
      s.text = "addrconst sym=" + n(v.sym) + "\n" + s.text + "storeind typerec=" + n(typerec_of(v.t)) + "\n";
    else
      s.text += "store sym=" + n(v.sym) + "\n";
    return s;
  }
  // Targets of stores: a function without side effects writes only locals.
  std::vector<var> float_targets() {
    std::vector<var> pool = cur_pure_ ? std::vector<var>{} : floats_;
    pool.insert(pool.end(), locals_float_.begin(), locals_float_.end());
    return pool;
  }
  var pick_int_target() {
    std::vector<var> pool = cur_pure_ ? std::vector<var>{} : ints_;
    pool.insert(pool.end(), locals_int_.begin(), locals_int_.end());
    if (!cur_pure_) pool.insert(pool.end(), outer_ints_.begin(), outer_ints_.end());
    return one_of(pool);
  }
  std::string store_int(const var& v) { return narrow_to(v.t) + "store sym=" + n(v.sym) + "\n"; }

  // Aggregates: built in place at an address a call returns, copied into
  // an area, or a field written through a returned address.
  stmt aggregate_store() {
    stmt s;
    std::string gp = int_expr(1) + "call sym=" + n(fn_sym(gp_)) + " count=1\n";
    switch (pick(4)) {
      case 0: {
        int off = 4 * static_cast<int>(pick(4));
        s.text = gp;
        if (off != 0) s.text += "const value=" + n(off) + " type=5 size=4\naddradd type=4 size=4\n";
        s.text += int_expr(1) + "call sym=" + n(fn_sym(mk_)) + " count=1\nload typerec=" + n(TR_S12) +
                  "\nstoreind typerec=" + n(TR_S12) + "\n";
        break;
      }
      case 1:
        s.text = "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\n" + int_expr(1) + "call sym=" + n(fn_sym(mk_)) +
                 " count=1\nload typerec=" + n(TR_S12) + "\nstoreind typerec=" + n(TR_S12) +
                 " offset=" + n(4 * static_cast<int>(pick(4))) + "\n";
        break;
      case 2: {  // a value of another size: a local, a parameter or a call's result (whose callee may
                 // read the very bytes the store writes)
        vtype t = t_agg(agg_size());
        std::string v = struct_value(t.size, false);
        s.text = (chance(2) ? "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\n" : gp) + v + "storeind typerec=" +
                 n(typerec_of(t)) + " offset=" + n(pick(static_cast<uint32_t>(kAreaSize - t.size + 1))) + "\n";
        break;
      }
      default:
        s.text = gp + int_expr(1);
        s.text += narrow_piece();
        s.text += "storeind typerec=" + n(last_piece_) + " offset=" + n(pick(kAreaSize - 3)) + "\n";
        break;
    }
    return s;
  }
  // A local aggregate assigned whole or in a piece.
  stmt local_aggregate_store() {
    if (locals_agg_.empty()) return simple_assign(1);
    const var v = one_of(locals_agg_);
    stmt s;
    if (chance(2)) {
      s.text = struct_value(v.t.size, false) + "store sym=" + n(v.sym) + "\n";
    } else {
      std::string piece = int_expr(1);
      piece += narrow_piece();
      int width = last_piece_ == TR_CHAR ? 1 : last_piece_ == TR_SHORT ? 2 : 4;
      if (width > v.t.size) {
        piece = int_expr(1) + "conv type=5 size=1\n";
        last_piece_ = TR_CHAR;
        width = 1;
      }
      s.text = "addrconst sym=" + n(v.sym) + "\n" + piece + "storeind typerec=" + n(last_piece_) + " offset=" +
               n(pick(static_cast<uint32_t>(v.t.size - width + 1))) + "\n";
    }
    return s;
  }
  // An int narrowed to a piece of 1, 2 or 4 bytes (its type record in last_piece_).
  std::string narrow_piece() {
    switch (pick(3)) {
      case 0: last_piece_ = TR_CHAR; return "conv type=5 size=1\n";
      case 1: last_piece_ = TR_SHORT; return "conv type=5 size=2\n";
      default: last_piece_ = TR_INT; return "";
    }
  }
  // Bytes of an area or of a local aggregate filled with one value.
  stmt fill_stmt() {
    stmt s;
    int count = 1 + static_cast<int>(pick(kAreaSize));
    int off = static_cast<int>(pick(static_cast<uint32_t>(kAreaSize - count + 1)));
    std::string at = "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\n";
    if (chance(3)) at = int_expr(1) + "call sym=" + n(fn_sym(gp_)) + " count=1\n";
    if (off != 0) at += "const value=" + n(off) + " type=5 size=4\naddradd type=4 size=4\n";
    std::string value = chance(2) ? "const value=" + n(constant() & 0xFF) + " type=5 size=4\n" : int_expr(1);
    s.text = at + value + "fill value=" + n(count) + " type=5 size=4\n";
    return s;
  }

  std::string condition(int depth) {
    if (s_.floats && chance(4)) return float_relation(depth - 1);
    if (s_.floats && chance(12)) return float_expr(relaxed_ || chance(2) ? 8 : 4, depth - 1);  // tested against 0.0
    if (!fields_.empty() && chance(5)) {  // a field tested for zero, by itself or against 0
      const field& f = pick_field();
      std::string t = bf_address() + "load sym=" + n(f.sym) + "\nconv type=5 size=4\n";
      if (chance(2)) return t;
      return t + "const value=0 type=5 size=4\n" + (chance(2) ? "eq" : "ne") + " type=5 size=4\n";
    }
    if (s_.aggregates && s_.relations && chance(8)) return aggregate_relation();
    if (s_.relations && chance(16)) return address_relation();
    if (chance(12)) {  // bits of a value tested: (x & c) == 0 or != 0
      static const int32_t kMasks[] = {1, 6, 0x80, 0xFF, 0xFF00, 0x10000, -1, 0x7FFFFFFF};
      const var& g = ints_[pick(static_cast<uint32_t>(ints_.size()))];
      std::string x = chance(2) ? "var sym=" + n(g.sym) + "\n" + (g.t.size != 4 ? "conv type=5 size=4\n" : "")
                                : int_expr(1);
      return x + "const value=" + n(kMasks[pick(8)]) + " type=5 size=4\nand type=5 size=4\nconst value=0 type=5 size=4\n" +
             (chance(2) ? "eq" : "ne") + " type=5 size=4\n";
    }
    if (chance(2)) return int_expr(depth);
    return int_expr(depth - 1) + int_expr(depth - 1) + rel() + " type=5 size=4\n";
  }
  const char* rel() {
    static const char* kRels[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    return kRels[pick(6)];
  }

  // Narrowing conversion to a variable's type and size (none for signed 4).
  std::string narrow_to(const vtype& t) {
    if (t.k != 'i' || (t.type == 5 && t.size == 4)) return "";
    return "conv" + tn(t);
  }
  std::string widen(const var& v) {
    std::string t = "var sym=" + n(v.sym) + "\n";
    if (v.t.type != 5 || v.t.size != 4) t += "conv type=5 size=4\n";
    return t;
  }

  int fn_sym(int idx) const { return p_.functions[static_cast<size_t>(idx)].sym; }

  // A generated callee after the current function with the given result,
  // or -1. Calls inside expressions take only callees without side effects
  // on statics: the order in which a node's operands are evaluated is open.
  int pick_callee(const vtype& result, bool pure = true) {
    std::vector<int> c;
    for (size_t j = static_cast<size_t>(cur_) + 1; j < p_.functions.size(); ++j) {
      const function& g = p_.functions[j];
      if (g.result == result && g.fixed.empty() && !g.name.empty() && (g.pure || !pure) && (g.owner < 0 || g.owner == cur_))
        c.push_back(static_cast<int>(j));
    }
    if (c.empty()) return -1;
    return one_of(c);
  }
  int pick_any_callee(bool pure, bool few = false) {
    std::vector<int> c, none;
    for (size_t j = static_cast<size_t>(cur_) + 1; j < p_.functions.size(); ++j) {
      const function& g = p_.functions[j];
      if (g.fixed.empty() && !g.name.empty() && (g.pure || !pure) && (g.owner < 0 || g.owner == cur_)) {
        c.push_back(static_cast<int>(j));
        if (g.params.empty() && g.extras.empty()) none.push_back(static_cast<int>(j));
      }
    }
    if (few && !none.empty() && !chance(4)) return one_of(none);
    if (c.empty()) return -1;
    return one_of(c);
  }

  // A slice of an area: bytes from sa or sb.
  std::string area_slice(const vtype& t) {
    return "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\nload typerec=" + n(typerec_of(t)) + " offset=" +
           n(pick(static_cast<uint32_t>(kAreaSize - t.size + 1))) + "\n";
  }
  // An aggregate value of `size` bytes: a slice of an area (when
  // `areas`), a local or parameter, the result of a call (when `calls`),
  // the bytes at an address a call returns.
  std::string struct_value(int size, bool areas, bool calls = true) {
    vtype t = t_agg(size);
    for (int tries = 0; tries < 4; ++tries) {
      switch (pick(6)) {
        case 0:
          for (const var& v : params_agg_)
            if (v.t.size == size) return chance(2) ? "var sym=" + n(v.sym) + "\n"
                                                   : "addrconst sym=" + n(v.sym) + "\nload typerec=" + n(typerec_of(t)) + "\n";
          break;
        case 1:
          for (const var& v : locals_agg_)
            if (v.t.size == size) return "var sym=" + n(v.sym) + "\n";
          break;
        case 2: case 3:
          // A callee's aggregate argument may be a call again: a few levels.
          if (!calls || agg_calls_ >= 3) break;
          if (s_.calls) {
            int callee = pick_callee(t);
            if (callee >= 0) {
              ++agg_calls_;
              std::string text = call_text(callee, 1);
              --agg_calls_;
              return text + "load typerec=" + n(typerec_of(t)) + "\n";
            }
          }
          if (size == kStructSize && mk_ >= 0)
            return int_expr(1) + "call sym=" + n(fn_sym(mk_)) + " count=1\nload typerec=" + n(TR_S12) + "\n";
          break;
        case 4:
          if (areas) return area_slice(t);
          break;
        default:
          if (areas && gp_ >= 0)
            return int_expr(1) + "call sym=" + n(fn_sym(gp_)) + " count=1\nload typerec=" + n(typerec_of(t)) +
                   " offset=" + n(pick(static_cast<uint32_t>(kAreaSize - size + 1))) + "\n";
          break;
      }
    }
    if (!areas) {
      // A local of this size made for the value: written from an area first.
      for (const var& v : locals_agg_)
        if (v.t.size == size) return "var sym=" + n(v.sym) + "\n";
      if (size == kStructSize && mk_ >= 0 && calls)
        return int_expr(1) + "call sym=" + n(fn_sym(mk_)) + " count=1\nload typerec=" + n(TR_S12) + "\n";
      int sym = next_sym_++;
      function& f = p_.functions[static_cast<size_t>(cur_)];
      p_.decls += local_decl(f.sym, sym, t);
      locals_agg_.push_back({sym, t});
      f.prologue.emplace_back(sym, area_slice(t) + "store sym=" + n(sym) + "\n");
      return "var sym=" + n(sym) + "\n";
    }
    return area_slice(t);
  }
  // The arguments and the call of generated function `callee` (variable
  // arguments included).
  std::string call_text(int callee, int depth) {
    const function& g = p_.functions[static_cast<size_t>(callee)];
    std::string t;
    for (const vtype& a : g.params) t += arg_value(a, depth);
    for (const vtype& a : g.extras) t += arg_value(a, depth);
    if (s_.records && g.extras.empty() && !g.params.empty() && chance(8))
      t += shapes_b::numbered_arguments(static_cast<int>(g.params.size()));
    return t + "call sym=" + n(g.sym) + " count=" + n(static_cast<int64_t>(g.params.size() + g.extras.size())) + "\n";
  }
  std::string arg_value(const vtype& a, int depth) {
    switch (a.k) {
      case 'i': return int_expr(depth) + narrow_to(a);
      case 'f':
        if (a.size == 4 && chance(3)) return float_rounded_op();
        return float_expr(a.size, depth);
      case 's': return struct_value(a.size, true);
      default: return int_expr(depth);
    }
  }

  std::string int_leaf() {
    if (!outer_ints_.empty() && chance(3)) return widen(one_of(outer_ints_));
    if (!p_.items.empty() && chance(12)) {  // a data item: its value, or read at its address
      const data_item& it = one_of(p_.items);
      if ((it.type == 5 || it.type == 6) && it.size == 4)  // an integer item has no storage: its value only
        return "const class=18 sym=" + n(it.number) + "\n" + (it.type == 6 ? "conv type=5 size=4\n" : "");
      if (it.type == 13) return "itemaddr sym=" + n(it.number) + "\nload typerec=1 offset=" + n(4 * pick(2)) + "\n";
    }
    if (!pointers_.empty() && chance(12)) {  // through an address the data records give
      auto [off, room] = one_of(pointers_);
      return "addrconst sym=" + n(ip_) + "\nload typerec=" + n(TR_DPTR) + " offset=" + n(off) + "\nload typerec=1 offset=" +
             n(4 * pick(static_cast<uint32_t>(room / 4))) + "\n";
    }
    if (dyn_ != 0 && chance(6)) return "var sym=" + n(dyn_) + "\nload typerec=1\n";
    if (!data_leaves_.empty() && chance(12)) return one_of(data_leaves_);
    switch (pick(5)) {
      case 0: return "const value=" + n(constant()) + " type=5 size=4\n";
      case 1:
        if (!params_int_.empty()) return widen(one_of(params_int_));
        [[fallthrough]];
      case 2: return widen(one_of(locals_int_));
      case 3:
        if (loop_depth_ > 0) return "var sym=" + n(counters_[pick(static_cast<uint32_t>(loop_depth_))]) + "\n";
        [[fallthrough]];
      default: return widen(one_of(ints_));
    }
  }

  // A shift count that the program's options define: with slot 113 the
  // hardware's masking is accepted, so counts stay below 32; without it any
  // count that is not negative has a result (32 and above: all shifted out).
  std::string shift_count(int depth) {
    if (slot113_) {
      switch (pick(4)) {
        case 0: return "const value=" + n(pick(32)) + " type=5 size=4\n";
        case 1: return int_expr(depth) + "const value=31 type=5 size=4\nand type=5 size=4\n";
        case 2: return int_expr(depth) + "conv type=6 size=1\nconst value=31 type=6 size=1\nand type=6 size=1\nconv type=5 size=4\n";
        default: return int_expr(depth) + "const value=65535 type=5 size=4\nand type=5 size=4\nconst value=" +
                        n(1 + pick(32)) + " type=5 size=4\nrem type=5 size=4\n";
      }
    }
    switch (pick(9)) {
      case 0: return "const value=" + n(pick(40)) + " type=5 size=4\n";
      case 1: return "const value=" + n(pick(256)) + " type=5 size=4\n";
      case 2: {  // a masked count, below 32 or not
        static const int kMasks[] = {31, 15, 63, 127, 255, 0x7fff, 0x7fffffff};
        return int_expr(depth) + "const value=" + n(kMasks[pick(7)]) + " type=5 size=4\nand type=5 size=4\n";
      }
      case 3: case 4:  // an unsigned byte: 0 to 255 (to 127 clear of the known fault)
        if (!s_.known)
          return int_expr(depth) + "const value=127 type=5 size=4\nand type=5 size=4\nconv type=6 size=1\nconv type=5 size=4\n";
        return (chance(2) ? int_expr(depth) + "conv type=6 size=1\n" : byte_var()) + "conv type=5 size=4\n";
      case 5:  // an unsigned 16-bit value
        return int_expr(depth) + "conv type=6 size=2\nconv type=5 size=4\n";
      case 6:  // a signed byte that is not negative
        return int_expr(depth) + "const value=127 type=5 size=4\nand type=5 size=4\nconv type=5 size=1\nconv type=5 size=4\n";
      case 7:  // a remainder of a value that is not negative
        return int_expr(depth) + "const value=65535 type=5 size=4\nand type=5 size=4\nconst value=" +
               n(1 + pick(40)) + " type=5 size=4\nrem type=5 size=4\n";
      default:  // a relation, or a logical right shift by 27 or more
        if (chance(2)) return int_expr(depth) + int_expr(depth) + rel() + " type=5 size=4\n";
        return int_expr(depth) + "const value=" + n(27 + pick(5)) + " type=5 size=4\nshr type=6 size=4\n";
    }
  }
  // An unsigned byte variable as it is (its own type).
  std::string byte_var() {
    std::vector<var> pool;
    for (const var& v : ints_)
      if (v.t.size == 1 && v.t.type == 6) pool.push_back(v);
    for (const var& v : locals_int_)
      if (v.t.size == 1 && v.t.type == 6) pool.push_back(v);
    if (pool.empty()) return int_expr(0) + "conv type=6 size=1\n";
    return "var sym=" + n(one_of(pool).sym) + "\n";
  }

  // Two addresses inside one object (an area, the word array, a local
  // array), compared as unsigned values: constant ones (folded) or
  // computed ones.
  std::string address_in_object(int obj, int limit) {
    switch (pick(4)) {
      case 0: return "addrconst sym=" + n(obj) + "\n";
      case 1: return "addrconst sym=" + n(obj) + "\nconst value=" + n(4 * pick(static_cast<uint32_t>(limit))) +
                     " type=5 size=4\naddradd type=4 size=4\n";
      case 2:
        if (s_.records && chance(2)) {  // checked against bounds L..L+limit-1, from the lower bound L
          int lower = static_cast<int>(pick(5)) - 2;
          return "addrconst sym=" + n(obj) + "\n" + int_expr(1) + "const value=" + n(limit - 1) +
                 " type=5 size=4\nand type=5 size=4\nconst value=" + n(lower) +
                 " type=5 size=4\nadd type=5 size=4\nsubscript class=10 value=4 offset=1 w3=" + n(lower) + " aux=" +
                 n(lower + limit) + " size=0\n";
        }
        return "addrconst sym=" + n(obj) + "\n" + int_expr(1) + "const value=" + n(limit - 1) +
               " type=5 size=4\nand type=5 size=4\nsubscript value=4 type=4 size=4\n";
      default: {
        std::string end = "addrconst sym=" + n(obj) + "\nconst value=" + n(4 * limit) + " type=5 size=4\naddradd type=4 size=4\n";
        if (chance(2))  // a computed amount subtracted: 4 to 4 * limit
          return end + int_expr(1) + "const value=" + n(limit - 1) +
                 " type=5 size=4\nand type=5 size=4\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
                 "const value=4 type=5 size=4\nmul type=5 size=4\naddrsub type=4 size=4\n";
        return end + "const value=" + n(4 * (1 + pick(static_cast<uint32_t>(limit)))) + " type=5 size=4\naddrsub type=4 size=4\n";
      }
    }
  }
  std::string address_relation() {
    int obj = local_array_ != 0 && chance(2) ? local_array_ : arr_;
    if (!s_.known) {  // computed addresses only: the known fault is in the fold of constant ones
      std::string a = "addrconst sym=" + n(obj) + "\n" + int_expr(1) + "const value=7 type=5 size=4\nand type=5 size=4\n"
                      "subscript value=4 type=4 size=4\n";
      std::string b = "addrconst sym=" + n(obj) + "\n" + int_expr(1) + "const value=7 type=5 size=4\nand type=5 size=4\n"
                      "subscript value=4 type=4 size=4\n";
      return a + b + rel() + " type=5 size=4\n";
    }
    if (chance(4)) {  // the address of a 4-byte static as an immediate (its node typed as the static)
      const var& g = ints_[pick(2)];
      std::string a = "addrof sym=" + n(g.sym) + "\n";
      switch (pick(4)) {
        case 0:
          if (chance(2)) return "addrconst sym=" + n(g.sym) + "\n" + a + rel() + " type=5 size=4\n";
          return a + "addrconst sym=" + n(g.sym) + "\n" + rel() + " type=5 size=4\n";
        case 1: return a + "const value=0 type=5 size=4\n" + rel() + " type=5 size=4\n";
        case 2: return a + "lnot type=5 size=4\n";
        default:
          return a + "load typerec=" + n(typerec_of(g.t)) + "\nvar sym=" + n(g.sym) + "\n" + rel() +
                 " type=5 size=4\n";
      }
    }
    if (chance(4))  // an object's address against the null address: folded
      return "addrconst sym=" + n(obj) + "\nconst value=0 type=5 size=4\n" + rel() + " type=5 size=4\n";
    return address_in_object(obj, 8) + address_in_object(obj, 8) + rel() + " type=5 size=4\n";
  }
  // Two aggregates of one size compared: equal, or ordered piece by piece.
  std::string aggregate_relation() {
    // Beside the program's sizes: 3 and 8, and sizes above 6 that leave 1, 2
    // or 3 bytes after the last dword of a string compare.
    static const int kSizes[] = {3, 8, 9, 10, 11, 14, 18};
    int size = chance(2) ? agg_size() : kSizes[pick(7)];
    return struct_value(size, true) + struct_value(size, true) + rel() + " type=5 size=4\n";
  }
  // Two floating values of any widths compared (NaN and infinities among them).
  std::string float_relation(int depth) {
    int size = relaxed_ ? (chance(2) ? 8 : 10) : (chance(2) ? 8 : chance(2) ? 4 : 10);
    std::string a = size == 4 && chance(2) ? float_rounded_op() : float_expr(size, depth);
    std::string b = size == 4 && chance(2) ? float_rounded_op() : float_expr(size, depth);
    return a + b + rel() + " type=5 size=4\n";
  }

  // An integer expression: type 5, size 4.
  std::string int_expr(int depth) {
    if (depth <= 0 || chance(4)) return int_leaf();
    switch (pick(31)) {
      case 15: {  // a shared value: duplicated and used by both operands
        static const char* kOps[] = {"add", "sub", "mul", "xor"};
        return int_expr(depth - 1) + "dup\n" + kOps[pick(4)] + " type=5 size=4\n";
      }
      case 0: case 1: case 2: {
        static const char* kOps[] = {"add", "sub", "mul", "and", "or", "xor"};
        return int_expr(depth - 1) + int_expr(depth - 1) + kOps[pick(6)] + " type=5 size=4\n";
      }
      case 3: {  // the same on unsigned operands, or narrowed
        static const char* kOps[] = {"add", "sub", "mul", "and", "or", "xor"};
        int size = s_.narrow ? (chance(2) ? 1 : 2) : 4;
        int type = chance(2) ? 5 : 6;
        std::string c = "conv type=" + n(type) + " size=" + n(size) + "\n";
        return int_expr(depth - 1) + c + int_expr(depth - 1) + c + kOps[pick(6)] + " type=" + n(type) +
               " size=" + n(size) + "\nconv type=5 size=4\n";
      }
      case 4: {  // division, remainder and modulo by 1 to 256
        bool u = chance(2);
        std::string d = int_expr(depth - 1) + "const value=255 type=5 size=4\nand type=5 size=4\n"
                        "const value=1 type=5 size=4\nadd type=5 size=4\n";
        static const char* kOps[] = {"div", "rem", "mod"};
        const char* op = kOps[pick(u ? 2 : 3)];
        if (u)
          return int_expr(depth - 1) + "conv type=6 size=4\n" + d + "conv type=6 size=4\n" + op +
                 " type=6 size=4\nconv type=5 size=4\n";
        if (chance(4)) d = "const value=" + n(chance(2) ? -(2 + static_cast<int>(pick(64))) : 1 + static_cast<int>(pick(64))) +
                           " type=5 size=4\n";
        if (s_.divisions && chance(5))  // quotient and remainder from one division: the remainder less the quotient
          return int_expr(depth - 1) + d + "divrem type=5 size=4\nsub type=5 size=4\n";
        return int_expr(depth - 1) + d + op + " type=5 size=4\n";
      }
      case 5: case 16: {  // shifts of every width by counts the options define
        static const char* kShifts[] = {"shl", "sar", "shr", "shlu"};
        int which = static_cast<int>(pick(4));
        int size = s_.narrow && chance(3) ? (chance(2) ? 1 : 2) : 4;
        bool u = which >= 2;
        std::string ty = " type=" + std::string(u ? "6" : "5") + " size=" + n(size) + "\n";
        std::string v = int_expr(depth - 1) + (u || size != 4 ? "conv" + ty : "");
        std::string count = shift_count(depth - 1);
        // The count shared with a store into `seen`, which nothing reads (a
        // store inside an expression is made before the expression's reads).
        std::string t = !cur_pure_ && chance(4) ? count + "dup\nstore sym=" + n(seen_) + "\n" : count;
        if (chance(4)) return t + v + "swap\n" + kShifts[which] + ty + "conv type=5 size=4\n";
        return v + t + kShifts[which] + ty + "conv type=5 size=4\n";
      }
      case 6: {  // comparisons as values, signed or unsigned, of every width
        int w = static_cast<int>(pick(5));
        std::string c = w == 0 ? "" : w == 1 ? "conv type=6 size=4\n" : w == 2 ? "conv type=6 size=1\n"
                                     : w == 3 ? "conv type=5 size=2\n" : "conv type=6 size=2\n";
        return int_expr(depth - 1) + c + int_expr(depth - 1) + c + rel() + " type=5 size=4\n";
      }
      case 7: {
        if (s_.floats && chance(5)) return float_expr(relaxed_ || chance(2) ? 8 : 10, depth - 1) + "lnot type=5 size=4\n";
        static const char* kUn[] = {"neg", "bnot", "lnot", "abs"};
        return int_expr(depth - 1) + kUn[pick(4)] + " type=5 size=4\n";
      }
      case 8: case 17: {  // n + (a REL b) on unsigned n: relations of every kind
        std::string r;
        switch (pick(6)) {
          case 0:
            if (s_.floats) {
              r = float_relation(depth - 1);
              break;
            }
            [[fallthrough]];
          case 1:
            if (s_.aggregates && s_.relations) {
              r = aggregate_relation();
              break;
            }
            [[fallthrough]];
          case 2:
            if (s_.relations) {
              r = address_relation();
              break;
            }
            [[fallthrough]];
          case 3: {
            std::string c = chance(2) ? "conv type=6 size=1\n" : "conv type=6 size=2\n";
            r = int_expr(depth - 1) + c + int_expr(depth - 1) + c + rel() + " type=5 size=4\n";
            break;
          }
          default: {
            std::string c = chance(3) ? "" : "conv type=6 size=4\n";
            r = int_expr(depth - 1) + c + int_expr(depth - 1) + c + rel() + " type=5 size=4\n";
            break;
          }
        }
        int size = s_.narrow && chance(4) ? (chance(2) ? 1 : 2) : 4;
        std::string ut = " type=6 size=" + n(size) + "\n";
        r += "conv" + ut;
        std::string v = int_expr(depth - 1) + "conv" + ut;
        std::string sum = chance(2) ? r + v : v + r;
        return sum + (chance(2) ? "add" : "sub") + ut + "conv type=5 size=4\n";
      }
      case 9: case 10:
        if (s_.calls) {
          vtype want = chance(4) && s_.narrow ? t_int(chance(2) ? 1 : 2, chance(2)) : t_int();
          int callee = pick_callee(want);
          if (callee >= 0) return call_text(callee, depth - 1) + narrow_to(t_int()) +
                                  (want.size != 4 ? "conv type=5 size=4\n" : "");
          callee = pick_callee(t_int());
          if (callee >= 0) return call_text(callee, depth - 1);
        }
        return int_leaf();
      case 11:
        if (s_.pointers) {  // through a code address: constant, or returned by pk
          std::string t = int_expr(depth - 1) + int_expr(depth - 1);
          if (chance(2)) t += "addrconst sym=" + n(fn_sym(bin_[pick(2)])) + "\n";
          else t += int_expr(depth - 1) + "call sym=" + n(fn_sym(pk_)) + " count=1\n";
          return t + "calli count=2 auxbyte=" + n(bin_linkage_) + " type=5 value=4\n";  // value: the result size
        }
        return int_leaf();
      case 12:
        if (s_.floats) {  // a floating value of a small range truncated or rounded
          int size = relaxed_ ? 8 : (chance(2) ? 8 : chance(2) ? 4 : 10);
          std::string v = float_expr(size, depth - 1);
          if (chance(4)) return v + "round type=5 size=4\n";
          return v + "conv type=5 size=4\n";
        }
        return int_leaf();
      case 14:
        if (!initialised_.empty())
          return "addrconst sym=" + n(initialised_[pick(static_cast<uint32_t>(initialised_.size()))]) +
                 "\nload typerec=1 offset=" + n(4 * static_cast<int>(pick(4))) + "\n";
        return int_leaf();
      case 18: case 19:
        if (!fields_.empty()) return bf_read(pick_field());
        return int_leaf();
      case 13:
        if (s_.aggregates) {
          switch (pick(4)) {
            case 0:
              return "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\nload typerec=1 offset=" +
                     n(4 * static_cast<int>(pick(8))) + "\n";
            case 1:
              return int_expr(depth - 1) + "call sym=" + n(fn_sym(gp_)) + " count=1\nload typerec=1 offset=" +
                     n(4 * static_cast<int>(pick(8))) + "\n";
            case 2:  // a byte of an area through an address a call returns
              return int_expr(depth - 1) + "call sym=" + n(fn_sym(gp_)) + " count=1\nload typerec=" +
                     n(chance(2) ? TR_UCHAR : TR_CHAR) + " offset=" + n(pick(kAreaSize)) + "\nconv type=5 size=4\n";
            default:
              if (use1_ >= 0 && chance(2))
                return int_expr(depth - 1) + struct_value(kStructSize, true) + "addrconst sym=" + n(fn_sym(use1_)) +
                       "\ncalli count=2 auxbyte=" + n(bin_linkage_) + " type=5 value=4\n";
              return int_expr(depth - 1) + struct_value(kStructSize, true) + "call sym=" + n(fn_sym(use_)) + " count=2\n";
          }
        }
        return int_leaf();
      case 28:
        if (s_.records) {
          shapes_b::host h = sb_host();
          return shb_.int_expr(h, depth);
        }
        return int_leaf();
      case 20: case 21:  // comparisons inside comparisons and against 0
        if (s_.relations) return nested_relation(depth);
        return int_leaf();
      case 22:
        if (s_.relations) return address_relation();
        return int_leaf();
      case 23:
        if (s_.aggregates && s_.relations) return aggregate_relation();
        return int_leaf();
      case 24:
        if (s_.floats) return float_relation(depth - 1);
        return int_leaf();
      case 25: {  // address arithmetic on integer values: one value as base and index
        std::string x = int_expr(depth - 1);
        switch (pick(4)) {
          case 0:
            return x + "dup\naddradd type=4 size=4\nconst value=" + n(pick(9)) +
                   " type=5 size=4\naddradd type=4 size=4\nconv type=5 size=4\n";
          case 1: {
            static const int kSizes[] = {1, 2, 4, 8, 3, 12};
            return x + "dup\nsubscript value=" + n(kSizes[pick(6)]) + " type=4 size=4\nconv type=5 size=4\n";
          }
          case 2:
            return x + "conv type=4 size=4\n" + int_expr(depth - 1) + "addradd type=4 size=4\nconst value=" +
                   n(pick(64)) + " type=5 size=4\naddrsub type=4 size=4\nconv type=5 size=4\n";
          default:
            return x + "dup\nconst value=" + n(1 << pick(4)) + " type=5 size=4\nmul type=5 size=4\naddradd type=4 size=4\n"
                   "conv type=5 size=4\n";
        }
      }
      case 26: {  // a word of an array through a computed index
        int obj = local_array_ != 0 && chance(2) ? local_array_ : arr_;
        return address_in_object(obj, 8) + "load typerec=1\n";
      }
      case 29:
        if (reach_ && chance(3)) {
          std::string t = reach_->int_expr(depth);
          if (!t.empty()) return t;
        }
        if (x87_) {
          std::string t = x87_->int_expr(depth, p_.functions[static_cast<size_t>(cur_)], cur_pure_);
          if (!t.empty()) return t;
        }
        return int_leaf();
      case 27:
        if (s_.aggregates) {  // a piece of an aggregate value
          int size = agg_size();
          int w = size >= 4 ? 4 : size >= 2 ? 2 : 1;
          // A variable's piece through its address; values are not addressable otherwise.
          for (const var& l : locals_agg_)
            if (l.t.size == size && chance(2))
              return "addrconst sym=" + n(l.sym) + "\nload typerec=" + n(w == 4 ? TR_INT : w == 2 ? TR_SHORT : TR_CHAR) +
                     " offset=" + n(pick(static_cast<uint32_t>(size - w + 1))) + "\n" + (w != 4 ? "conv type=5 size=4\n" : "");
          return "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\nload typerec=" + n(TR_USHORT) + " offset=" +
                 n(pick(kAreaSize - 1)) + "\nconv type=5 size=4\n";
        }
        return int_leaf();
      case 30:
        if (s_.forms) return form_int_expr(forms_, depth);
        return int_leaf();
      default: return int_leaf();
    }
  }

  // (a REL b) REL 0, 0 REL (a REL b), x REL (a REL b), (a REL b) REL (c REL d),
  // on integers, floating values (NaN among them), aggregates and addresses.
  std::string nested_relation(int depth) {
    auto inner = [&]() -> std::string {
      switch (pick(5)) {
        case 0: if (s_.floats && s_.known) return float_relation(depth - 1); [[fallthrough]];
        case 1: if (s_.aggregates && chance(2)) return aggregate_relation(); [[fallthrough]];
        case 2: return address_relation();
        default: return int_expr(depth - 1) + int_expr(depth - 1) + rel() + " type=5 size=4\n";
      }
    };
    switch (pick(4)) {
      case 0: return inner() + "const value=0 type=5 size=4\n" + (chance(2) ? "eq" : rel()) + " type=5 size=4\n";
      case 1: return "const value=0 type=5 size=4\n" + inner() + rel() + " type=5 size=4\n";
      case 2: {
        static const int kValues[] = {-5, -1, 0, 1, 2, 0x7fffffff};
        std::string x = "const value=" + n(kValues[pick(6)]) + " type=5 size=4\n";
        return chance(2) ? x + inner() + rel() + " type=5 size=4\n" : inner() + x + rel() + " type=5 size=4\n";
      }
      default: return inner() + inner() + rel() + " type=5 size=4\n";
    }
  }

  std::string float_leaf(int size) {
    std::vector<var> pool;
    for (const std::vector<var>* src : {&floats_, &locals_float_, &params_float_})
      for (const var& v : *src)
        if (!relaxed_ || v.t.size != 4) pool.push_back(v);
    if (!pool.empty() && !chance(3)) {
      const var& v = one_of(pool);
      // (A single narrowed from a wider variable inside an operation is
      // taken unrounded from memory: a known fault.)
      if (!s_.known && size == 4 && v.t.size != 4)
        return "var sym=" + n(v.sym) + "\nconv" + tn(t_float(size)) + "neg" + tn(t_float(size)) + "neg" + tn(t_float(size));
      return "var sym=" + n(v.sym) + "\n" + (v.t.size != size ? "conv" + tn(t_float(size)) : "");
    }
    for (const var& v : floats_)  // a static read through its address
      if (v.t.size == size && chance(4)) return "addrconst sym=" + n(v.sym) + "\nload typerec=" + n(typerec_of(v.t)) + "\n";
    if (fi_ != 0 && chance(6))  // a value the data records give
      return "addrconst sym=" + n(fi_) + "\nload typerec=" + n(typerec_of(t_float(size))) + " offset=" +
             n(size == 4 ? 0 : size == 8 ? 8 : 16) + "\n";
    for (const data_item& it : p_.items)
      if (it.type == 11 && chance(6))
        return (chance(2) ? "itemaddr sym=" + n(it.number) + "\nload typerec=" + n(TR_DOUBLE) + "\n"
                          : "const class=18 sym=" + n(it.number) + "\n") +
               (size != 8 ? "conv" + tn(t_float(size)) : "");
    if (specials_ && chance(12)) {  // an infinity or NaN made by a division by zero
      return "const value=" + n(static_cast<int>(pick(3)) - 1) + " type=5 size=4\nconv" + tn(t_float(size)) +
             "const value=0 type=5 size=4\nconv" + tn(t_float(size)) + "div" + tn(t_float(size));
    }
    return "const value=" + n(static_cast<int>(pick(41)) - 20) + " type=5 size=4\nconv" + tn(t_float(size));
  }
  // Two single values added, subtracted or multiplied: only where the value
  // is rounded to single at once (stored, passed, compared).
  std::string float_rounded_op() {
    if (relaxed_) return float_expr(4, 1);
    static const char* kOps[] = {"add", "sub", "mul"};
    return float_leaf(4) + float_leaf(4) + kOps[pick(3)] + tn(t_float(4));
  }

  // A floating expression of `size` bytes (4, 8 or 10). Single values are
  // leaves or narrowed wider values; wider ones are computed.
  std::string float_expr(int size, int depth) {
    vtype t = t_float(size);
    if (size == 4) {
      if (depth <= 0 || chance(3)) return float_leaf(4);
      switch (pick(4)) {
        case 0: return float_expr(chance(2) ? 8 : 10, depth - 1) + "conv" + tn(t);
        case 1: return float_expr(4, depth - 1) + "neg" + tn(t);
        case 2:
          if (s_.calls) {
            int callee = pick_callee(t);
            if (callee >= 0) return call_text(callee, depth - 1);
          }
          return float_leaf(4);
        default:  // a small integer, exact in single
          return int_expr(depth - 1) + "const value=65535 type=5 size=4\nand type=5 size=4\nconv" + tn(t);
      }
    }
    if (depth <= 0 || chance(4)) return float_leaf(size);
    switch (pick(13)) {
      case 7: {  // a shared value
        static const char* kOps[] = {"add", "sub", "mul"};
        return float_expr(size, depth - 1) + "dup\n" + kOps[pick(3)] + tn(t);
      }
      case 0: case 1: case 2: {
        static const char* kOps[] = {"add", "sub", "mul"};
        return float_expr(size, depth - 1) + float_expr(chance(4) ? (size == 8 ? 10 : 8) : size, depth - 1) +
               kOps[pick(3)] + tn(t);
      }
      case 3: {
        static const int kDiv[] = {2, 4, -8, 5, 3};
        return float_expr(size, depth - 1) + "const value=" + n(kDiv[pick(5)]) + " type=5 size=4\nconv" + tn(t) +
               "div" + tn(t);
      }
      case 4: return float_expr(size, depth - 1) + (chance(3) ? "abs" : "neg") + tn(t);
      case 9:
        if (specials_) return float_expr(size, depth - 1) + float_expr(size, depth - 1) + "div" + tn(t);
        return float_leaf(size);
      case 10:
        if (s_.nested) {
          if (chance(2))
            return float_expr(size, depth - 1) + "abs" + tn(t) + (size != 10 ? "conv type=11 size=10\n" : "") +
                   "call sym=" + n(builtin("__fsqrt", TR_LDOUBLE)) + " count=1\n" + (size != 10 ? "conv" + tn(t) : "");
          // x87 functions at the points where their values are exact.
          static const char* kOne[] = {"__fsin", "__fcos", "__f2xm1", "__fptan", "__fpatan", "__fasin", "__facos"};
          const char* name = kOne[pick(7)];
          std::string x = std::string(name) == "__facos" ? "const value=1 type=5 size=4\nconv type=11 size=10\n"
                                                         : "const value=0 type=5 size=4\nconv type=11 size=10\n";
          std::string call = x + "call sym=" + n(builtin(name, TR_LDOUBLE)) + " count=1\n";
          if (chance(3)) {  // y * log2(1) and y * log2(1 + 0)
            bool p1 = chance(2);
            call = std::string(p1 ? "const value=0" : "const value=1") + " type=5 size=4\nconv type=11 size=10\n" +
                   float_expr(10, depth - 1) + "call sym=" + n(builtin(p1 ? "__fyl2xp1" : "__fyl2x", TR_LDOUBLE)) +
                   " count=2\n";
          }
          return call + (size != 10 ? "conv" + tn(t) : "");
        }
        return float_leaf(size);
      case 5:  // an integer widened, from a small range
        return int_expr(depth - 1) + "const value=4095 type=5 size=4\nand type=5 size=4\nconv" + tn(t);
      case 6:
        if (s_.calls) {
          int callee = pick_callee(t);
          if (callee >= 0) return call_text(callee, depth - 1);
        }
        return float_leaf(size);
      case 12:
        if (x87_) {
          std::string x = x87_->float_expr(size, depth, cur_pure_);
          if (!x.empty()) return x;
        }
        return float_leaf(size);
      case 8:  // a value of another width widened or narrowed
        if (relaxed_) return float_expr(size == 8 ? 10 : 8, depth - 1) + "conv" + tn(t);
        return float_expr(chance(2) ? 4 : size == 8 ? 10 : 8, depth - 1) + "conv" + tn(t);
      default: return float_leaf(size);
    }
  }

  // The symbol of a built-in function (declared at its first use).
  int builtin(const std::string& name, int typerec) {
    auto it = builtins_.find(name);
    if (it != builtins_.end()) return it->second;
    int sym = next_fn_++;
    p_.decls += "symbol num=" + n(sym) + " type=14 sc=10 sflags=0x40 name=\"" + name + "\"\nlinkage sym=" + n(sym) +
                " typerec=" + n(typerec) + " linkage=4 frames=1\n";
    builtins_[name] = sym;
    return sym;
  }

  // What the shapes of shapes_b.cpp take from the generator.
  shapes_b::host sb_host() {
    shapes_b::host h;
    h.pick = [this](uint32_t k) { return pick(k); };
    h.int_expr = [this](int depth) { return int_expr(depth); };
    h.store_int = [this]() { return store_int(pick_int_target()); };
    h.int_call = [this]() -> std::string {
      int c = pick_callee(t_int());
      return c >= 0 ? call_text(c, 0) : "";
    };
    h.condition = [this](int depth) { return condition(depth); };
    h.relation = [this](int depth) {
      if (s_.floats && chance(2)) return float_relation(depth - 1);
      return int_expr(depth - 1) + int_expr(depth - 1) + rel() + " type=5 size=4\n";
    };
    h.float_kept = [this]() -> std::pair<std::string, std::string> {
      std::vector<var> pool = float_targets();
      if (!s_.floats || pool.empty()) return {};
      const var& v = one_of(pool);
      return {float_expr(v.t.size, 1), "store sym=" + n(v.sym) + "\n"};
    };
    h.new_sym = [this]() { return next_sym_++; };
    h.new_label = [this]() { return next_label_++; };
    h.new_fn = [this]() { return next_fn_++; };
    h.p = &p_;
    h.cur = cur_;
    for (const var& v : ints_)
      if (v.t.size == 4 && v.t.type == 5) h.statics4.push_back(v.sym);
    h.arr = arr_;
    return h;
  }
  shapes_b::state shb_;
  // The register-allocation shapes (shapes_alloc.cpp).
  alloc_shapes make_alloc_helpers() {
    alloc_host h{p_, [this](uint32_t k) { return apick(k); },
                 [this](const std::string& name, int linkage, vtype result, std::vector<vtype> params) {
                   return helper(name, linkage, result, std::move(params), "");
                 },
                 [this](const std::string& name, int type, int size) {
                   add_static(name, type, size);
                   return p_.statics.back().sym;
                 }};
    return alloc_helpers(h);
  }
  stmt alloc_statement_here() {
    std::vector<int> ints;
    for (const var& v : ints_)
      if (v.t.size == 4 && v.t.type == 5) ints.push_back(v.sym);
    if (ints.empty()) return simple_assign(2);
    stmt s;
    s.text = alloc_statement(alloc_, [this](uint32_t k) { return apick(k); }, next_label_++, ints);
    return s;
  }
  alloc_shapes alloc_;
  // Their own random numbers, so that the programs without them stay as
  // they were and the others as they were up to their first statement.
  std::mt19937 arng_;
  uint32_t apick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(arng_); }
  // What the shape files call back into: the program, the numbers, the
  // expression makers and the helper and local declarations.
  x87_host shape_host() {
    return x87_host{p_, rng_, next_sym_, next_fn_,
                    [this](int depth) { return int_expr(depth); },
                    [this](int size, int depth) { return float_expr(size, depth); },
                    [this](const std::string& name, int typerec) { return builtin(name, typerec); },
                    [this](const std::string& name, int linkage, vtype result, std::vector<vtype> params) {
                      return helper(name, linkage, result, std::move(params), "");
                    },
                    [this](int owner, int sym, const vtype& t) { return local_decl(owner, sym, t); }};
  }

  // The x87, pair, entry-value and argument-count shapes (shapes_x87.cpp).
  void x87_helpers() {
    x87_host h = shape_host();
    x87_ = std::make_unique<x87_shapes>(std::move(h), s_.floats, relaxed_, s_.nested, s_.linkages);
    x87_->helpers();
  }

  // The shapes of shapes_reach.cpp.
  void reach_helpers() {
    x87_host h = shape_host();
    reach_ = std::make_unique<reach_shapes>(std::move(h), s_.aggregates, s_.relations, s_.nested, s_.floats);
    reach_->helpers();
  }
  std::unique_ptr<reach_shapes> reach_;

  // The shapes of shapes_tail.cpp: cases of the enumeration's dimensions
  // whose entries generated code calls, statements between a result and
  // its return, list ends before gotos. Their random numbers are their
  // own: the text they make among the generator's (arguments, statements)
  // is drawn from them too, so that the rest of the program stays as it
  // was.
  void tail_helpers() {
    tail_allow a;
    a.calls = s_.calls;
    a.tailcalls = s_.tailcalls;
    a.linkages = s_.linkages;
    a.floats = s_.floats;
    a.aggregates = s_.aggregates;
    a.pointers = s_.pointers;
    a.nested = s_.nested;
    a.records = s_.records;
    a.gotos = s_.gotos;
    a.control = s_.control;
    a.statics_init = s_.statics_init;
    a.known = s_.known;
    tsh_ = std::make_unique<tail_shapes>(
        tail_host{p_, next_sym_, next_fn_, next_label_,
                  [this](int owner, int sym, const vtype& t) { return local_decl(owner, sym, t); }},
        a, seed_);
    tsh_->cases();
  }
  // Text made by the generator's own makers from the tail shapes' numbers.
  template <class F>
  std::string tail_text(F make) {
    std::swap(rng_, tsh_->rng());
    std::string t = make();
    std::swap(rng_, tsh_->rng());
    return t;
  }
  // 0 to 2 statements between a result and its return (`final`: the
  // function's last; 1 or 2, in some functions only): a store, a discarded
  // call of a callee of the result's type, any call with its value stored,
  // dropped or none.
  std::string tail_between(const vtype& result, bool final) {
    if (!tsh_->chance(final ? 4 : 3) || !s_.tailcalls) return "";
    int k = (final ? 1 : 0) + static_cast<int>(tsh_->pick(final ? 2 : 3));
    return tail_text([&] {
      std::string t;
      for (int j = 0; j < k; ++j) {
        int c = s_.calls && result.k != 'v' && chance(2) ? pick_callee(result, cur_pure_) : -1;
        stmt s;
        if (c >= 0) t += call_text(c, 1) + "exprstmt\n";
        else if (s_.calls && !chance(4) && call_statement(s)) t += s.text;
        else t += simple_assign(1).text;
      }
      return t;
    });
  }
  // A plain goto: a break, a continue, a jump to a goto block's label.
  static bool goes_to(const stmt& s) {
    return s.kind == stmt::BREAK || s.kind == stmt::CONTINUE || (s.kind == stmt::TO_LABEL && s.text.empty());
  }
  // Now and then list ends right before a goto.
  void maybe_list_ends(std::vector<stmt>& out) {
    if (!tsh_ || !tsh_->chance(3)) return;
    stmt s;
    s.text = tsh_->list_ends("var sym=" + n(ints_[0].sym) + "\n");
    out.push_back(std::move(s));
  }
  // Now and then a call of a case's entry, with random arguments.
  void maybe_case_call(std::vector<stmt>& out) {
    if (!tsh_ || tsh_->entries().empty() || cur_pure_ || case_calls_ >= 4 || !tsh_->chance(6)) return;
    const function& g = p_.functions[tsh_->entries()[tsh_->pick(static_cast<uint32_t>(tsh_->entries().size()))]];
    stmt s;
    s.text = tail_text([&] {
      std::string t;
      for (const vtype& a : g.params) t += arg_value(a, 1);
      return t;
    });
    s.text += "call sym=" + n(g.sym) + " count=" + n(static_cast<int64_t>(g.params.size())) + "\n";
    out.push_back(std::move(s));
    ++case_calls_;
  }
  std::unique_ptr<tail_shapes> tsh_;
  int case_calls_ = 0;

  std::mt19937 rng_;
  shapes s_;
  uint32_t seed_;
  int agg_calls_ = 0;  // aggregate arguments being made by calls, nested
  program p_;
  std::unique_ptr<x87_shapes> x87_;
  std::map<std::string, int> builtins_;
  std::map<int, std::vector<var>> ints_of_;  // by function: what nested functions may use
  std::vector<var> outer_ints_;              // the current function's outer variables
  int dyn_ = 0;                              // a local pointing at dynamic stack space
  int ip_ = 0, fi_ = 0;                      // the statics of addresses and of floating values
  std::vector<std::pair<int, int>> pointers_;  // ip's address words: offset, bytes behind the address
  bool slot113_ = false, relaxed_ = false, specials_ = false;
  std::vector<int> agg_sizes_;
  int next_sym_ = 100;
  int next_fn_ = 1;
  int next_label_ = 1;
  int cur_ = 0;
  std::vector<var> ints_, floats_;
  std::vector<var> locals_int_, locals_float_, locals_agg_, params_int_, params_float_, params_agg_;
  std::vector<int> counters_;
  std::vector<int> initialised_;
  std::vector<std::string> data_leaves_;  // reads of the data shapes' statics and items
  std::map<int, int> tail_;  // function -> the function whose result it returns
  bool cur_pure_ = false;
  int loop_depth_ = 0;
  int goto_depth_ = 0;
  int budget_ = 0;
  int last_piece_ = TR_INT;
  int sa_ = 0, sb_ = 0, seen_ = 0, arr_ = 0, local_array_ = 0;
  int mk_ = -1, gp_ = -1, use_ = -1, pk_ = -1, use1_ = -1;
  int bin_[2] = {-1, -1};
  int bin_linkage_ = 4;
  std::vector<field> fields_;
  int bf_[2] = {0, 0};
  int bp_ = -1;
  int bf_ptr_ = 0;
  form_host forms_;
  int next_typerec_ = 0;
};

// ---- writing the IL ----

struct writer {
  const program& p;
  std::string out;
  int label = 10000;
  std::vector<std::pair<int, int>> loops;  // continue, break labels
  std::vector<int> goto_labels;            // the labels of the goto blocks around
  int ret_label = 0;
  bool ret_used = false;                   // a return statement jumps to ret_label
  int line = 0;                            // the last line marker's

  static std::string setresult(const vtype& r) {
    if (r.k == 'v') return "";
    return "setresult type=" + n(r.type) + " size=" + n(r.size) + "\n";
  }
  void jump(int to, bool twice) {
    out += "goto label=" + n(to) + "\n";
    if (twice) out += "goto label=" + n(to) + "\n";
  }
  void list(const std::vector<stmt>& l, const vtype& result) {
    for (const stmt& s : l)
      if (!s.dead) one(s, result);
  }
  void one(const stmt& s, const vtype& result) {
    switch (s.kind) {
      case stmt::SIMPLE:
        if (p.alt_records) out += "line value=0 offset=" + n(10 + (line += 1 + static_cast<int>(s.text.size() % 3)) / 2) + "\n";
        if (p.debug_records && s.text.size() % 3 == 0) out += debug_record(out.size());
        out += s.text;
        break;
      case stmt::IF: {
        int e = label++, end = label++;
        out += s.text + "jz label=" + n(e) + "\n";
        list(s.a, result);
        bool has_else = false;
        for (const stmt& x : s.b) has_else |= !x.dead;
        if (has_else) {
          jump(end, false);
          out += "label label=" + n(e) + "\n";
          list(s.b, result);
          out += "label label=" + n(end) + "\n";
        } else {
          out += "label label=" + n(e) + "\n";
        }
        break;
      }
      case stmt::LOOP: {
        int top = label++, cont = label++, end = label++;
        std::string c = n(s.counter);
        out += "const value=0 type=5 size=4\nstore sym=" + c + "\nlabel label=" + n(top) + "\nvar sym=" + c +
               "\nconst value=" + n(s.bound) + " type=5 size=4\nlt type=5 size=4\njz label=" + n(end) + "\n";
        loops.emplace_back(cont, end);
        list(s.a, result);
        loops.pop_back();
        out += "label label=" + n(cont) + "\nvar sym=" + c + "\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
               "store sym=" + c + "\n";
        jump(top, s.twice);
        out += "label label=" + n(end) + "\n";
        break;
      }
      case stmt::BREAK:
      case stmt::CONTINUE:
        if (!loops.empty()) jump(s.kind == stmt::BREAK ? loops.back().second : loops.back().first, s.twice);
        break;
      case stmt::SWITCH: {
        out += s.text + "switch\n";
        for (size_t a = 0; a < s.arms.size(); ++a) {
          if (a < s.case_values.size()) {
            if (s.case_highs[a] != s.case_values[a])
              out += "case type=3 value=" + n(s.case_values[a]) + " size=" + n(s.case_highs[a]) + "\n";
            else
              out += "case type=2 value=" + n(s.case_values[a]) + "\n";
          } else {
            out += "case type=1\n";
          }
          list(s.arms[a], result);
          if (s.leave[a] && a + 1 < s.arms.size()) out += "leave class=1\n";
        }
        out += "endswitch\n";
        break;
      }
      case stmt::RETURN:
        out += s.text + setresult(result) + s.after;
        jump(ret_label, s.twice);
        ret_used = true;
        break;
      case stmt::ENDLESS: {
        int top = label++;
        out += "label label=" + n(top) + "\n";
        list(s.a, result);
        out += "call sym=" + n(p.stop_sym) + " count=0\n";
        jump(top, s.twice);
        break;
      }
      case stmt::GOTOS: {
        int l = label++;
        std::string c = n(s.counter);
        out += "const value=0 type=5 size=4\nstore sym=" + c + "\n";
        goto_labels.push_back(l);
        list(s.a, result);
        goto_labels.pop_back();
        out += "label label=" + n(l) + "\n";
        list(s.b, result);
        out += "var sym=" + c + "\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=" + c + "\nvar sym=" + c +
               "\nconst value=" + n(s.bound) + " type=5 size=4\nlt type=5 size=4\n";
        if (s.tail_goto) {
          int skip = label++;
          out += "jz label=" + n(skip) + "\n";
          jump(l, false);
          out += "label label=" + n(skip) + "\n";
        } else {
          out += "jnz label=" + n(l) + "\n";
        }
        break;
      }
      case stmt::THREEWAY: {
        int l1 = label++, l2 = label++;
        auto target = [&](int k) { return k == 0 ? 0 : k == 1 ? l1 : l2; };
        out += s.text + "branch3 value=" + n(target(s.case_values[0])) + " offset=" + n(target(s.case_values[1])) +
               " w3=" + n(target(s.case_values[2])) + "\n";
        list(s.a, result);
        out += "label label=" + n(l1) + "\n";
        list(s.b, result);
        out += "label label=" + n(l2) + "\n";
        break;
      }
      case stmt::TO_LABEL:
        if (goto_labels.empty()) break;
        if (s.text.empty()) {
          jump(goto_labels.back(), s.twice);
        } else {
          out += s.text + (s.on_true ? "jnz" : "jz") + " label=" + n(goto_labels.back()) + "\n";
        }
        break;
    }
  }
};

// Some node records written in other classes that carry the same fields:
// variable reads in classes 19 and 36, loads in class 14, display entries
// and line markers in the packed classes 26 and 33. Which ones: every third
// of each kind, so that the text stays a function of the program.
std::string other_classes(const std::string& text) {
  std::istringstream in(text);
  std::string out, line;
  int k = 0;
  while (std::getline(in, line)) {
    ++k;
    if (k % 3 == 0 && line.rfind("var sym=", 0) == 0)
      line = (k % 2 ? "var class=19 " : "var class=36 ") + line.substr(4) + (k % 2 ? " w3=0" : " offset=0");
    else if (k % 3 == 0 && line.rfind("load typerec=", 0) == 0)
      line = "load class=14 " + line.substr(5) + " w3=0";
    else if (line.rfind("display value=", 0) == 0 && k % 2 == 0)
      line = "display class=26 lo16=" + line.substr(14);
    else if (line.rfind("line value=0 offset=", 0) == 0 && k % 2 == 0)
      line = "line class=33 value=0 offset=" + line.substr(20);
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string program::emit(const config* c) const {
  writer w{*this, {}, 10000, {}, {}, 0};
  std::string decl = ".stream 1\n";
  decl += "typerec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=8\ntyperec num=3 type=16 w2=0\n"
          "typerec num=4 type=13 w2=12\ntyperec num=5 type=4 w2=4\ntyperec num=6 type=2 w2=4\n"
          "typerec num=7 type=6 w2=4\ntyperec num=8 type=13 w2=24\ntyperec num=9 type=11 w2=4\n"
          "typerec num=10 type=11 w2=10\ntyperec num=11 type=5 w2=2\ntyperec num=12 type=6 w2=2\n"
          "typerec num=13 type=5 w2=1\ntyperec num=14 type=6 w2=1\n";
  for (int s = 1; s <= kMaxAgg; ++s) decl += "typerec num=" + n(TR_AGG0 + s) + " type=13 w2=" + n(s) + "\n";
  decl += x87_shape_typerecs();
  for (const function& f : functions) {
    if (f.dead) continue;
    decl += "symbol num=" + n(f.sym) + " type=14 sc=9" + (f.sflags != 0 ? " sflags=" + n(f.sflags) : "") +
            (f.segment != 0 ? " seg=" + n(f.segment) : "") +
            (f.owner >= 0 ? " owner=" + n(functions[static_cast<size_t>(f.owner)].sym) : "") + " name=\"" + f.name + "\"\n";
    // callinfo: the fixed parameters (a linkage-1 caller passes that many
    // leading arguments in registers).
    decl += "linkage sym=" + n(f.sym) + " typerec=" + n(typerec_of(f.result)) + " linkage=" + n(f.linkage) +
            " frames=" + n(f.level) + " callinfo=" + n(static_cast<int64_t>(f.params.size())) + "\n";
    for (size_t k = 0; k < f.params.size(); ++k) {
      const vtype& t = f.params[k];
      decl += "symbol num=" + n(f.param_syms[k]) + " size=" + n(t.size) + " type=" + n(t.type) + " sc=2 owner=" +
              n(f.sym) + " sflags=0x80000000\n";
    }
  }
  if (stop_sym != 0) {
    decl += "symbol num=" + n(stop_sym) + " type=14 sc=10 name=\"stop\"\n";
    decl += "linkage sym=" + n(stop_sym) + " typerec=3 linkage=4 frames=1\n";
  }
  for (const static_var& v : statics)
    if (!v.initialised)  // those are declared with their data records
      decl += "symbol num=" + n(v.sym) + " size=" + n(v.size) + " type=" + n(v.type) +
            " sc=" + n(v.sc) + " sflags=0x80000000 name=\"" + v.name + "\"\n";
  // The declarations of what removed functions owned go with them.
  std::istringstream lines(decls);
  for (std::string line; std::getline(lines, line);) {
    bool keep = true;
    size_t at = line.find(" owner=");
    if (at != std::string::npos) {
      int owner = std::atoi(line.c_str() + at + 7);
      for (const function& f : functions) keep &= !(f.dead && f.sym == owner);
    }
    if (keep) decl += line + "\n";
  }
  for (const function& f : functions) {
    if (f.dead || f.handler == 0) continue;
    if (f.handler_var == 0 || f.sym % 2 == 0) decl += "symattr kind=2 num=" + n(f.sym) + " value=" + n(f.handler) + "\n";
    if (f.handler_var != 0) decl += "pairs kind=4 sym=" + n(f.sym) + " w1=" + n(f.handler) + " w2=" + n(f.handler_var) + "\n";
  }
  if (alt_records)  // the program's entry point: its first function
    for (const function& f : functions)
      if (!f.dead) {
        decl += "unitvalue kind=0 value=" + n(f.sym) + "\n";
        break;
      }
  std::string body = ".stream 3\n";
  decl += compile_options;
  if (slots_by_record) {  // the compile-options record: slot 113 is bit 13, slot 81 bit 3
    uint32_t flags = 0;
    for (auto [slot, value] : slots) flags |= value == 0 ? 0 : slot == 113 ? 1u << 13 : slot == 81 ? 1u << 3 : 0;
    decl += "options flags=" + n(flags) + "\n";
  } else {
    for (auto [slot, value] : slots) body += "option type=" + n(slot) + " value=" + n(value) + "\n";
  }
  if (c != nullptr)
    for (auto [slot, value] : c->slots) body += "option type=" + n(slot) + " value=" + n(value) + "\n";
  std::vector<std::string> texts;
  for (const function& f : functions) {
    if (f.dead) continue;
    w.out = f.before;
    w.ret_label = w.label++;
    w.ret_used = false;
    w.out += "entry sym=" + n(f.sym) + "\n";
    // A debug record that ends a list between the entry and its parameters.
    if (split_params && !f.param_syms.empty()) w.out += "dbg54 value=0 offset=0 w3=0 size=1 text=\"p\"\n";
    for (int ps : f.param_syms) w.out += "param sym=" + n(ps) + "\n";
    // A nested function's display entries: every level it may reach, its own last.
    if (f.level > 1)
      for (int l = 1; l <= f.level; ++l) w.out += "display value=" + n(l) + "\n";
    if (!f.fixed.empty()) {
      w.out += f.fixed;
    } else {
      for (const auto& [sym, text] : f.prologue)
        if (sym != 0) w.out += text;
      w.list(f.body, f.result);
      w.out += f.final_result + writer::setresult(f.result) + f.after_result;
      // The return's label only when a return statement jumps to it, so
      // that what precedes the return can be the last code before it.
      if (w.ret_used) w.out += "label label=" + n(w.ret_label) + "\n";
    }
    w.out += "ret\nfuncstart sym=" + n(f.sym) + "\n";
    if (alt_records) w.out = other_classes(w.out);
    if (debug_records) w.out = short_classes(w.out);
    texts.push_back(w.out);
  }
  if (callees_first) std::reverse(texts.begin(), texts.end());
  for (const std::string& t : texts) body += t;
  return decl + data_records + body + tail;
}

program generate(uint32_t seed, const shapes& s) { return generator(seed, s).build(); }

}  // namespace oracle
