// Every call form against every linkage the rig runs, both sides compiled
// by KQ: a callee g of each 32-bit row takes a parameter list (integers of
// each size and signedness, floats, doubles, 10- and 16-byte extended
// values, aggregates of 3, 8 and 20 bytes, at each position, fixed or after
// the fixed ones of a variable argument list) and returns a checksum of what
// it received as a result of each kind (none, integers of each size,
// floating values of each width, aggregates through the hidden address).
// Its caller calls it by name, through its address constant, through a
// pointer read from a table, through a pointer another call returns,
// through a pointer by a record naming no type, and through a forwarder
// of g's own linkage and parameters that returns g's result (the
// call-then-return form at -I 2), while it keeps three integers and an x87
// value live across the call. A far function (linkage 14) is reached
// through its 16:32 address in a static and in registers, and through a
// flat code address. The checksum the host model computes for each call
// must come back; the caller's ESP, EBX, ESI and EDI and an empty x87
// stack must survive every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

// A parameter or result kind: IL type, size, class ('i' integer, 'f'
// floating, 'a' aggregate, 'v' none) and its type record.
struct kind {
  char code;
  int type;
  int size;
  char cls;
  int typerec;
};

const kind kKinds[] = {
    {'c', 5, 1, 'i', 2},  {'b', 6, 1, 'i', 3},  {'s', 5, 2, 'i', 4},   {'w', 6, 2, 'i', 5},
    {'i', 5, 4, 'i', 1},  {'u', 6, 4, 'i', 6},  {'f', 11, 4, 'f', 7},  {'d', 11, 8, 'f', 8},
    {'e', 11, 10, 'f', 9}, {'q', 11, 16, 'f', 10}, {'A', 13, 3, 'a', 11}, {'B', 13, 8, 'a', 12},
    {'C', 13, 20, 'a', 13}, {'v', 16, 0, 'v', 14},
};

const kind& kind_of(char c) {
  for (const kind& k : kKinds)
    if (k.code == c) return k;
  throw std::runtime_error("no kind");
}

std::string n(int64_t v) { return std::to_string(v); }

// The value argument k carries: integers and floating values from x_k
// (floating ones x_k + 0.5), aggregates byte by byte.
int32_t x_of(int k) { return (k % 2 ? -1 : 1) * (11 + 29 * k); }
uint8_t agg_byte(int k, int j) { return static_cast<uint8_t>((k * 5 + j * 3 + 1) & 0x3F); }

int32_t extend(int64_t v, const kind& t) {
  uint32_t u = static_cast<uint32_t>(v);
  if (t.size == 1) return t.type == 5 ? static_cast<int8_t>(u) : static_cast<int32_t>(u & 0xFF);
  if (t.size == 2) return t.type == 5 ? static_cast<int16_t>(u) : static_cast<int32_t>(u & 0xFFFF);
  return static_cast<int32_t>(u);
}

// What the callee makes of argument k.
int32_t received(const kind& t, int k) {
  if (t.cls == 'i') return extend(x_of(k), t);
  if (t.cls == 'f') return 2 * x_of(k) + 1;
  int32_t s = 0;
  for (int j = 0; j < t.size; ++j) s += (j + 1) * agg_byte(k, j);
  return s;
}

int32_t checksum(const std::string& sig) {
  uint32_t s = 0;
  for (size_t k = 0; k < sig.size(); ++k)
    s += static_cast<uint32_t>(k + 1) * static_cast<uint32_t>(received(kind_of(sig[k]), static_cast<int>(k)));
  return static_cast<int32_t>(s);
}

// What the caller reads back from a result of kind r when the checksum is s.
int32_t decoded(const kind& r, int32_t s) {
  switch (r.cls) {
    case 'v': return s;
    case 'i': return extend(s, r);
    case 'f': return 4 * s + 1;
    default: break;
  }
  if (r.size == 3) return static_cast<int32_t>(((s + 1) & 0xFF) | (((s + 2) & 0xFF) << 8));
  return static_cast<int32_t>(static_cast<uint32_t>(s) * 7u + static_cast<uint32_t>(r.size));
}

// One signature: its parameter kinds and, for a linkage-1 callee with a
// variable argument list, how many of them are fixed (0: all fixed).
struct signature {
  std::string kinds;
  int fixed = 0;
};

enum form { BY_NAME, THROUGH_ADDRESS, THROUGH_TABLE, THROUGH_CALL, UNTYPED, FORWARDER, REVERSER, FORM_COUNT };
const char* const kFormNames[] = {"by name", "through its address", "through a pointer from a table",
                                  "through a pointer a call returns", "through a record naming no type",
                                  "through a forwarder returning its result",
                                  "through a forwarder taking the parameters the other way round"};

// The forwarder takes fixed parameters only. A record naming no type
// cannot tell a caller that its linkage-1 callee takes a variable argument
// list: such a call is planned for fixed arguments, which a float or a
// 10-byte value reaches in an x87 register where the callee's spill walks
// another slot size (a documented limit; its typed forms are right).
// A nested callee is called by name (a code address carries no static
// link); its forwarder of a variable argument list computes g's arguments
// itself.
bool form_applies(int fm, const signature& sig, bool nested = false) {
  if (nested && fm != BY_NAME && fm != FORWARDER && fm != REVERSER) return false;
  if (fm == FORWARDER && nested) return true;
  if (fm == FORWARDER || fm == REVERSER) return sig.fixed == 0;
  if (fm == UNTYPED && sig.fixed != 0) return sig.kinds.find_first_of("fe") == std::string::npos;
  return true;
}

// Symbol numbers of one signature's functions.
struct numbers {
  int g, g_param0, g_local, f, f_a, fw, fw_param0, arg0, far_pointer, far_pick, rev, rev_param0, f_x;
};
numbers numbers_of(size_t s) {
  int base = 100 + static_cast<int>(s) * 100;
  return {base, base + 1, base + 30, base + 31, base + 32, base + 33, base + 34, base + 60, base + 90, base + 91,
          base + 74, base + 75, base + 92};
}

constexpr int32_t kOuter = 1000;  // f's local x, which nested callees add
constexpr int kSum = 2, kOut0 = 3, kTable = 20, kPick = 21, kPickParam = 22;

// The unit: for each signature a callee g, a forwarder fw (same linkage
// and parameters, returns g's result) and a caller f of linkage 4 that
// calls g in every form and stores what each brings back (plus 18a) in
// out<form>. Arguments at odd positions come from statics the test fills,
// the others are computed.
std::string unit_text(int linkage, const kind& r, const std::vector<signature>& sigs, bool nested = false) {
  std::string d = ".stream 1\n";
  for (const kind& t : kKinds) d += "typerec num=" + n(t.typerec) + " type=" + n(t.type) + " w2=" + n(t.size) + "\n";
  d += "typerec num=15 type=2 w2=4\ntyperec num=16 type=35 w2=6\n";
  d += "symbol num=" + n(kSum) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"sum\"\n";
  for (int k = 0; k < FORM_COUNT; ++k)
    d += "symbol num=" + n(kOut0 + k) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"out" + n(k) + "\"\n";
  d += "symbol num=" + n(kTable) + " size=" + n(4 * sigs.size()) + " type=13 sc=4 sflags=0x80000000 name=\"tbl\"\n";
  // pick(k): the k-th entry of the table.
  d += "symbol num=" + n(kPick) + " type=14 sc=9 name=\"pick\"\nlinkage sym=" + n(kPick) +
       " typerec=15 linkage=4 frames=1\n";
  d += "symbol num=" + n(kPickParam) + " size=4 type=5 sc=2 owner=" + n(kPick) + " sflags=0x80000000\n";
  std::string b = ".stream 3\nentry sym=" + n(kPick) + "\nparam sym=" + n(kPickParam) +
                  "\naddrconst sym=" + n(kTable) + "\nvar sym=" + n(kPickParam) +
                  "\nconst value=4 type=5 size=4\nmul type=5 size=4\naddradd type=4 size=4\nload typerec=15\n"
                  "setresult type=2 size=4\nret\nfuncstart sym=" + n(kPick) + "\n";
  const std::string rt = n(r.typerec);
  for (size_t s = 0; s < sigs.size(); ++s) {
    const signature& sig = sigs[s];
    const numbers num = numbers_of(s);
    const std::string variadic = sig.fixed > 0 ? " sflags=0x20" : "";
    const int fixed = sig.fixed > 0 ? sig.fixed : static_cast<int>(sig.kinds.size());
    // g and its parameters (only the fixed ones are declared).
    // Nested callees are functions of f's frame: g reads f's local x
    // through its static link, and the forwarders call g as its siblings.
    const std::string owner = nested ? " owner=" + n(num.f) : "";
    const std::string frames = nested ? " frames=2" : " frames=1";
    d += "symbol num=" + n(num.g) + " type=14 sc=9" + owner + " name=\"g" + n(s) + "\"" + variadic + "\nlinkage sym=" +
         n(num.g) + " typerec=" + rt + " linkage=" + n(linkage) + frames + " callinfo=" + n(fixed) + "\n";
    d += "symbol num=" + n(num.fw) + " type=14 sc=9" + owner + " name=\"fw" + n(s) + "\"" + variadic +
         "\nlinkage sym=" + n(num.fw) + " typerec=" + rt + " linkage=" + n(linkage) + frames + " callinfo=" + n(fixed) +
         "\n";
    d += "symbol num=" + n(num.rev) + " type=14 sc=9" + owner + " name=\"rev" + n(s) + "\"\nlinkage sym=" +
         n(num.rev) + " typerec=" + rt + " linkage=" + n(linkage) + frames + " callinfo=" + n(fixed) + "\n";
    const std::string display = nested ? "display value=1\ndisplay value=2\n" : "";
    if (nested)
      d += "symbol num=" + n(num.f_x) + " size=4 type=5 sc=1 owner=" + n(num.f) + " sflags=0x80000000\n";
    if (sig.fixed == 0)
      for (int k = 0; k < fixed; ++k) {
        const kind& t = kind_of(sig.kinds[static_cast<size_t>(fixed - 1 - k)]);
        d += "symbol num=" + n(num.rev_param0 + k) + " size=" + n(t.size) + " type=" + n(t.type) + " sc=2 owner=" +
             n(num.rev) + " sflags=0x80000000\n";
      }
    for (int k = 0; k < fixed; ++k) {
      const kind& t = kind_of(sig.kinds[static_cast<size_t>(k)]);
      d += "symbol num=" + n(num.g_param0 + k) + " size=" + n(t.size) + " type=" + n(t.type) + " sc=2 owner=" +
           n(num.g) + " sflags=0x80000000\n";
      d += "symbol num=" + n(num.fw_param0 + k) + " size=" + n(t.size) + " type=" + n(t.type) + " sc=2 owner=" +
           n(num.fw) + " sflags=0x80000000\n";
    }
    if (r.cls == 'a')
      d += "symbol num=" + n(num.g_local) + " size=" + n(r.size) + " type=13 sc=1 owner=" + n(num.g) +
           " sflags=0x80000000\n";
    d += "symbol num=" + n(num.f) + " type=14 sc=9 name=\"f" + n(s) + "\"\nlinkage sym=" + n(num.f) +
         " typerec=1 linkage=4 frames=1\n";
    if (linkage == 14) {
      d += "symbol num=" + n(num.far_pointer) + " size=6 type=35 sc=4 sflags=0x80000000 name=\"fp" + n(s) + "\"\n";
      d += "symbol num=" + n(num.far_pick) + " type=14 sc=9 name=\"fpick" + n(s) + "\"\nlinkage sym=" +
           n(num.far_pick) + " typerec=16 linkage=4 frames=1\n";
      b += "entry sym=" + n(num.far_pick) + "\naddrconst sym=" + n(num.g) + "\nsetresult type=35 size=6\nret\n"
           "funcstart sym=" + n(num.far_pick) + "\n";
    }
    d += "symbol num=" + n(num.f_a) + " size=4 type=5 sc=2 owner=" + n(num.f) + " sflags=0x80000000\n";
    for (size_t k = 0; k < sig.kinds.size(); ++k) {
      const kind& t = kind_of(sig.kinds[k]);
      if (k % 2 == 1)
        d += "symbol num=" + n(num.arg0 + static_cast<int>(k)) + " size=" + n(t.size) + " type=" + n(t.type) +
             " sc=4 sflags=0x80000000 name=\"a" + n(s) + "_" + n(k) + "\"\n";
    }

    // g: sum = the checksum of its parameters; the result made of it.
    b += "entry sym=" + n(num.g) + "\n";
    for (int k = 0; k < fixed; ++k) b += "param sym=" + n(num.g_param0 + k) + "\n";
    b += display;
    // Each parameter's term (its value times its weight, an aggregate's
    // bytes weighted), added up as a balanced tree, so that the callee holds
    // several partial sums at once and saves the registers it takes.
    std::vector<std::string> terms;
    int32_t offset = 0;  // of a variable argument, from the last fixed parameter
    if (fixed > 0) offset = (kind_of(sig.kinds[static_cast<size_t>(fixed - 1)]).size + 3) / 4 * 4;
    for (size_t k = 0; k < sig.kinds.size(); ++k) {
      const kind& t = kind_of(sig.kinds[k]);
      const std::string weight = n(static_cast<int64_t>(k + 1));
      // The parameter's place: its own symbol, or the last fixed one plus
      // an offset for a variable argument.
      const bool named = static_cast<int>(k) < fixed;
      const std::string last = n(num.g_param0 + fixed - 1);
      auto read = [&](int tr, int at) {
        if (named) return "addrconst sym=" + n(num.g_param0 + static_cast<int>(k)) + "\nload typerec=" + n(tr) +
                          " offset=" + n(at) + "\n";
        return "addrconst sym=" + last + "\nload typerec=" + n(tr) + " offset=" + n(offset + at) + "\n";
      };
      std::string term;
      if (t.cls == 'i') {
        term = named ? "var sym=" + n(num.g_param0 + static_cast<int>(k)) + "\n" : read(t.typerec, 0);
        term += "conv type=5 size=4\nconst value=" + weight + " type=5 size=4\nmul type=5 size=4\n";
      } else if (t.cls == 'f') {
        const std::string z = n(t.size);
        term = named ? "var sym=" + n(num.g_param0 + static_cast<int>(k)) + "\n" : read(t.typerec, 0);
        term += "const value=2 type=5 size=4\nconv type=11 size=" + z + "\nmul type=11 size=" + z +
                "\nconv type=5 size=4\nconst value=" + weight + " type=5 size=4\nmul type=5 size=4\n";
      } else {
        term = "const value=0 type=5 size=4\n";
        for (int j = 0; j < t.size; ++j)
          term += read(3, j) + "conv type=5 size=4\nconst value=" + n(static_cast<int64_t>((j + 1) * (k + 1))) +
                  " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
      }
      terms.push_back(term);
      if (!named) offset += (t.size + 3) / 4 * 4;
    }
    std::function<std::string(size_t, size_t)> tree = [&](size_t from, size_t to) -> std::string {
      if (to - from == 1) return terms[from];
      size_t mid = (from + to) / 2;
      return tree(from, mid) + tree(mid, to) + "add type=5 size=4\n";
    };
    b += tree(0, terms.size());
    if (nested) b += "var sym=" + n(num.f_x) + "\nadd type=5 size=4\n";
    b += "store sym=" + n(kSum) + "\n";
    const std::string sum = "var sym=" + n(kSum) + "\n";
    switch (r.cls) {
      case 'v': break;
      case 'i': b += sum + "conv type=" + n(r.type) + " size=" + n(r.size) + "\nsetresult type=" + n(r.type) +
                     " size=" + n(r.size) + "\n"; break;
      case 'f': {
        const std::string z = n(r.size);
        b += sum + "conv type=11 size=" + z + "\nconst value=1 type=5 size=4\nconv type=11 size=" + z +
             "\nconst value=4 type=5 size=4\nconv type=11 size=" + z + "\ndiv type=11 size=" + z + "\nadd type=11 size=" +
             z + "\nsetresult type=11 size=" + z + "\n";
        break;
      }
      default: {
        const std::string local = "addrconst sym=" + n(num.g_local) + "\n";
        if (r.size == 3) {
          for (int j = 0; j < 3; ++j)
            b += local + sum + "const value=" + n(j) + " type=5 size=4\nadd type=5 size=4\nconv type=6 size=1\n"
                 "storeind typerec=3 offset=" + n(j) + "\n";
        } else {
          for (int w = 0; w < r.size / 4; ++w)
            b += local + sum + "const value=" + n(w == r.size / 4 - 1 ? 7 : w + 1) + " type=5 size=4\nmul type=5 size=4\n"
                 "const value=" + n(w == r.size / 4 - 1 ? r.size : w) + " type=5 size=4\nadd type=5 size=4\n"
                 "storeind typerec=1 offset=" + n(4 * w) + "\n";
        }
        b += "var sym=" + n(num.g_local) + "\nsetresult type=13 size=" + n(r.size) + "\n";
      }
    }
    b += "ret\nfuncstart sym=" + n(num.g) + "\n";

    // The arguments of a call of g in source order (or the other way
    // round), from the caller's statics or computed.
    auto argument = [&](size_t i) {
      const kind& t = kind_of(sig.kinds[i]);
      const int k = static_cast<int>(i);
      if (k % 2 == 1 || t.cls == 'a') return "var sym=" + n(num.arg0 + k) + "\n";  // aggregates from a static
      if (t.cls == 'i') return "const value=" + n(x_of(k)) + " type=5 size=4\nconv type=" + n(t.type) + " size=" + n(t.size) + "\n";
      const std::string z = n(t.size);
      return "const value=" + n(2 * x_of(k) + 1) + " type=5 size=4\nconv type=11 size=" + z +
             "\nconst value=2 type=5 size=4\nconv type=11 size=" + z + "\ndiv type=11 size=" + z + "\n";
    };
    auto arguments = [&](bool reversed = false) {
      std::string a;
      for (size_t i = 0; i < sig.kinds.size(); ++i) a += argument(reversed ? sig.kinds.size() - 1 - i : i);
      return a;
    };
    // Aggregate arguments at even positions need statics too.
    for (size_t k = 0; k < sig.kinds.size(); k += 2) {
      const kind& t = kind_of(sig.kinds[k]);
      if (t.cls == 'a')
        d += "symbol num=" + n(num.arg0 + static_cast<int>(k)) + " size=" + n(t.size) + " type=13 sc=4 "
             "sflags=0x80000000 name=\"a" + n(s) + "_" + n(k) + "\"\n";
    }
    const std::string count = " count=" + n(sig.kinds.size()) + "\n";

    // fw: returns g's result for its own parameters (only the fixed ones of
    // a variable argument list, so none there; a nested one passes g the
    // arguments it computes itself, and its static link).
    b += "entry sym=" + n(num.fw) + "\n";
    for (int k = 0; k < fixed; ++k) b += "param sym=" + n(num.fw_param0 + k) + "\n";
    b += display;
    if (sig.fixed == 0 || nested) {
      if (sig.fixed == 0)
        for (size_t i = 0; i < sig.kinds.size(); ++i) b += "var sym=" + n(num.fw_param0 + static_cast<int>(i)) + "\n";
      else
        b += arguments();
      b += "call sym=" + n(num.g) + count;
      if (r.cls == 'v') {
        // A call without a result is a statement of its own.
      } else if (r.cls == 'a') b += "load typerec=" + rt + "\nsetresult type=13 size=" + n(r.size) + "\n";
      else b += "setresult type=" + n(r.type) + " size=" + n(r.size) + "\n";
    }
    b += "ret\nfuncstart sym=" + n(num.fw) + "\n";
    // rev: the same with its parameters the other way round; it passes g its
    // last parameter first, so the stores of the call-then-return form
    // overwrite parameters that later arguments still read.
    b += "entry sym=" + n(num.rev) + "\n";
    if (sig.fixed == 0) {
      for (int k = 0; k < fixed; ++k) b += "param sym=" + n(num.rev_param0 + k) + "\n";
      b += display;
      for (int k = fixed - 1; k >= 0; --k) b += "var sym=" + n(num.rev_param0 + k) + "\n";
      b += "call sym=" + n(num.g) + count;
      if (r.cls == 'a') b += "load typerec=" + rt + "\nsetresult type=13 size=" + n(r.size) + "\n";
      else if (r.cls != 'v') b += "setresult type=" + n(r.type) + " size=" + n(r.size) + "\n";
    }
    b += "ret\nfuncstart sym=" + n(num.rev) + "\n";

    // f(a): g in every form; out<form> = 18a + what the call brought back,
    // 3a, 5a and 7a kept in integer registers and 3.0a on the x87 stack
    // across it.
    b += "entry sym=" + n(num.f) + "\nparam sym=" + n(num.f_a) + "\n";
    if (nested) b += "const value=" + n(kOuter) + " type=5 size=4\nstore sym=" + n(num.f_x) + "\n";
    b += "addrconst sym=" + n(kTable) + "\naddrconst sym=" + n(num.g) + "\nstoreind typerec=15 offset=" +
         n(4 * s) + "\n";
    if (linkage == 14) b += "addrconst sym=" + n(num.g) + "\nstore sym=" + n(num.far_pointer) + "\n";
    const std::string a = "var sym=" + n(num.f_a) + "\n";
    for (int fm = 0; fm < FORM_COUNT; ++fm) {
      if (!form_applies(fm, sig, nested)) continue;
      std::string call = arguments(fm == REVERSER);
      switch (fm) {
        case BY_NAME: call += "call sym=" + n(num.g) + count; break;
        case THROUGH_ADDRESS: call += "addrconst sym=" + n(num.g) + "\ncalli class=21 sym=" + n(num.g) + count; break;
        case THROUGH_TABLE:
          // A far function's pointer is its 16:32 address, here in a static.
          if (linkage == 14) {
            call += "var sym=" + n(num.far_pointer) + "\ncalli class=21 sym=" + n(num.g) + count;
            break;
          }
          call += "addrconst sym=" + n(kTable) + "\nload typerec=15 offset=" + n(4 * s) + "\ncalli class=21 sym=" +
                  n(num.g) + count;
          break;
        case THROUGH_CALL:
          // A far function's 16:32 address in registers, as a call returns it.
          if (linkage == 14) {
            call += "call sym=" + n(num.far_pick) + " count=0\ncalli class=21 sym=" + n(num.g) + count;
            break;
          }
          call += "const value=" + n(s) + " type=5 size=4\ncall sym=" + n(kPick) + " count=1\ncalli class=21 sym=" +
                  n(num.g) + count;
          break;
        case UNTYPED:
          call += "addrconst sym=" + n(kTable) + "\nload typerec=15 offset=" + n(4 * s) + "\ncalli auxbyte=" +
                  n(linkage) + " type=" + n(r.type) + " value=" + n(r.size) + count;
          break;
        case FORWARDER: call += "call sym=" + n(num.fw) + count; break;
        case REVERSER: call += "call sym=" + n(num.rev) + count; break;
      }
      const std::string out = "store sym=" + n(kOut0 + fm) + "\n";
      if (r.cls == 'v') {
        b += call + a + "const value=18 type=5 size=4\nmul type=5 size=4\n" + sum + "add type=5 size=4\n" + out;
        continue;
      }
      // The call's value as an integer.
      switch (r.cls) {
        case 'i': call += "conv type=5 size=4\n"; break;
        case 'f': {
          const std::string z = n(r.size);
          call += "const value=4 type=5 size=4\nconv type=11 size=" + z + "\nmul type=11 size=" + z +
                  "\nconv type=5 size=4\n";
          break;
        }
        default:
          call += r.size == 3 ? "load typerec=5 offset=1\nconv type=5 size=4\n"
                              : "load typerec=1 offset=" + n(r.size - 4) + "\n";
      }
      b += a + "const value=3 type=5 size=4\nmul type=5 size=4\n" + a + "const value=5 type=5 size=4\nmul type=5 size=4\n" +
           a + "const value=7 type=5 size=4\nmul type=5 size=4\n" + a +
           "conv type=11 size=8\nconst value=3 type=5 size=4\nconv type=11 size=8\nmul type=11 size=8\n" + call +
           "conv type=11 size=8\nadd type=11 size=8\nconv type=5 size=4\nadd type=5 size=4\nadd type=5 size=4\n"
           "add type=5 size=4\n" + out;
    }
    b += "const value=0 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=" + n(num.f) + "\n";
  }
  return d + b;
}

// The bytes of argument k of kind t as the static holds them.
std::vector<uint8_t> argument_bytes(const kind& t, int k) {
  std::vector<uint8_t> out(static_cast<size_t>(t.size), 0);
  if (t.cls == 'i') {
    uint32_t v = static_cast<uint32_t>(x_of(k));
    for (int i = 0; i < t.size; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  } else if (t.cls == 'f') {
    double v = x_of(k) + 0.5;
    if (t.size == 4) {
      float f = static_cast<float>(v);
      std::memcpy(out.data(), &f, 4);
    } else if (t.size == 8) {
      std::memcpy(out.data(), &v, 8);
    } else {
      long double e = v;
      std::memcpy(out.data(), &e, 10);
    }
  } else {
    for (int j = 0; j < t.size; ++j) out[static_cast<size_t>(j)] = agg_byte(k, j);
  }
  return out;
}

std::vector<signature> signatures(bool all_pairs) {
  const std::string kinds = "cbswiufdeqABC";
  std::vector<signature> out;
  for (char t : kinds) out.push_back({std::string(1, t)});
  if (all_pairs)
    for (char t1 : kinds)
      for (char t2 : kinds) out.push_back({std::string{t1, t2}});
  // Past the registers: more integers than EAX, EDX and ECX, more floating
  // values than ST(0)-ST(3), every kind in one list, both ways round.
  for (const char* s : {"iiiii", "ddddddi", "idfeidfeqi", "cbswiufdeqABC", "CBAqedfuiwsbc", "qqqqq", "eeeeei",
                        "AiAiAi", "fffffi"})
    out.push_back({s});
  return out;
}

// Variable argument lists (linkage 1): the fixed part, then the rest.
std::vector<signature> variadic_signatures(bool all_pairs) {
  const std::string kinds = "cbswiufdeqABC";
  std::vector<signature> out;
  if (all_pairs)
    for (char t1 : kinds)
      for (char t2 : kinds) out.push_back({std::string{t1, t2}, 1});
  for (const char* s : {"iiiii", "ddddddi", "idfeidfeqi", "cbswiufdeqABC", "qqqqqi"}) {
    out.push_back({s, 1});
    out.push_back({s, 2});
  }
  return out;
}

// A function's listing under the name its linkage spells (upper case,
// a leading underscore).
std::string listing_of(const rig::compiled_unit& unit, const std::string& name) {
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& spelled : {name, upper, "_" + name, "_" + upper})
    if (const rig::compiled_function* f = unit.function(spelled)) return spelled + ":\n" + f->listing;
  return name + ": no listing\n";
}

struct run_case {
  int linkage;
  char result;
  bool variadic;
  bool nested = false;
};

void check_unit(const run_case& c, int level) {
  const kind& r = kind_of(c.result);
  const bool int_result = r.cls == 'i' || r.cls == 'a';
  const bool all_pairs = r.code == 'i' && level == 2;
  std::vector<signature> sigs = c.variadic ? variadic_signatures(all_pairs) : signatures(all_pairs);
  const std::string text = unit_text(c.linkage, r, sigs, c.nested);
  rig::compile_setup setup;
  setup.level = level;
  rig::compiled_unit unit = rig::compile(text, setup);
  if (c.linkage == 17 && int_result) {
    // Every register is the caller's: no integer register brings a result.
    EXPECT_FALSE(unit.ok);
    EXPECT_EQ(unit.message, 6) << unit.error;
    return;
  }
  ASSERT_TRUE(unit.ok) << unit.error;
  rig::emulator m;
  rig::load(m, unit);
  for (size_t s = 0; s < sigs.size(); ++s) {
    const signature& sig = sigs[s];
    SCOPED_TRACE("g" + std::to_string(s) + "(" + sig.kinds + ")" +
                 (sig.fixed ? ", " + std::to_string(sig.fixed) + " fixed" : std::string()));
    for (size_t k = 0; k < sig.kinds.size(); ++k) {
      const kind& t = kind_of(sig.kinds[k]);
      if (k % 2 == 1 || t.cls == 'a')
        m.write(unit.statics.at("a" + std::to_string(s) + "_" + std::to_string(k)),
                argument_bytes(t, static_cast<int>(k)));
    }
    for (int fm = 0; fm < FORM_COUNT; ++fm) m.write32(unit.statics.at("out" + std::to_string(fm)), 0xBADBAD);
    m.reset_x87();
    rig::cpu_regs seed;
    seed.ebx = 0xB2B2B2B2;
    seed.esi = 0x5E5E5E5E;
    seed.edi = 0xD1D1D1D1;
    const uint32_t a = 1000 + static_cast<uint32_t>(s);
    const std::string f = "f" + std::to_string(s);
    rig::call_result res = rig::call(m, unit, f, {a}, seed);
    ASSERT_TRUE(res.ok) << res.error << "\n" << listing_of(unit, f) << listing_of(unit, "g" + std::to_string(s));
    EXPECT_EQ(res.regs.esp, res.esp_at_entry + 4);
    EXPECT_EQ(res.regs.ebx, seed.ebx);
    EXPECT_EQ(res.regs.esi, seed.esi);
    EXPECT_EQ(res.regs.edi, seed.edi);
    EXPECT_EQ(m.x87().depth(), 0);
    const int32_t want = static_cast<int32_t>(18 * a) + decoded(r, checksum(sig.kinds) + (c.nested ? kOuter : 0));
    for (int fm = 0; fm < FORM_COUNT; ++fm) {
      if (!form_applies(fm, sig, c.nested)) continue;
      EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("out" + std::to_string(fm)))), want)
          << kFormNames[fm] << "\n" << listing_of(unit, f) << listing_of(unit, "g" + std::to_string(s));
    }
  }
}

// Every result kind and every pair of parameter kinds run at -I 2, where
// the forwarders take the call-then-return form; the other forms are the
// same code at both levels. At -I 1, where the forwarders make ordinary
// calls, one result kind of each class runs with the single kinds and the
// long lists.
void check_linkage(int linkage) {
  for (int level : {1, 2})
    for (const kind& r : kKinds) {
      if (level == 1 && std::string("idBv").find(r.code) == std::string::npos) continue;
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", result " + r.code + ", level " + std::to_string(level));
      check_unit({linkage, r.code, false}, level);
      if (linkage == 1) {
        SCOPED_TRACE("variable argument list");
        check_unit({linkage, r.code, true}, level);
      }
    }
}

TEST(CallForms, LinkageOne) { check_linkage(1); }
TEST(CallForms, LinkageFour) { check_linkage(4); }
TEST(CallForms, LinkageSix) { check_linkage(6); }
TEST(CallForms, LinkageThirteen) { check_linkage(13); }
TEST(CallForms, LinkageFourteen) { check_linkage(14); }
TEST(CallForms, LinkageFifteen) { check_linkage(15); }
TEST(CallForms, LinkageSixteen) { check_linkage(16); }
TEST(CallForms, LinkageSeventeen) { check_linkage(17); }

// Nested callees of each linkage: the static link above the arguments
// (counted in the bytes a callee of a callee-removes row removes), or for
// a linkage-1 callee with a variable argument list below its parameters,
// passed by the caller's frame and, between siblings, by the caller's own
// link; the call-then-return form is refused for them.
void check_nested(int linkage) {
  for (char result : {'i', 'c', 'd', 'B', 'v'})
    for (int level : {1, 2}) {
      SCOPED_TRACE("nested, linkage " + std::to_string(linkage) + ", result " + result + ", level " +
                   std::to_string(level));
      check_unit({linkage, result, false, true}, level);
      if (linkage == 1) {
        SCOPED_TRACE("variable argument list");
        check_unit({linkage, result, true, true}, level);
      }
    }
}

TEST(CallForms, NestedLinkageOne) { check_nested(1); }
TEST(CallForms, NestedLinkageFour) { check_nested(4); }
TEST(CallForms, NestedLinkageSix) { check_nested(6); }
TEST(CallForms, NestedLinkageThirteen) { check_nested(13); }
TEST(CallForms, NestedLinkageFourteen) { check_nested(14); }
TEST(CallForms, NestedLinkageFifteen) { check_nested(15); }
TEST(CallForms, NestedLinkageSixteen) { check_nested(16); }
TEST(CallForms, NestedLinkageSeventeen) { check_nested(17); }

}  // namespace
