// Operand forms the integer code generator meets rarely (see shapes_forms.h).
#include "shapes_forms.h"

namespace oracle {

namespace {

std::string ty(int type, int size) { return " type=" + n(type) + " size=" + n(size) + "\n"; }
std::string konst(int64_t v, int type, int size) { return "const value=" + n(v) + ty(type, size); }

struct forms {
  form_host& h;
  bool chance(uint32_t k) { return h.pick(k) == 0; }
  int size124() {
    static const int kSizes[] = {4, 2, 1};
    return kSizes[h.pick(3)];
  }
  int32_t small() {
    static const int32_t kValues[] = {3, 5, 7, 100, 200, 255, -1, -5, -300, 0x7fff, 0x12345};
    return kValues[h.pick(11)];
  }
  // An int narrowed to `size` bytes of `type`.
  std::string narrowed(int depth, int type, int size) { return h.int_expr(depth) + "conv" + ty(type, size); }
  // 1 to 63 (or 255) as a computed value: a divisor that is never 0.
  std::string divisor(int depth, int mask) {
    return h.int_expr(depth) + konst(mask, 5, 4) + "and type=5 size=4\n" + konst(1, 5, 4) + "add type=5 size=4\n";
  }
  // A word index of 0 to 3, and a byte offset of 0, 4, 8 or 12.
  std::string index(int depth) { return h.int_expr(depth) + konst(3, 5, 4) + "and type=5 size=4\n"; }
  std::string offset(int depth) { return h.int_expr(depth) + konst(12, 5, 4) + "and type=5 size=4\n"; }
  // A 32-byte object of words: the array, or an area, through its address
  // or through a local pointer (a register base).
  std::string object(bool pointer) {
    int obj = h.area[0] != 0 && chance(2) ? h.area[h.pick(2)] : h.arr;
    if (!pointer) return "addrconst sym=" + n(obj) + "\n";
    int p = h.local(t_dptr(), "addrconst sym=" + n(obj) + "\n");
    return "var sym=" + n(p) + "\n";
  }

  // x + c, c + x, x - c of type 1 (which the fold leaves as they are), of
  // 1, 2 or 4 bytes; the value also shared; ! of a type-1 constant.
  std::string type1(int depth) {
    int size = size124();
    std::string x = narrowed(depth, 1, size);
    std::string k = konst(small(), 1, size);
    std::string op = " type=1 size=" + n(size) + "\n";
    std::string t;
    switch (h.pick(5)) {
      case 0: t = x + k + "add" + op; break;
      case 1: t = k + x + "add" + op; break;
      case 2: t = x + "dup\n" + k + "add" + op + "add" + op; break;
      case 3: t = x + k + "sub" + op; break;
      default: return konst(chance(2) ? 0 : small(), 1, size) + "lnot type=5 size=4\n";
    }
    return t + "conv type=5 size=4\n";
  }

  // Multiplies whose first operand is of type 1: the register or memory
  // operand stays on the side the fold would have moved the constant to.
  std::string multiplies(int depth) {
    switch (h.pick(5)) {
      case 0:  // IMUL r, r, imm
        return konst(small(), 6, 4) + narrowed(depth, 1, 4) + "mul type=6 size=4\nconv type=5 size=4\n";
      case 1: {  // byte register times constant, the register dying or shared
        std::string x = narrowed(depth, 1, 1);
        std::string k = konst(small() & 0xFF, 6, 1);
        if (chance(2)) return k + x + "mul type=6 size=1\nconv type=5 size=4\n";
        return x + "dup\n" + k + "swap\nmul type=6 size=1\nadd type=6 size=1\nconv type=5 size=4\n";
      }
      case 2:  // two byte constants
        return konst(small() & 0xFF, 6, 1) + konst(small() & 0xFF, 1, 1) + "mul type=6 size=1\nconv type=5 size=4\n";
      case 3:  // byte register times a byte in memory
        return "addrconst sym=" + n(h.arr) + "\nload typerec=14 offset=" + n(h.pick(32)) + "\n" + narrowed(depth, 1, 1) +
               "mul type=6 size=1\nconv type=5 size=4\n";
      default: {  // a byte in memory times a constant
        if (h.byte1 == 0) h.byte1 = h.typerec("type=1 w2=1");
        return konst(small() & 0xFF, 6, 1) + "addrconst sym=" + n(h.arr) + "\nload typerec=" + n(h.byte1) + " offset=" +
               n(h.pick(32)) + "\nmul type=6 size=1\nconv type=5 size=4\n";
      }
    }
  }

  // Divisions by a variable in memory (never 0: set once, not written
  // again), of 4, 2 and 1 bytes, signed and unsigned, and unsigned modulo.
  std::string memory_divisions(int depth) {
    static const char* kOps[] = {"div", "rem", "mod"};
    int size = size124();
    int type = chance(2) ? 5 : 6;
    const char* op = kOps[h.pick(type == 6 ? 3 : 2)];
    int d = h.local(t_int(size, type == 6), konst(1 + h.pick(100), 5, 4) + (size != 4 ? "conv" + ty(type, size) : ""));
    return narrowed(depth, type, size) + "var sym=" + n(d) + "\n" + op + ty(type, size) + "conv type=5 size=4\n";
  }
  // Byte and unsigned divisions by computed divisors; a shared byte dividend.
  std::string computed_divisions(int depth) {
    static const char* kOps[] = {"div", "rem", "mod"};
    int type = chance(2) ? 5 : 6;
    if (chance(3)) {  // unsigned modulo of 4 bytes
      return h.int_expr(depth) + "conv type=6 size=4\n" + divisor(depth, 255) + "conv type=6 size=4\nmod type=6 size=4\n"
             "conv type=5 size=4\n";
    }
    const char* op = kOps[h.pick(type == 6 ? 3 : 2)];
    std::string x = narrowed(depth, type, 1);
    std::string d = divisor(depth, 63) + "conv" + ty(type, 1);
    if (chance(2)) return x + d + op + ty(type, 1) + "conv type=5 size=4\n";
    return x + "dup\n" + d + op + ty(type, 1) + "add" + ty(type, 1) + "conv type=5 size=4\n";
  }

  // A word loaded through an address made of a subscript and an addition
  // of each other, of two subscripts, or of an addition to a displaced base.
  std::string addresses(int depth) {
    const std::string word = "subscript value=4 type=4 size=4\n";
    const std::string plus = "addradd type=4 size=4\n";
    switch (h.pick(4)) {
      case 0: return object(chance(2)) + index(depth) + word + offset(depth) + plus + "load typerec=1\n";
      case 1: return object(chance(2)) + offset(depth) + plus + index(depth) + word + "load typerec=1\n";
      case 2: return object(chance(2)) + index(depth) + word + index(depth) + word + "load typerec=1\n";
      default:
        return object(true) + konst(4 * (1 + h.pick(3)), 5, 4) + plus + offset(depth) + plus + "load typerec=1\n";
    }
  }

  // A floating value read through a pointer and used twice: (v + v) < v.
  std::string shared_float() {
    int p = h.local(t_dptr(), "addrconst sym=" + n(h.float_static) + "\n");
    return "var sym=" + n(p) + "\nload typerec=2\ndup\ndup\nadd type=11 size=8\nlt type=5 size=4\n";
  }

  // Bit-fields whose place and width a type record gives (no member):
  // read, or stored with a value narrower than the field.
  const form_host::bit_field& field() {
    if (h.bits == 0) {
      h.bits = h.add_static("bt", 13, 8);
      for (int k = 0; k < 4; ++k) {
        static const int kWidths[] = {2, 3, 7, 9, 12, 15, 17, 24, 30, 31};
        form_host::bit_field f{};
        f.b = static_cast<int>(h.pick(8));
        f.w = kWidths[h.pick(10)];
        int span = (f.b + f.w + 7) / 8;
        f.at = static_cast<int>(h.pick(static_cast<uint32_t>(9 - span)));
        f.is_signed = chance(2);
        f.rec = h.typerec("type=" + n(f.is_signed ? 7 : 8) + " w1=" + n(f.b) + " w2=" + n(f.w));
        h.fields.push_back(f);
      }
    }
    return h.fields[h.pick(static_cast<uint32_t>(h.fields.size()))];
  }
  // A read through a pointer, or (a quarter) through the address constant,
  // which the load turns into a read of the static keeping the record.
  std::string field_read() {
    const form_host::bit_field f = field();
    std::string at = "addrconst sym=" + n(h.bits) + "\n";
    if (!chance(4)) at = "var sym=" + n(h.local(t_dptr(), at)) + "\n";
    return at + "load typerec=" + n(f.rec) + " offset=" + n(f.at) + "\nconv type=5 size=4\n";
  }
  std::string field_store(int depth) {
    const form_host::bit_field f = field();
    std::string at = "addrconst sym=" + n(h.bits) + "\n";
    if (chance(2)) at = "var sym=" + n(h.local(t_dptr(), at)) + "\n";
    std::string place = " typerec=" + n(f.rec) + " offset=" + n(f.at) + "\n";
    // A value of 1 or 2 bytes (narrower than the field, or not), or an int.
    if (chance(3)) return at + h.int_expr(depth) + "storeind" + place;
    return at + narrowed(depth, chance(2) ? 5 : 6, chance(2) ? 1 : 2) + "storeind" + place;
  }

  // A jump through a variable holding one of two label addresses:
  //   p = c ? &&A : &&B; goto *p; A: s1; goto E; B: s2; E:
  std::string computed_goto() {
    int a = h.symbol("type=15 sc=92 owner=" + n(h.current_function));
    int b = h.symbol("type=15 sc=92 owner=" + n(h.current_function));
    int p = h.local(t_dptr(), konst(0, 5, 4) + "conv type=4 size=4\n");
    int other = h.label(), join = h.label(), end = h.label();
    auto to = [&](int l) { return "addrconst sym=" + n(l) + "\nstore sym=" + n(p) + "\n"; };
    return h.int_expr(1) + "jz label=" + n(other) + "\n" + to(a) + "goto label=" + n(join) + "\nlabel label=" + n(other) +
           "\n" + to(b) + "label label=" + n(join) + "\nvar sym=" + n(p) + "\njumpind class=8 label=0\nlabel label=" +
           n(a) + " kind=2\n" + h.assign() + "goto label=" + n(end) + "\nlabel label=" + n(b) + " kind=2\n" + h.assign() +
           "label label=" + n(end) + "\n";
  }

  // if ((x & all ones of its 1 or 2 bytes) == 0): a compare with 0 in the branch.
  std::string mask_condition() {
    int size = chance(2) ? 1 : 2;
    std::string x = chance(2) ? narrowed(1, 6, size)
                              : "addrconst sym=" + n(h.arr) + "\nload typerec=" + n(size == 1 ? 14 : 12) + " offset=" +
                                    n(h.pick(31)) + "\n";
    return x + konst(size == 1 ? 0xFF : 0xFFFF, 6, size) + "and" + ty(6, size) + konst(0, 5, 4) +
           (chance(2) ? "eq" : "ne") + " type=5 size=4\n";
  }

  // One area copied into the other: 21 to 31 bytes, not a multiple of 4
  // (a string move with byte and word moves after the doublewords).
  std::string long_copy() {
    int size = 21 + static_cast<int>(h.pick(11));
    if (size % 4 == 0) ++size;
    int from = static_cast<int>(h.pick(2));
    std::string rec = " typerec=" + n(typerec_of(t_agg(size)));
    return "addrconst sym=" + n(h.area[1 - from]) + "\naddrconst sym=" + n(h.area[from]) + "\nload" + rec + " offset=" +
           n(h.pick(static_cast<uint32_t>(33 - size))) + "\nstoreind" + rec + " offset=" +
           n(h.pick(static_cast<uint32_t>(33 - size))) + "\n";
  }

};

}  // namespace

std::string form_int_expr(form_host& h, int depth) {
  forms f{h};
  switch (h.pick(7)) {
    case 0: return f.type1(depth - 1);
    case 1: return f.multiplies(depth - 1);
    case 2: return f.memory_divisions(depth - 1);
    case 3: return f.computed_divisions(depth - 1);
    case 4: return f.addresses(depth - 1);
    case 5:
      if (h.float_static != 0) return f.shared_float();
      return f.type1(depth - 1);
    default: return f.field_read();
  }
}

bool form_statement(form_host& h, stmt& out) {
  forms f{h};
  out = stmt{};
  switch (h.pick(5)) {
    case 4: {  // a switch on a byte or word selector (widened for the dispatch)
      int size = f.chance(2) ? 1 : 2;
      int type = f.chance(2) ? 5 : 6;
      static const int kValues[2][2][6] = {{{0, 1, 3, -1, -128, 100}, {0, 1, 3, -1, -32768, 1000}},
                                           {{0, 1, 3, 255, 128, 100}, {0, 1, 3, 65535, 32768, 1000}}};
      out.kind = stmt::SWITCH;
      out.text = f.narrowed(1, type, size);
      for (int v : kValues[type - 5][size - 1])
        if (f.chance(2)) {
          out.case_values.push_back(v);
          out.case_highs.push_back(v);
        }
      out.has_default = f.chance(2);
      size_t arms = out.case_values.size() + (out.has_default ? 1 : 0);
      for (size_t k = 0; k < arms; ++k) {
        out.arms.emplace_back().emplace_back().text = h.assign();
        out.leave.push_back(true);
      }
      return true;
    }
    case 0:
      out.text = f.computed_goto();
      return true;
    case 1:
      out.kind = stmt::IF;
      out.text = f.mask_condition();
      out.a.emplace_back().text = h.assign();
      return true;
    case 2:
      if (h.pure || h.area[0] == 0) return false;
      out.text = f.long_copy();
      return true;
    default:
      if (h.pure) return false;
      out.text = f.field_store(1);
      return true;
  }
}

}  // namespace oracle
