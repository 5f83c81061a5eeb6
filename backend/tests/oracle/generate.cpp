// The generator: random programs whose every operation is defined (no
// division by zero or overflow of a quotient, shift counts in range, loops
// that end, locals written before they are read), written as IL text.
#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "program.h"

namespace oracle {
namespace {

// Type records every program declares.
enum : int {
  TR_INT = 1, TR_DOUBLE = 2, TR_VOID = 3, TR_S12 = 4, TR_DPTR = 5, TR_CPTR = 6, TR_UINT = 7,
  TR_S24 = 8
};
constexpr int kStructSize = 12;

struct var {
  int sym;
  int type;
  int size;
};

struct field {  // a bit-field member
  int sym = 0;
  bool is_signed = false;
};

std::string n(int64_t v) { return std::to_string(v); }

class generator {
 public:
  generator(uint32_t seed, const shapes& s) : rng_(seed), s_(s) {}

  program build() {
    // Statics: integers of every width, doubles, two 24-byte areas that
    // structures are stored into, and a word the helpers record in.
    for (int i = 0; i < 6; ++i) {
      static const int kSizes[] = {4, 4, 2, 1, 4, 2};
      static const int kTypes[] = {5, 6, 5, 6, 5, 6};
      int size = s_.narrow ? kSizes[i] : 4;
      add_static("g" + n(i), kTypes[i], size);
      ints_.push_back({p_.statics.back().sym, kTypes[i], size});
    }
    if (s_.floats)
      for (int i = 0; i < 2; ++i) {
        add_static("d" + n(i), 11, 8);
        doubles_.push_back({p_.statics.back().sym, 11, 8});
      }
    if (s_.aggregates) {
      add_static("sa", 13, 24);
      sa_ = p_.statics.back().sym;
      add_static("sb", 13, 24);
      sb_ = p_.statics.back().sym;
    }
    add_static("seen", 5, 4);
    seen_ = p_.statics.back().sym;
    if (s_.bitfields) bitfield_statics();
    if (s_.statics_init) initialised_statics();
    if (s_.endless) p_.stop_sym = next_fn_++;

    // Helpers with fixed bodies, then the generated functions; a function
    // calls only those made after it, so nothing recurses.
    int count = 2 + static_cast<int>(pick(4));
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
    // Signatures first (callers need their callees'), then bodies.
    for (int i = 0; i < count; ++i) {
      function& f = p_.functions[static_cast<size_t>(i)];
      f.name = "f" + n(i);
      f.linkage = (i == 0 || !s_.linkages || pick(2)) ? 4 : pick_linkage();
      static const char kResults[] = {'i', 'i', 'i', 'd', 'v'};
      f.result = kResults[pick(s_.floats ? 5 : 3)];
      if (!s_.floats && f.result == 'd') f.result = 'i';
      int params = static_cast<int>(pick(4));
      for (int k = 0; k < params; ++k) {
        char t = 'i';
        if (s_.floats && pick(4) == 0) t = 'd';
        if (s_.aggregates && f.linkage == 4 && i != 0 && pick(6) == 0) t = 's';
        f.params.push_back(t);
      }
      f.pure = i != 0 && chance(2);
      f.entry = f.linkage == 4;
      for (char t : f.params) f.entry &= t != 's';
    }
    for (int i = 0; i < count; ++i) fill(i);
    // Argument sets of the entries.
    for (int k = 0; k < 3; ++k) {
      std::vector<uint32_t> words;
      for (int w = 0; w < 8; ++w) words.push_back(static_cast<uint32_t>(constant()));
      p_.arg_sets.push_back(words);
    }
    for (static_var& v : p_.statics)
      if (!v.initialised)
        for (int b = 0; b < v.size; ++b) v.init.push_back(static_cast<uint8_t>(pick(4) == 0 ? 0 : rng_()));
    // Doubles start as small exact values.
    for (static_var& v : p_.statics)
      if (v.type == 11) {
        double d = static_cast<double>(static_cast<int>(pick(64)) - 32) / 4;
        std::memcpy(v.init.data(), &d, 8);
      }
    return std::move(p_);
  }

 private:
  uint32_t pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(rng_); }
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }

  int32_t constant() {
    static const int32_t kValues[] = {0, 1, -1, 2, 3, 7, 100, -300, 255, 256, -128, 0x7fff, 0x8000,
                                      0x7fffffff, static_cast<int32_t>(0x80000000u), 0x12345, -0x10000};
    return chance(2) ? kValues[pick(sizeof kValues / sizeof kValues[0])] : static_cast<int32_t>(rng_());
  }
  int pick_linkage() {
    static const int kLinkages[] = {1, 4, 6, 13, 15};
    return kLinkages[pick(5)];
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

  // ---- helpers ----
  int helper(const std::string& name, int linkage, char result, std::vector<char> params, std::string body) {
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
  std::string local_decl(int owner, int sym, int type, int size) {
    return "symbol num=" + n(sym) + " size=" + n(size) + " type=" + n(type) + " sc=1 owner=" + n(owner) +
           " sflags=0x80000000\n";
  }
  // mk(v): {v * 3 + c, v - 7, v ^ c}
  int make_mk() {
    int c = static_cast<int>(pick(100));
    int idx = helper("mk", 4, 's', {'i'}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    int s = next_sym_++;
    p_.decls += local_decl(f.sym, s, 13, kStructSize);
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
    int idx = helper("gp", 4, 'p', {'i'}, "");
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
    int idx = helper("use", 4, 'i', {'i', 's'}, "");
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
    int idx = helper("use1", bin_linkage_, 'i', {'i', 's'}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    std::string st = "addrconst sym=" + n(f.param_syms[1]) + "\n";
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\nconst value=7 type=5 size=4\nmul type=5 size=4\n" + st +
              "load typerec=1 offset=0\nsub type=5 size=4\n" + st +
              "load typerec=1 offset=8\nadd type=5 size=4\nsetresult type=5 size=4\n";
    return idx;
  }

  // bin0(a, b) = a - b * 2, bin1(a, b) = a * b + 3, of one linkage.
  int make_bin(int which) {
    if (which == 0) bin_linkage_ = s_.linkages && chance(2) ? 1 : 4;
    int idx = helper("bin" + n(which), bin_linkage_, 'i', {'i', 'i'}, "");
    function& f = p_.functions[static_cast<size_t>(idx)];
    std::string a = "var sym=" + n(f.param_syms[0]) + "\n", b = "var sym=" + n(f.param_syms[1]) + "\n";
    f.fixed = which == 0 ? a + b + "const value=2 type=5 size=4\nmul type=5 size=4\nsub type=5 size=4\n"
                         : a + b + "mul type=5 size=4\nconst value=3 type=5 size=4\nadd type=5 size=4\n";
    f.fixed += "setresult type=5 size=4\n";
    return idx;
  }
  // pk(k): the address of bin0 when k is odd, else of bin1.
  int make_pk() {
    int idx = helper("pk", 4, 'c', {'i'}, "");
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
    int idx = helper("bp", 4, 'p', {'i'}, "");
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
  // A field written, incremented or decremented, or copied from another.
  stmt bf_store() {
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
    function& f = p_.functions[static_cast<size_t>(i)];
    cur_pure_ = f.pure;
    locals_int_.clear();
    locals_double_.clear();
    counters_.clear();
    params_int_.clear();
    params_double_.clear();
    for (char t : f.params) {
      int sym = next_sym_++;
      f.param_syms.push_back(sym);
      if (t == 'i') params_int_.push_back({sym, 5, 4});
      if (t == 'd') params_double_.push_back({sym, 11, 8});
      if (t == 's') struct_param_ = sym;
    }
    has_struct_param_ = false;
    for (char t : f.params) has_struct_param_ |= t == 's';
    int nl = 2 + static_cast<int>(pick(3));
    for (int k = 0; k < nl; ++k) {
      static const int kSizes[] = {4, 4, 2, 1};
      static const int kTypes[] = {5, 6, 5, 6};
      int w = static_cast<int>(pick(4));
      int size = s_.narrow ? kSizes[w] : 4;
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, kTypes[w], size);
      locals_int_.push_back({sym, kTypes[w], size});
      f.prologue += "const value=" + n(constant()) + " type=5 size=4\n" + narrow_to(kTypes[w], size) +
                    "store sym=" + n(sym) + "\n";
    }
    if (s_.floats && chance(2)) {
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, 11, 8);
      locals_double_.push_back({sym, 11, 8});
      f.prologue += "const value=" + n(static_cast<int>(pick(20)) - 10) +
                    " type=5 size=4\nconv type=11 size=8\nstore sym=" + n(sym) + "\n";
    }
    for (int k = 0; k < 3; ++k) {
      int sym = next_sym_++;
      p_.decls += local_decl(f.sym, sym, 5, 4);
      counters_.push_back(sym);
    }
    bf_ptr_ = 0;
    if (!fields_.empty() && chance(2)) {  // a local pointer to a bit-field static
      bf_ptr_ = next_sym_++;
      p_.decls += local_decl(f.sym, bf_ptr_, 4, 4);
      f.prologue += "addrconst sym=" + n(bf_[pick(2)]) + "\nstore sym=" + n(bf_ptr_) + "\n";
    }
    loop_depth_ = 0;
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
    f.final_result = result_value(f.result, 2);
  }

  // The value of a function's result.
  std::string result_value(char result, int depth) {
    switch (result) {
      case 'i': return int_expr(depth);
      case 'd': return double_expr(depth);
      default: return "";
    }
  }

  std::vector<stmt> block(int depth) {
    std::vector<stmt> out;
    int k = 1 + static_cast<int>(pick(depth == 0 ? 6 : 3));
    for (int j = 0; j < k && budget_ > 0; ++j) out.push_back(statement(depth));
    return out;
  }

  stmt statement(int depth) {
    --budget_;
    const function& f = p_.functions[static_cast<size_t>(cur_)];
    for (;;) {
      switch (pick(16)) {
        case 0: case 1: case 2: return simple_assign(2);
        case 3:
          if (!s_.control || depth > 2) continue;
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
          {
            stmt s;
            s.kind = stmt::SWITCH;
            s.text = int_expr(1) + "const value=7 type=5 size=4\nand type=5 size=4\n";
            int arms = 1 + static_cast<int>(pick(4));
            for (int a = 0; a < arms; ++a) {
              int v = static_cast<int>(pick(8));
              bool dup = false;
              for (int x : s.case_values) dup |= x == v;
              if (dup) continue;
              s.case_values.push_back(v);
            }
            for (size_t a = 0; a <= s.case_values.size(); ++a) {
              s.arms.push_back(block(depth + 1));
              s.leave.push_back(!chance(4));
            }
            return s;
          }
        case 7: {
          stmt s;
          s.kind = stmt::RETURN;
          s.text = result_value(f.result, 2);
          if (chance(2)) s.after = simple_assign(0).text;
          s.twice = chance(4);
          if (depth == 0 && chance(2)) continue;  // mostly on inner paths
          return s;
        }
        case 8:
          if (!s_.aggregates || cur_pure_) continue;
          return aggregate_store();
        case 14: case 15:
          if (fields_.empty() || cur_pure_) continue;
          return bf_store();
        case 9: case 10:
          if (!s_.calls) continue;
          {  // a call as a statement, its result stored: any callee
            static const char kResults[] = {'v', 'i', 'd'};
            char r = kResults[pick(3)];
            int callee = pick_callee(r, cur_pure_);
            if (callee < 0) continue;
            stmt s;
            s.text = call_text(callee, 1);
            if (r == 'i') s.text += store_int(pick_int_target());
            if (r == 'd') {
              std::vector<var> pool = double_targets();
              if (pool.empty()) continue;
              s.text += "store sym=" + n(pool[pick(static_cast<uint32_t>(pool.size()))].sym) + "\n";
            }
            return s;
          }
        default: return simple_assign(2);
      }
    }
  }

  // A store of an integer or double into a local or static.
  stmt simple_assign(int depth) {
    stmt s;
    if (s_.floats && chance(4)) {
      std::vector<var> pool = double_targets();
      if (!pool.empty()) {
        const var& v = pool[pick(static_cast<uint32_t>(pool.size()))];
        s.text = double_expr(depth) + "store sym=" + n(v.sym) + "\n";
        return s;
      }
    }
    if (chance(8)) {  // one value stored twice, shared through dup
      s.text = int_expr(depth) + "dup\n" + store_int(pick_int_target()) + store_int(pick_int_target());
      return s;
    }
    s.text = int_expr(depth) + store_int(pick_int_target());
    return s;
  }
  // Targets of stores: a function without side effects writes only locals.
  std::vector<var> double_targets() {
    std::vector<var> pool = cur_pure_ ? std::vector<var>{} : doubles_;
    pool.insert(pool.end(), locals_double_.begin(), locals_double_.end());
    return pool;
  }
  var pick_int_target() {
    std::vector<var> pool = cur_pure_ ? std::vector<var>{} : ints_;
    pool.insert(pool.end(), locals_int_.begin(), locals_int_.end());
    return pool[pick(static_cast<uint32_t>(pool.size()))];
  }
  std::string store_int(const var& v) { return narrow_to(v.type, v.size) + "store sym=" + n(v.sym) + "\n"; }

  // Structures: built in place at an address a call returns, copied into
  // a static, or a field written through a returned address.
  stmt aggregate_store() {
    stmt s;
    std::string gp = int_expr(1) + "call sym=" + n(fn_sym(gp_)) + " count=1\n";
    switch (pick(3)) {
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
      default:
        s.text = gp + int_expr(1) + "storeind typerec=" + n(TR_INT) + " offset=" + n(4 * static_cast<int>(pick(6))) +
                 "\n";
        break;
    }
    return s;
  }

  std::string condition(int depth) {
    if (s_.floats && chance(4)) return double_expr(depth - 1) + double_expr(depth - 1) + rel() + " type=5 size=4\n";
    if (!fields_.empty() && chance(4)) {  // a field tested for zero, by itself or against 0
      const field& f = pick_field();
      std::string t = bf_address() + "load sym=" + n(f.sym) + "\nconv type=5 size=4\n";
      if (chance(2)) return t;
      return t + "const value=0 type=5 size=4\n" + (chance(2) ? "eq" : "ne") + " type=5 size=4\n";
    }
    if (chance(2)) return int_expr(depth);
    return int_expr(depth - 1) + int_expr(depth - 1) + rel() + " type=5 size=4\n";
  }
  const char* rel() {
    static const char* kRels[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    return kRels[pick(6)];
  }

  // Narrowing conversion to a variable's type and size (none for signed 4).
  std::string narrow_to(int type, int size) {
    if (type == 5 && size == 4) return "";
    return "conv type=" + n(type) + " size=" + n(size) + "\n";
  }
  std::string widen(const var& v) {
    std::string t = "var sym=" + n(v.sym) + "\n";
    if (v.type != 5 || v.size != 4) t += "conv type=5 size=4\n";
    return t;
  }

  int fn_sym(int idx) const { return p_.functions[static_cast<size_t>(idx)].sym; }

  // A callee after the current function with the given result, or -1.
  // Calls inside expressions take only callees without side effects on
  // statics: the order in which a node's operands are evaluated is open.
  int pick_callee(char result, bool pure = true) {
    std::vector<int> c;
    for (size_t j = static_cast<size_t>(cur_) + 1; j < p_.functions.size(); ++j)
      if (p_.functions[j].result == result && p_.functions[j].fixed.empty() && !p_.functions[j].name.empty() &&
          (p_.functions[j].pure || !pure))
        c.push_back(static_cast<int>(j));
    if (c.empty()) return -1;
    return c[pick(static_cast<uint32_t>(c.size()))];
  }
  std::string struct_value() {
    if (has_struct_param_ && chance(3)) return "addrconst sym=" + n(struct_param_) + "\nload typerec=" + n(TR_S12) + "\n";
    if (chance(2))
      return "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\nload typerec=" + n(TR_S12) + " offset=" +
             n(4 * static_cast<int>(pick(4))) + "\n";
    return int_expr(1) + "call sym=" + n(fn_sym(mk_)) + " count=1\nload typerec=" + n(TR_S12) + "\n";
  }
  std::string call_text(int callee, int depth) {
    const function& g = p_.functions[static_cast<size_t>(callee)];
    std::string t;
    for (char a : g.params)
      t += a == 'i' ? int_expr(depth) : a == 'd' ? double_expr(depth) : struct_value();
    return t + "call sym=" + n(g.sym) + " count=" + n(static_cast<int64_t>(g.params.size())) + "\n";
  }

  std::string int_leaf() {
    switch (pick(5)) {
      case 0: return "const value=" + n(constant()) + " type=5 size=4\n";
      case 1:
        if (!params_int_.empty()) return widen(params_int_[pick(static_cast<uint32_t>(params_int_.size()))]);
        [[fallthrough]];
      case 2: return widen(locals_int_[pick(static_cast<uint32_t>(locals_int_.size()))]);
      case 3:
        if (loop_depth_ > 0) return "var sym=" + n(counters_[pick(static_cast<uint32_t>(loop_depth_))]) + "\n";
        [[fallthrough]];
      default: return widen(ints_[pick(static_cast<uint32_t>(ints_.size()))]);
    }
  }

  // An integer expression: type 5, size 4.
  std::string int_expr(int depth) {
    if (depth <= 0 || chance(4)) return int_leaf();
    switch (pick(19)) {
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
      case 4: {  // division and remainder by 1 to 256
        bool u = chance(2);
        std::string d = int_expr(depth - 1) + "const value=255 type=5 size=4\nand type=5 size=4\n"
                        "const value=1 type=5 size=4\nadd type=5 size=4\n";
        const char* op = chance(2) ? "div" : "rem";
        if (u)
          return int_expr(depth - 1) + "conv type=6 size=4\n" + d + "conv type=6 size=4\n" + op +
                 " type=6 size=4\nconv type=5 size=4\n";
        return int_expr(depth - 1) + d + op + " type=5 size=4\n";
      }
      case 5: {  // shifts by a constant or a masked count
        static const char* kShifts[] = {"shl", "sar", "shr", "shlu"};
        int which = static_cast<int>(pick(4));
        std::string count = chance(2) ? "const value=" + n(pick(32)) + " type=5 size=4\n"
                                      : int_expr(depth - 1) + "const value=31 type=5 size=4\nand type=5 size=4\n";
        bool u = which >= 2;
        std::string v = int_expr(depth - 1) + (u ? "conv type=6 size=4\n" : "");
        return v + count + kShifts[which] + " type=" + (u ? "6" : "5") + " size=4\n" +
               (u ? "conv type=5 size=4\n" : "");
      }
      case 6: {  // comparisons as values, signed or unsigned
        bool u = chance(2);
        std::string c = u ? "conv type=6 size=4\n" : "";
        return int_expr(depth - 1) + c + int_expr(depth - 1) + c + rel() + " type=5 size=4\n";
      }
      case 7: {
        static const char* kUn[] = {"neg", "bnot"};
        return int_expr(depth - 1) + kUn[pick(2)] + " type=5 size=4\n";
      }
      case 8: {  // n + (a REL b) on unsigned n, the relation of doubles or integers
        std::string r = s_.floats && chance(2) ? double_expr(depth - 1) + double_expr(depth - 1)
                                               : int_expr(depth - 1) + int_expr(depth - 1);
        r += std::string(rel()) + " type=5 size=4\nconv type=6 size=4\n";
        std::string v = int_expr(depth - 1) + "conv type=6 size=4\n";
        std::string sum = chance(2) ? r + v : v + r;
        return sum + (chance(2) ? "add" : "sub") + std::string(" type=6 size=4\nconv type=5 size=4\n");
      }
      case 9: case 10:
        if (s_.calls) {
          int callee = pick_callee('i');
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
        if (s_.floats) {  // a double of a small range truncated
          return double_expr(depth - 1) + "conv type=5 size=4\n";
        }
        return int_leaf();
      case 14:
        if (!initialised_.empty())
          return "addrconst sym=" + n(initialised_[pick(static_cast<uint32_t>(initialised_.size()))]) +
                 "\nload typerec=1 offset=" + n(4 * static_cast<int>(pick(4))) + "\n";
        return int_leaf();
      case 16: case 17:
        if (!fields_.empty()) return bf_read(pick_field());
        return int_leaf();
      case 13:
        if (s_.aggregates) {
          switch (pick(3)) {
            case 0:
              return "addrconst sym=" + n(chance(2) ? sa_ : sb_) + "\nload typerec=1 offset=" +
                     n(4 * static_cast<int>(pick(6))) + "\n";
            case 1:
              return int_expr(depth - 1) + "call sym=" + n(fn_sym(gp_)) + " count=1\nload typerec=1 offset=" +
                     n(4 * static_cast<int>(pick(6))) + "\n";
            default:
              if (use1_ >= 0 && chance(2))
                return int_expr(depth - 1) + struct_value() + "addrconst sym=" + n(fn_sym(use1_)) +
                       "\ncalli count=2 auxbyte=" + n(bin_linkage_) + " type=5 value=4\n";
              return int_expr(depth - 1) + struct_value() + "call sym=" + n(fn_sym(use_)) + " count=2\n";
          }
        }
        return int_leaf();
      default: return int_leaf();
    }
  }

  std::string double_leaf() {
    std::vector<var> pool = doubles_;
    pool.insert(pool.end(), locals_double_.begin(), locals_double_.end());
    pool.insert(pool.end(), params_double_.begin(), params_double_.end());
    if (!pool.empty() && chance(2)) return "var sym=" + n(pool[pick(static_cast<uint32_t>(pool.size()))].sym) + "\n";
    return "const value=" + n(static_cast<int>(pick(41)) - 20) + " type=5 size=4\nconv type=11 size=8\n";
  }

  std::string double_expr(int depth) {
    if (depth <= 0 || chance(4)) return double_leaf();
    switch (pick(9)) {
      case 7: {  // a shared value
        static const char* kOps[] = {"add", "sub", "mul"};
        return double_expr(depth - 1) + "dup\n" + kOps[pick(3)] + " type=11 size=8\n";
      }
      case 0: case 1: case 2: {
        static const char* kOps[] = {"add", "sub", "mul"};
        return double_expr(depth - 1) + double_expr(depth - 1) + kOps[pick(3)] + " type=11 size=8\n";
      }
      case 3: {
        static const int kDiv[] = {2, 4, -8, 5, 3};
        return double_expr(depth - 1) + "const value=" + n(kDiv[pick(5)]) +
               " type=5 size=4\nconv type=11 size=8\ndiv type=11 size=8\n";
      }
      case 4: return double_expr(depth - 1) + "neg type=11 size=8\n";
      case 5:  // an integer widened, from a small range
        return int_expr(depth - 1) + "const value=4095 type=5 size=4\nand type=5 size=4\nconv type=11 size=8\n";
      case 6:
        if (s_.calls) {
          int callee = pick_callee('d');
          if (callee >= 0) return call_text(callee, depth - 1);
        }
        return double_leaf();
      default: return double_leaf();
    }
  }

  std::mt19937 rng_;
  shapes s_;
  program p_;
  int next_sym_ = 100;
  int next_fn_ = 1;
  int next_label_ = 1;
  int cur_ = 0;
  std::vector<var> ints_, doubles_;
  std::vector<var> locals_int_, locals_double_, params_int_, params_double_;
  std::vector<int> counters_;
  std::vector<int> initialised_;
  int struct_param_ = 0;
  bool has_struct_param_ = false;
  bool cur_pure_ = false;
  int loop_depth_ = 0;
  int budget_ = 0;
  int sa_ = 0, sb_ = 0, seen_ = 0;
  int mk_ = -1, gp_ = -1, use_ = -1, pk_ = -1, use1_ = -1;
  int bin_[2] = {-1, -1};
  int bin_linkage_ = 4;
  std::vector<field> fields_;
  int bf_[2] = {0, 0};
  int bp_ = -1;
  int bf_ptr_ = 0;

 public:
  int first_label() const { return next_label_; }
};

// ---- writing the IL ----

struct writer {
  const program& p;
  std::string out;
  int label = 10000;
  std::vector<std::pair<int, int>> loops;  // continue, break labels
  int ret_label = 0;

  static std::string setresult(char r) {
    switch (r) {
      case 'i': return "setresult type=5 size=4\n";
      case 'd': return "setresult type=11 size=8\n";
      case 's': return "setresult type=13 size=12\n";
      case 'p': return "setresult type=4 size=4\n";
      case 'c': return "setresult type=2 size=4\n";
      default: return "";
    }
  }
  void jump(int to, bool twice) {
    out += "goto label=" + n(to) + "\n";
    if (twice) out += "goto label=" + n(to) + "\n";
  }
  void list(const std::vector<stmt>& l, char result) {
    for (const stmt& s : l)
      if (!s.dead) one(s, result);
  }
  void one(const stmt& s, char result) {
    switch (s.kind) {
      case stmt::SIMPLE: out += s.text; break;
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
          if (a < s.case_values.size()) out += "case type=2 value=" + n(s.case_values[a]) + "\n";
          else out += "case type=1\n";
          list(s.arms[a], result);
          if (s.leave[a] && a + 1 < s.arms.size()) out += "leave class=1\n";
        }
        out += "endswitch\n";
        break;
      }
      case stmt::RETURN:
        out += s.text + setresult(result) + s.after;
        jump(ret_label, s.twice);
        break;
      case stmt::ENDLESS: {
        int top = label++;
        out += "label label=" + n(top) + "\n";
        list(s.a, result);
        out += "call sym=" + n(p.stop_sym) + " count=0\n";
        jump(top, s.twice);
        break;
      }
    }
  }
};

}  // namespace

std::string program::emit(const config* c) const {
  writer w{*this, {}, 10000, {}, 0};
  std::string decl = ".stream 1\n";
  decl += "typerec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=8\ntyperec num=3 type=16 w2=0\n"
          "typerec num=4 type=13 w2=12\ntyperec num=5 type=4 w2=4\ntyperec num=6 type=2 w2=4\n"
          "typerec num=7 type=6 w2=4\ntyperec num=8 type=13 w2=24\n";
  auto result_rec = [](char r) {
    switch (r) {
      case 'i': return 1;
      case 'd': return 2;
      case 's': return 4;
      case 'p': return 5;
      case 'c': return 6;
      default: return 3;
    }
  };
  for (const function& f : functions) {
    decl += "symbol num=" + n(f.sym) + " type=14 sc=9 name=\"" + f.name + "\"\n";
    // callinfo: the fixed parameters (a linkage-1 caller passes that many
    // leading arguments in registers).
    decl += "linkage sym=" + n(f.sym) + " typerec=" + n(result_rec(f.result)) + " linkage=" + n(f.linkage) +
            " frames=1 callinfo=" + n(static_cast<int64_t>(f.params.size())) + "\n";
    for (size_t k = 0; k < f.params.size(); ++k) {
      char t = f.params[k];
      decl += "symbol num=" + n(f.param_syms[k]) + " size=" + n(t == 'i' ? 4 : t == 'd' ? 8 : kStructSize) +
              " type=" + n(t == 'i' ? 5 : t == 'd' ? 11 : 13) + " sc=2 owner=" + n(f.sym) + " sflags=0x80000000\n";
    }
  }
  if (stop_sym != 0) {
    decl += "symbol num=" + n(stop_sym) + " type=14 sc=10 name=\"stop\"\n";
    decl += "linkage sym=" + n(stop_sym) + " typerec=3 linkage=4 frames=1\n";
  }
  for (const static_var& v : statics)
    if (!v.initialised)  // those are declared with their data records
      decl += "symbol num=" + n(v.sym) + " size=" + n(v.size) + " type=" + n(v.type) +
            " sc=4 sflags=0x80000000 name=\"" + v.name + "\"\n";
  decl += decls;
  std::string body = ".stream 3\n";
  if (c != nullptr)
    for (auto [slot, value] : c->slots) body += "option type=" + n(slot) + " value=" + n(value) + "\n";
  for (const function& f : functions) {
    w.out.clear();
    w.ret_label = w.label++;
    w.out += "entry sym=" + n(f.sym) + "\n";
    for (int ps : f.param_syms) w.out += "param sym=" + n(ps) + "\n";
    if (!f.fixed.empty()) {
      w.out += f.fixed;
    } else {
      w.out += f.prologue;
      w.list(f.body, f.result);
      w.out += f.final_result + writer::setresult(f.result);
      w.out += "label label=" + n(w.ret_label) + "\n";
    }
    w.out += "ret\nfuncstart sym=" + n(f.sym) + "\n";
    body += w.out;
  }
  return decl + data_records + body;
}

program generate(uint32_t seed, const shapes& s) { return generator(seed, s).build(); }

}  // namespace oracle
