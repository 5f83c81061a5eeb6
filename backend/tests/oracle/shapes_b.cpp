// Shapes of the generator: runtime checks (trapping, which the program
// never lets fail, and jumping to a label the symbol stream defines),
// arguments given by number, expression statements without effect (also
// of values saved through dup), shifts by negative constants, chains of one
// operation over a call and over an address constant, addresses of
// statics in registers, stores and branches, marks, and the alias
// information that a call-then-return form relies on when an argument reads
// a parameter through a pointer. Every alias record written is true: the
// symbols it says may share storage do share it.
#include "shapes_b.h"

namespace oracle::shapes_b {
namespace {

const char* kInt = " type=5 size=4\n";

// A 4-byte signed variable that the expression reads (never a constant, so
// that a shift by a constant count stays a shift).
std::string int_var(host& h) { return "var sym=" + n(h.statics4[h.pick(static_cast<uint32_t>(h.statics4.size()))]) + "\n"; }

function& add_function(host& h, const std::string& name, std::vector<vtype> params) {
  function& f = h.p->functions.emplace_back();
  f.sym = h.new_fn();
  f.name = name;
  f.linkage = 4;
  f.result = t_int();
  f.params = std::move(params);
  for (size_t k = 0; k < f.params.size(); ++k) f.param_syms.push_back(h.new_sym());
  return f;
}

// Printable bytes for attached alias bytes.
std::string printable(host& h, int length) {
  std::string t;
  for (int i = 0; i < length; ++i) t += static_cast<char>('A' + h.pick(26));
  return t;
}

}  // namespace

std::string numbered_arguments(int count) {
  std::string t;
  for (int k = 0; k < count; ++k) t += "argnum offset=" + n(k) + "\n";
  return t;
}

// alg(x, y) = x * 3 - y; alf(a, b) = alg(*p, a) with p = &b: in the
// call-then-return form a is stored into b's slot before *p is read unless
// the alias information says that what p's loads read may share b's
// storage, which it does here, in one of its four encodings.
void state::helpers(host& h) {
  function& g = add_function(h, "alg", {t_int(), t_int()});
  g.fixed = "var sym=" + n(g.param_syms[0]) + "\nconst value=3" + kInt + "mul" + kInt + "var sym=" + n(g.param_syms[1]) +
            "\nsub" + kInt + "setresult" + kInt;
  int alg = g.sym;
  function& f = add_function(h, "alf", {t_int(), t_int()});
  alf_ = static_cast<int>(h.p->functions.size() - 1);
  int a = f.param_syms[0], b = f.param_syms[1];
  int p = h.new_sym();
  std::string& d = h.p->decls;
  d += "symbol num=" + n(p) + " size=4 type=4 sc=1 owner=" + n(f.sym) + " sflags=0x80000000\n";
  f.fixed = "addrconst sym=" + n(b) + "\nstore sym=" + n(p) + "\nvar sym=" + n(p) + "\nload sym=" + n(p) +
            " typerec=1\nvar sym=" + n(a) + "\ncall sym=" + n(alg) + " count=2\nsetresult" + kInt;
  // The alias words (a linkage record's value): non-zero on both symbols.
  int list = 1 + static_cast<int>(h.pick(40));
  d += "linkage sym=" + n(b) + " value=" + n(list) + "\nlinkage sym=" + n(p) + " value=" + n(1 + h.pick(9)) + "\n";
  switch (h.pick(4)) {
    case 0: {  // value sets: b's set list names a value set holding p's number
      // Beside p and b themselves the sets hold only numbers that name no
      // symbol (60 to 99: above the functions', below the variables').
      auto filler = [&h]() { return 60 + static_cast<int>(h.pick(40)); };
      int other = 50 + static_cast<int>(h.pick(50)), mine = 100 + static_cast<int>(h.pick(50));
      std::vector<int> values = {p, b, filler(), filler()};
      for (size_t i = values.size(); i > 1; --i) std::swap(values[i - 1], values[h.pick(static_cast<uint32_t>(i))]);
      std::string w;
      for (int v : values) w += (w.empty() ? "" : ",") + n(v);
      d += "wordlist op=86 num=" + n(list) + " words=" + n(other) + "," + n(mine) + "\nwordlist num=" + n(other) +
           " words=" + n(filler()) + "," + n(filler()) + "\nwordlist num=" + n(mine) + " words=" + w + "\n";
      if (h.pick(2) == 0) {  // a's list names only the other set: p's loads do not read a
        d += "linkage sym=" + n(a) + " value=" + n(list + 1) + "\nwordlist op=86 num=" + n(list + 1) + " words=" +
             n(other) + "\n";
      }
      break;
    }
    case 1: {  // alias numbers of both: different numbers may share
      int k = static_cast<int>(h.pick(100));
      d += "symattr kind=8 num=" + n(b) + " value=" + n(k) + "\nsymattr kind=8 num=" + n(p) + " value=" + n(k + 1 + h.pick(9)) +
           "\n";
      break;
    }
    case 2: {  // b's number against p's attached bytes: a 0 byte (past their end) there may share
      int len = 1 + static_cast<int>(h.pick(6));
      d += "symattr kind=8 num=" + n(b) + " value=" + n(len + h.pick(4)) + "\nsymattr kind=9 num=" + n(p) + " text=\"" +
           printable(h, len) + "\"\n";
      break;
    }
    default: {  // attached bytes of both at alf's index: no bit in common may share
      int i = static_cast<int>(h.pick(4));
      std::string x = printable(h, 4), y = printable(h, 4);
      x[static_cast<size_t>(i)] = '@';  // 0x40
      y[static_cast<size_t>(i)] = '!';  // 0x21
      d += "symattr kind=8 num=" + n(f.sym) + " value=" + n(i) + "\nsymattr kind=9 num=" + n(b) + " text=\"" + x +
           "\"\nsymattr kind=9 num=" + n(p) + " text=\"" + y + "\"\n";
      break;
    }
  }
}

// chk() adds 1 to the counter and returns 0.
void state::check_handler(host& h, int counter) {
  function& c = add_function(h, "chk", {});
  c.fixed = "var sym=" + n(counter) + "\nconst value=1" + kInt + "add" + kInt + "store sym=" + n(counter) +
            "\nconst value=0" + kInt + "setresult" + kInt;
  chk_ = c.sym;
}

void state::enter(host& h) {
  ap_ = 0;
  if (h.pick(2) != 0) return;
  // A local holding a static's address (an address-of value stored).
  function& f = h.p->functions[static_cast<size_t>(h.cur)];
  ap_ = h.new_sym();
  ap_target_ = h.statics4[h.pick(static_cast<uint32_t>(h.statics4.size()))];
  h.p->decls += "symbol num=" + n(ap_) + " size=4 type=4 sc=1 owner=" + n(f.sym) + " sflags=0x80000000\n";
  f.prologue.emplace_back(ap_, "addrof sym=" + n(ap_target_) + "\nstore sym=" + n(ap_) + "\n");
}

std::optional<stmt> state::statement(host& h, int depth) {
  (void)depth;
  stmt s;
  function& f = h.p->functions[static_cast<size_t>(h.cur)];
  switch (h.pick(6)) {
    case 0:  // a value computed and discarded
      s.text = h.int_expr(2) + "exprstmt\n";
      return s;
    case 1: {  // a value saved through dup, used by the discarded value or discarded itself
      std::string x = h.int_expr(1);
      if (h.pick(2) == 0) {
        static const char* kOps[] = {"add", "sub", "xor", "and"};
        s.text = x + "dup\n" + kOps[h.pick(4)] + kInt + "exprstmt\n";
      } else {
        s.text = x + "dup\nexprstmt\nexprstmt\n";
      }
      if (h.pick(2) == 0) s.text = h.int_expr(1) + h.store_int() + s.text;  // not the list's first statement
      return s;
    }
    case 2: {  // a runtime check that jumps to a label past the store of its value, or calls chk() and goes on
      static const int kKinds[] = {1, 2, 3, 4, 5, 6};
      int kind = kKinds[h.pick(6)];
      std::string t, store = h.store_int();
      if (kind == 4) {  // the value tested is kept: masked, or a relation
        t = h.pick(3) == 0 ? h.relation(2) : h.int_expr(1) + "const value=3" + kInt + "and" + kInt;
      } else if (kind == 6) {  // the top tested (masked, or any condition a branch tests), the value below it kept
        std::pair<std::string, std::string> kept = h.pick(3) == 0 ? h.float_kept() : std::pair<std::string, std::string>{};
        if (kept.first.empty()) kept = {h.int_expr(1), store};
        t = kept.first + (h.pick(3) == 0 ? h.condition(2) : h.int_expr(1) + "const value=3" + kInt + "and" + kInt);
        store = kept.second;
      } else {
        t = h.int_expr(1) + h.int_expr(1);
      }
      if (chk_ != 0 && !f.pure && h.pick(3) == 0) {
        s.text = t + "check value=" + n(chk_) + " type=" + n(kind) + "\n" + store;
        return s;
      }
      int label = h.new_sym();
      h.p->decls += "symbol num=" + n(label) + " type=15 sc=0 owner=" + n(f.sym) + "\n";
      s.text = t + "check value=" + n(label) + " type=" + n(kind) + "\n" + store + "label label=" + n(label) + " kind=2\n";
      return s;
    }
    case 3:  // a mark, which changes nothing
      s.text = "mark sym=" + n(h.statics4[h.pick(static_cast<uint32_t>(h.statics4.size()))]) + "\n";
      return s;
    case 4: {  // an address tested by a branch: never zero
      int label = h.new_label();
      s.text = "addrof sym=" + n(h.statics4[h.pick(static_cast<uint32_t>(h.statics4.size()))]) + "\n" +
               (h.pick(2) == 0 ? "jz" : "jnz") + " label=" + n(label) + "\n" + h.int_expr(1) + h.store_int() +
               "label label=" + n(label) + "\n";
      return s;
    }
    default:  // a load through an address, discarded
      s.text = "addrconst sym=" + n(h.arr) + "\n" + h.int_expr(1) + "const value=7" + kInt + "and" + kInt +
               "subscript value=4 type=4 size=4\nload typerec=1\nexprstmt\n";
      return s;
  }
}

std::string state::int_expr(host& h, int depth) {
  for (;;) {
    switch (h.pick(8)) {
      case 0: {  // a shift by a negative constant: the opposite shift (signed nodes)
        static const char* kShifts[] = {"shl", "shlu", "sar", "shr"};
        std::string c = "const value=" + n(-1 - static_cast<int>(h.pick(31))) + kInt;
        std::string op = std::string(kShifts[h.pick(4)]) + kInt;
        if (h.pick(4) == 0) return c + int_var(h) + "swap\n" + op;
        return int_var(h) + c + op;
      }
      case 1: {  // a chain of one operation over a call
        std::string call = h.int_call();
        if (call.empty()) continue;
        static const char* kOps[] = {"add", "xor", "or", "and", "mul"};
        const char* op = kOps[h.pick(5)];
        return call + h.int_expr(depth - 1) + op + kInt + h.int_expr(depth - 1) + op + kInt;
      }
      case 2:  // an address chain over an address constant, loaded
        return "addrconst sym=" + n(h.arr) + "\n" + h.int_expr(depth - 1) + "const value=3" + kInt + "and" + kInt +
               "const value=4" + kInt + "mul" + kInt + "add type=4 size=4\n" + h.int_expr(depth - 1) + "const value=3" +
               kInt + "and" + kInt + "const value=4" + kInt + "mul" + kInt + "add type=4 size=4\nload typerec=1\n";
      case 3: {  // a trapping check that always passes, keeping its value
        int kind = 1 + static_cast<int>(h.pick(6));
        std::string x = h.int_expr(depth - 1);
        switch (kind) {
          case 4: return x + "const value=1" + kInt + "or" + kInt + "check value=0 type=4\n";  // keeps x | 1
          case 6:  // tests the top, keeps x
            return x + h.int_expr(depth - 1) + "const value=1" + kInt + "or" + kInt + "check value=0 type=6\n";
          case 3:  // (x & 15) + 8 >= b, b at most 8
            return x + "const value=15" + kInt + "and" + kInt + "const value=8" + kInt + "add" + kInt +
                   (h.pick(2) == 0 ? "const value=" + n(h.pick(9)) + kInt
                                   : h.int_expr(depth - 1) + "const value=7" + kInt + "and" + kInt) +
                   "check value=0 type=3\n";
          default:  // x & 7 <= b, b at least 7
            return x + "const value=7" + kInt + "and" + kInt +
                   (h.pick(2) == 0 ? "const value=" + n(7 + h.pick(100)) + kInt
                                   : h.int_expr(depth - 1) + "const value=255" + kInt + "and" + kInt + "const value=7" +
                                         kInt + "add" + kInt) +
                   "check value=0 type=" + n(kind) + "\n";
        }
      }
      case 4: {  // a static's address against itself (or one past it)
        if (ap_ == 0) {
          int g = h.statics4[h.pick(static_cast<uint32_t>(h.statics4.size()))];
          return "addrof sym=" + n(g) + "\ndup\nsub" + kInt;  // 0
        }
        static const char* kRels[] = {"eq", "ne", "lt", "le", "gt", "ge"};
        std::string ap = "var sym=" + n(ap_) + "\n";
        if (h.pick(2) == 0)  // the stored address kept in a register by a check
          return "addrof sym=" + n(ap_target_) + "\n" + ap + ap + "check value=0 type=1\n" + kRels[h.pick(6)] + kInt;
        return ap + "const value=" + n(4 * h.pick(2)) + kInt + "addradd type=4 size=4\naddrof sym=" + n(ap_target_) +
               "\n" + kRels[h.pick(6)] + kInt;
      }
      case 5:
        if (alf_ < 0) continue;
        return h.int_expr(depth - 1) + h.int_expr(depth - 1) + "call sym=" +
               n(h.p->functions[static_cast<size_t>(alf_)].sym) + " count=2\n";
      default:
        return h.int_expr(depth - 1);
    }
  }
}

}  // namespace oracle::shapes_b
