// Floating-point code run in the rig against the host's long double (the
// same 80-bit format): arithmetic, negation and absolute value at every
// width, relations in value and branch form and the logical not with NaN
// and signed zeros, conversions, stack pressure, and the x87 stack and
// control word at every return.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "il_program.h"

namespace {

using ld = long double;

// A value at a declared width: 4 float, 8 double, 10 extended.
// Each branch sizes the buffer it fills.
std::vector<uint8_t> bytes_of(ld v, int width) {
  std::vector<uint8_t> b;
  if (width == 4) {
    float f = static_cast<float>(v);
    b.resize(4);
    std::memcpy(b.data(), &f, 4);
  } else if (width == 8) {
    double d = static_cast<double>(v);
    b.resize(8);
    std::memcpy(b.data(), &d, 8);
  } else {
    b.resize(10);
    std::memcpy(b.data(), &v, 10);
  }
  return b;
}

ld value_of(const std::vector<uint8_t>& b) {
  if (b.size() == 4) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
  }
  if (b.size() == 8) {
    double d;
    std::memcpy(&d, b.data(), 8);
    return d;
  }
  ld v = 0;
  std::memcpy(&v, b.data(), 10);
  return v;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = b.size(); i-- > 0;) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Special and ordinary values of a width: signed zeros, subnormals,
// infinities, NaN, the width's limits, 2^31, 2^32 - 1, halfway cases.
std::vector<ld> values_for(int width) {
  std::vector<ld> v = {0.0L, -0.0L, 1.0L, -1.5L, 3.0L, 1.0L / 3.0L, 2147483648.0L, 4294967295.0L,
                       std::numeric_limits<ld>::infinity(), -std::numeric_limits<ld>::infinity(),
                       std::numeric_limits<ld>::quiet_NaN(), 2.5L, -2.5L, 0.1L};
  if (width == 4) {
    v.insert(v.end(), {FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1.0L + 0x1p-24L, 16777217.0L});
  } else if (width == 8) {
    v.insert(v.end(), {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1.0L + 0x1p-53L, 9007199254740993.0L});
  } else {
    v.insert(v.end(), {LDBL_MAX, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, 1.0L + 0x1p-64L});
  }
  for (ld& x : v) x = value_of(bytes_of(x, width));  // representable at the width
  return v;
}

// Rounds a value to a declared width as a store does.
ld at_width(ld v, int width) { return value_of(bytes_of(v, width)); }

// Expressions over four statics a, b, c, d of one width, written as IL and
// evaluated on the host. Leaves may be read through a conversion from a
// static of another width (f: float, e: extended).
struct expr {
  char op;  // + - * / n(egate) a(bs) v(ariable) c(onversion)
  std::string var;
  int width = 0;  // of a conversion's result
  std::shared_ptr<expr> l, r;
};
using ep = std::shared_ptr<expr>;
ep var(const std::string& n) { return std::make_shared<expr>(expr{'v', n, 0, nullptr, nullptr}); }
ep bin(char op, ep l, ep r) { return std::make_shared<expr>(expr{op, "", 0, std::move(l), std::move(r)}); }
ep un(char op, ep x) { return std::make_shared<expr>(expr{op, "", 0, std::move(x), nullptr}); }
ep conv(int width, ep x) { return std::make_shared<expr>(expr{'c', "", width, std::move(x), nullptr}); }

std::string il_of(const expr& e, const ilprog::program& p) {
  switch (e.op) {
    case 'v': return "var " + p.s(e.var) + "\n";
    case 'g': return "call " + e.var + " count=0\nconv type=11 size=" + std::to_string(e.width) + "\n";
    case 'n': return il_of(*e.l, p) + "neg\n";
    case 'a': return il_of(*e.l, p) + "abs\n";
    case 'c': return il_of(*e.l, p) + "conv type=11 size=" + std::to_string(e.width) + "\n";
    default: {
      const char* name = e.op == '+' ? "add" : e.op == '-' ? "sub" : e.op == '*' ? "mul" : "div";
      return il_of(*e.l, p) + il_of(*e.r, p) + name + "\n";
    }
  }
}

struct host_env {
  std::function<ld(const std::string&)> read;
  bool relaxed = false;  // options slot 81
};

ld eval(const expr& e, const host_env& env) {
  switch (e.op) {
    case 'v': return env.read(e.var);
    case 'g': return env.read("g()");
    case 'n': return -eval(*e.l, env);
    case 'a': return fabsl(eval(*e.l, env));
    case 'c': {
      ld x = eval(*e.l, env);
      // Narrowing goes through memory unless slot 81 is set.
      return env.relaxed ? x : at_width(x, e.width);
    }
    case '+': return eval(*e.l, env) + eval(*e.r, env);
    case '-': return eval(*e.l, env) - eval(*e.r, env);
    case '*': return eval(*e.l, env) * eval(*e.r, env);
    default: return eval(*e.l, env) / eval(*e.r, env);
  }
}

// The function's x87 stack holds nothing (or only its result) at each
// return, and the control word is what the test set.
void watch_returns(ilprog::machine& m, std::vector<std::string>& faults) {
  m.emu().on_return([&faults](rig::emulator& e, uint32_t eip) {
    rig::emulator::x87_state s = e.x87();
    if (s.depth() != 0 || s.tag != 0xFFFF) faults.push_back("x87 stack not empty at RET " + std::to_string(eip));
    if (s.control != 0x037F) faults.push_back("control word changed at RET " + std::to_string(eip));
  });
}

struct expr_case {
  const char* name;
  ep e;
};

std::vector<expr_case> expression_cases(int width) {
  ep a = var("a"), b = var("b"), c = var("c"), d = var("d");
  std::vector<expr_case> cases = {
      {"a+b", bin('+', a, b)},
      {"a-b", bin('-', a, b)},
      {"a*b", bin('*', a, b)},
      {"a/b", bin('/', a, b)},
      {"-a", un('n', a)},
      {"|a|", un('a', a)},
      {"(a+b)*(c-d)", bin('*', bin('+', a, b), bin('-', c, d))},
      {"(a-b)/(c*d)-a", bin('-', bin('/', bin('-', a, b), bin('*', c, d)), a)},
      {"a-(b-(c-d))", bin('-', a, bin('-', b, bin('-', c, d)))},
      {"d/(c/(b/a))", bin('/', d, bin('/', c, bin('/', b, a)))},
      {"-(a*b)+|c-d|", bin('+', un('n', bin('*', a, b)), un('a', bin('-', c, d)))},
      {"((a+b)*(c+d))-((a-b)*(c-d))",
       bin('-', bin('*', bin('+', a, b), bin('+', c, d)), bin('*', bin('-', a, b), bin('-', c, d)))},
      {"f+a", bin('+', conv(width, var("f")), a)},
      {"a-f", bin('-', a, conv(width, var("f")))},
      {"-f", conv(width, un('n', var("f")))},
      {"|f|*b", bin('*', conv(width, un('a', var("f"))), b)},
      {"|a|/-b", bin('/', un('a', a), un('n', b))},
      {"(e)+a", bin('+', conv(width, var("e")), a)},
      {"(a*b) narrowed", conv(width, bin('*', conv(10, a), conv(10, b)))},
  };
  if (width > 4) cases.push_back({"(float)(a*b)+c", bin('+', conv(width, conv(4, bin('*', a, b))), c)});
  return cases;
}

class FloatArithmetic : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FloatArithmetic, EveryExpressionStoresWhatTheHostComputes) {
  auto [width, relaxed] = GetParam();
  std::vector<expr_case> cases = expression_cases(width);
  ilprog::program p;
  for (const char* n : {"a", "b", "c", "d"}) p.add_static(n, width, 11);
  p.add_static("f", 4, 11);
  p.add_static("e", 10, 11);
  for (size_t i = 0; i < cases.size(); ++i) p.add_static("r" + std::to_string(i), width, 11);
  for (size_t i = 0; i < cases.size(); ++i) p << il_of(*cases[i].e, p) + "store " + p.s("r" + std::to_string(i));
  std::string text = p.text();
  if (relaxed) text.replace(text.find(".stream 3\n"), 10, ".stream 3\noption value=1 type=81\n");
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  std::vector<ld> vals = values_for(width);
  std::vector<ld> singles = values_for(4), extendeds = values_for(10);
  size_t n = vals.size();
  int mismatches = 0;
  ilprog::machine m(unit);
  std::vector<std::string> faults;
  watch_returns(m, faults);
  for (size_t i = 0; i < n && mismatches < 10; ++i) {
    for (size_t j = 0; j < n && mismatches < 10; ++j) {
      std::map<std::string, ld> in = {{"a", vals[i]},
                                      {"b", vals[j]},
                                      {"c", vals[(i + j + 1) % n]},
                                      {"d", vals[(3 * i + j + 2) % n]},
                                      {"f", singles[(i + 2 * j) % singles.size()]},
                                      {"e", extendeds[(2 * i + j) % extendeds.size()]}};
      m.emu().reset_x87();
      for (auto& [name, v] : in) m.emu().write(unit.statics.at(name), bytes_of(v, name == "f" ? 4 : name == "e" ? 10 : width));
      rig::call_result r = m.call();
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      ASSERT_TRUE(faults.empty()) << faults.front();
      host_env env{[&](const std::string& name) { return in.at(name); }, relaxed};
      for (size_t k = 0; k < cases.size(); ++k) {
        std::vector<uint8_t> got = m.emu().read(unit.statics.at("r" + std::to_string(k)), static_cast<size_t>(width));
        std::vector<uint8_t> want = bytes_of(eval(*cases[k].e, env), width);
        if (got != want) {
          ++mismatches;
          ADD_FAILURE() << cases[k].name << " width " << width << " a=" << static_cast<double>(in["a"])
                        << " b=" << static_cast<double>(in["b"]) << " c=" << static_cast<double>(in["c"])
                        << " d=" << static_cast<double>(in["d"]) << " f=" << static_cast<double>(in["f"])
                        << ": got " << hex(got) << " want " << hex(want) << "\n"
                        << unit.listing;
        }
      }
    }
  }
}


const char* const kRelations[6] = {"eq", "ge", "gt", "le", "lt", "ne"};

bool host_relation(int r, ld a, ld b) {
  switch (r) {
    case 0: return a == b;
    case 1: return a >= b;
    case 2: return a > b;
    case 3: return a <= b;
    case 4: return a < b;
    default: return a != b;
  }
}

// Each relation of a and b (and of a + b against c, whose sum is rounded to
// the declared width before the compare) in value form, in both branch
// forms, and !a in value and branch form.
TEST_P(FloatArithmetic, RelationsAndNotAgreeWithTheHostForNaNAndSignedZeros) {
  auto [width, relaxed] = GetParam();
  ilprog::program p;
  for (const char* n : {"a", "b", "c"}) p.add_static(n, width, 11);
  for (int r = 0; r < 6; ++r) {
    std::string k = std::to_string(r);
    for (const char* form : {"v", "f", "t", "s"}) p.add_static(std::string(form) + k, 4, 5);
    std::string rel = std::string(kRelations[r]) + " type=5 size=4\n";
    p << "var " + p.s("a") + "\nvar " + p.s("b") + "\n" + rel + "store " + p.s("v" + k);
    // Jump when false over the store of 1; jump when true over the store of 1.
    p << "var " + p.s("a") + "\nvar " + p.s("b") + "\n" + rel + "jz label=" + std::to_string(10 + r) +
             "\nconst value=1 type=5 size=4\nstore " + p.s("f" + k) + "\nlabel label=" + std::to_string(10 + r);
    p << "var " + p.s("a") + "\nvar " + p.s("b") + "\n" + rel + "jnz label=" + std::to_string(20 + r) +
             "\nconst value=1 type=5 size=4\nstore " + p.s("t" + k) + "\nlabel label=" + std::to_string(20 + r);
    p << "var " + p.s("a") + "\nvar " + p.s("b") + "\nadd\nvar " + p.s("c") + "\n" + rel + "store " + p.s("s" + k);
  }
  p.add_static("n", 4, 5);
  p.add_static("nb", 4, 5);
  p << "var " + p.s("a") + "\nlnot type=5 size=4\nstore " + p.s("n");
  p << "var " + p.s("a") + "\nlnot type=5 size=4\njz label=30\nconst value=1 type=5 size=4\nstore " + p.s("nb") +
           "\nlabel label=30";
  std::string text = p.text();
  if (relaxed) text.replace(text.find(".stream 3\n"), 10, ".stream 3\noption value=1 type=81\n");
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  std::vector<ld> vals = values_for(width);
  ilprog::machine m(unit);
  std::vector<std::string> faults;
  watch_returns(m, faults);
  int mismatches = 0;
  for (size_t i = 0; i < vals.size() && mismatches < 10; ++i) {
    for (size_t j = 0; j < vals.size() && mismatches < 10; ++j) {
      ld a = vals[i], b = vals[j], c = vals[(i + 2 * j + 1) % vals.size()];
      m.emu().reset_x87();
      m.emu().write(unit.statics.at("a"), bytes_of(a, width));
      m.emu().write(unit.statics.at("b"), bytes_of(b, width));
      m.emu().write(unit.statics.at("c"), bytes_of(c, width));
      for (int r = 0; r < 6; ++r)
        for (const char* form : {"f", "t"}) m.set(form + std::to_string(r), 0, 4);
      m.set("nb", 0, 4);
      rig::call_result res = m.call();
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      ASSERT_TRUE(faults.empty()) << faults.front();
      // Without slot 81 the sum is rounded to the width; with it the
      // extended sum is compared.
      ld sum = relaxed ? a + b : at_width(a + b, width);
      for (int r = 0; r < 6; ++r) {
        std::string k = std::to_string(r);
        bool want = host_relation(r, a, b);
        uint32_t v = m.get("v" + k, 4), f = m.get("f" + k, 4), t = m.get("t" + k, 4), sv = m.get("s" + k, 4);
        bool ok = v == (want ? 1u : 0u) && f == (want ? 1u : 0u) && t == (want ? 0u : 1u) &&
                  sv == (host_relation(r, sum, c) ? 1u : 0u);
        if (!ok) {
          ++mismatches;
          ADD_FAILURE() << kRelations[r] << " width " << width << " a=" << static_cast<double>(a)
                        << " b=" << static_cast<double>(b) << " c=" << static_cast<double>(c) << ": value " << v
                        << " false-branch " << f << " true-branch " << t << " sum " << sv << "\n"
                        << unit.listing;
        }
      }
      bool is_zero = a == 0;
      EXPECT_EQ(m.get("n", 4), is_zero ? 1u : 0u) << "!a for a=" << static_cast<double>(a);
      EXPECT_EQ(m.get("nb", 4), is_zero ? 1u : 0u) << "branch on !a for a=" << static_cast<double>(a);
    }
  }
}

// Conversions between integers of every size and sign and each floating
// width, both ways: integers to float keep 24 significant bits (truncated
// toward zero, negative values toward minus infinity), opcode 65 truncates
// and opcode 53 rounds to nearest even; unsigned values of 2^31 and above
// stay positive. The control word is unchanged after each conversion.
struct int_type {
  int size;
  bool is_signed;
};

ld int_value(uint32_t bits, int_type t) {
  if (t.is_signed) return static_cast<ld>(ilprog::sext(bits, t.size));
  return static_cast<ld>(bits & ilprog::mask_of(t.size));
}

// The 24-bit truncation of a 4-byte integer converted to single precision.
ld truncated_to_single(uint32_t v, bool is_signed) {
  uint8_t top = static_cast<uint8_t>(v >> 24);
  uint8_t b = is_signed && top >= 0x80 ? static_cast<uint8_t>(~top) : top;
  int k = 0;
  while (b != 0) {
    ++k;
    b >>= 1;
  }
  if (is_signed) return static_cast<ld>((static_cast<int32_t>(v) >> k) * (1LL << k));
  return static_cast<ld>(static_cast<uint64_t>(v >> k) << k);
}

TEST_P(FloatArithmetic, ConversionsBetweenIntegersAndFloatingValuesAgreeWithTheHost) {
  auto [width, relaxed] = GetParam();
  const int_type types[] = {{1, true}, {1, false}, {2, true}, {2, false}, {4, true}, {4, false}};
  ilprog::program p;
  p.add_static("x", width, 11);
  for (size_t t = 0; t < 6; ++t) {
    std::string k = std::to_string(t);
    int type = types[t].is_signed ? 5 : 6;
    std::string ts = " type=" + std::to_string(type) + " size=" + std::to_string(types[t].size);
    p.add_static("i" + k, types[t].size, type);
    p.add_static("fi" + k, width, 11);    // (width) i
    p.add_static("ti" + k, types[t].size, type);  // (int) x, truncated
    p.add_static("ni" + k, types[t].size, type);  // round(x)
    p << "var " + p.s("i" + k) + "\nconv type=11 size=" + std::to_string(width) + "\nstore " + p.s("fi" + k);
    p << "var " + p.s("x") + "\nconv" + ts + "\nstore " + p.s("ti" + k);
    p << "var " + p.s("x") + "\nround" + ts + "\nstore " + p.s("ni" + k);
    // The same conversions stored through a pointer.
    std::string tr = std::to_string(200 + t);
    p << "typerec num=" + tr + " type=" + std::to_string(type) + " w2=" + std::to_string(types[t].size);
    for (const char* q : {"pt", "pn"}) {
      p.add_static(q + k, types[t].size, type);
      p.add_static(q + std::string("p") + k, 4, 4);
      p << "var " + p.s(q + std::string("p") + k) + "\nvar " + p.s("x") + (q[1] == 't' ? "\nconv" : "\nround") + ts +
               "\nstoreind typerec=" + tr;
    }
  }
  std::string text = p.text();
  if (relaxed) text.replace(text.find(".stream 3\n"), 10, ".stream 3\noption value=1 type=81\n");
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  // Every conversion here is stored alone, so each stores its integer
  // before the exception flags are cleared and the control word restored.
  for (size_t at = unit.listing.find("fnclex"); at != std::string::npos; at = unit.listing.find("fnclex", at + 1)) {
    size_t line = unit.listing.rfind('\n', at - 2);
    ASSERT_EQ(unit.listing.compare(line + 1, 4, "mov "), 0) << unit.listing.substr(line + 1, at - line);
    ASSERT_NE(unit.listing.substr(line + 1, at - line).find("ptr ["), std::string::npos);
  }
  ilprog::machine m(unit);
  std::vector<std::string> faults;
  watch_returns(m, faults);
  const uint32_t ints[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x00FFFFFF, 0x01000001, 0x7FFFFFFF,
                           0x80000000u, 0x80000001u, 0xFE000001u, 0xFFFFFFFFu, 0x12345678, 0xFEDCBA98u};
  const ld reals[] = {0.0L, -0.0L, 0.5L, 1.5L, 2.5L, -2.5L, 3.5L, -3.5L, 100.7L, -100.7L, 127.0L, -128.0L, 255.5L, 32767.4L};
  size_t rounds = std::max(std::size(ints), std::size(reals));
  for (size_t n = 0; n < rounds; ++n) {
    uint32_t iv = ints[n % std::size(ints)];
    ld x = at_width(reals[n % std::size(reals)], width);
    m.emu().reset_x87();
    for (size_t t = 0; t < 6; ++t) {
      std::string k = std::to_string(t);
      m.set("i" + k, iv, types[t].size);
      for (const char* q : {"pt", "pn"}) m.set(q + std::string("p") + k, unit.statics.at(q + k), 4);
    }
    m.emu().write(unit.statics.at("x"), bytes_of(x, width));
    rig::call_result r = m.call();
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    ASSERT_TRUE(faults.empty()) << faults.front();
    for (size_t t = 0; t < 6; ++t) {
      std::string k = std::to_string(t);
      int_type ty = types[t];
      ld exact = int_value(iv, ty);
      ld want = width == 4 && ty.size == 4 && !relaxed ? truncated_to_single(iv, ty.is_signed) : exact;
      std::vector<uint8_t> got = m.emu().read(unit.statics.at("fi" + k), static_cast<size_t>(width));
      EXPECT_EQ(hex(got), hex(bytes_of(want, width)))
          << "(float " << width << ") of " << iv << " as " << ty.size << (ty.is_signed ? " signed" : " unsigned");
      // Values of x fit every type here; truncation toward zero and
      // rounding to nearest even, cut to the type's size.
      int64_t trunc = static_cast<int64_t>(truncl(x));
      int64_t nearest = static_cast<int64_t>(nearbyintl(x));
      uint32_t mask = ilprog::mask_of(ty.size);
      EXPECT_EQ(m.get("ti" + k, ty.size), static_cast<uint32_t>(trunc) & mask) << "(int) " << static_cast<double>(x);
      EXPECT_EQ(m.get("ni" + k, ty.size), static_cast<uint32_t>(nearest) & mask) << "round " << static_cast<double>(x);
      EXPECT_EQ(m.get("pt" + k, ty.size), static_cast<uint32_t>(trunc) & mask) << "*p = (int) " << static_cast<double>(x);
      EXPECT_EQ(m.get("pn" + k, ty.size), static_cast<uint32_t>(nearest) & mask) << "*p = round " << static_cast<double>(x);
    }
  }
}

// A balanced tree of 2^depth leaves keeps about `depth` values live at
// once; every 29th leaf is a call of g (an integer function whose stub
// empties the x87 stack, as a callee that uses all eight registers does),
// so values live across it must leave the stack and come back unchanged.
ep balanced(int depth, int& leaf, int width, const std::string& g) {
  static const char ops[] = "+-*/";
  if (depth == 0) {
    int k = leaf++;
    if (k % 29 == 28) return std::make_shared<expr>(expr{'g', g, width, nullptr, nullptr});
    ep v = var("v" + std::to_string(k % 8));
    return k % 5 == 4 ? un('n', v) : v;
  }
  ep l = balanced(depth - 1, leaf, width, g);
  ep r = balanced(depth - 1, leaf, width, g);
  return bin(ops[(leaf + depth) % 4], l, r);
}

TEST_P(FloatArithmetic, NineToTwelveLiveValuesAndCallsBetweenThemStayExact) {
  auto [width, relaxed] = GetParam();
  ilprog::program p;
  for (int i = 0; i < 8; ++i) p.add_static("v" + std::to_string(i), width, 11);
  p << "typerec num=5 type=5 w2=4";
  std::string decl = "symbol num=90 type=14 sc=10 name=\"g\"\nlinkage sym=90 typerec=5 linkage=4 frames=1\n";
  std::vector<int> depths = {9, 10, 11};
  for (int d : depths) p.add_static("r" + std::to_string(d), width, 11);
  std::vector<ep> trees;
  for (int d : depths) {
    int leaf = 0;
    trees.push_back(balanced(d, leaf, width, "sym=90"));
    p << il_of(*trees.back(), p) + "store " + p.s("r" + std::to_string(d));
  }
  std::string text = p.text();
  text.replace(text.find(".stream 3\n"), 10, decl + ".stream 3\n" + (relaxed ? "option value=1 type=81\n" : ""));
  // g is the machine's first stub.
  rig::compile_setup setup;
  setup.externals["g"] = rig::STUB_BASE;
  int calls = 0;
  rig::compiled_unit unit = rig::compile(text, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  std::vector<ld> vals = width == 10 ? std::vector<ld>{1.0L + 0x1p-63L, -3.0000000000000000001L, 0.7L, 1e300L, 2.5L,
                                                       -0.125L, 7.0L / 3.0L, 1e-300L}
                                     : std::vector<ld>{1.5L, -3.25L, 0.7L, 2.0L, 2.5L, -0.125L, 7.0L / 3.0L, 0.3L};
  ilprog::machine m(unit);
  uint32_t g = m.emu().stub([&calls](rig::emulator& e) {
    ++calls;
    e.reset_x87();
    rig::cpu_regs r = e.regs();
    r.eax = 7;
    e.set_regs(r);
  });
  ASSERT_EQ(g, rig::STUB_BASE);
  std::vector<std::string> faults;
  watch_returns(m, faults);
  std::map<std::string, ld> in;
  for (int i = 0; i < 8; ++i) {
    in["v" + std::to_string(i)] = at_width(vals[static_cast<size_t>(i)], width);
    m.emu().write(unit.statics.at("v" + std::to_string(i)), bytes_of(vals[static_cast<size_t>(i)], width));
  }
  in["g()"] = 7;
  m.emu().reset_x87();
  rig::call_result r = m.call();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GT(calls, 30);
  host_env env{[&](const std::string& name) { return in.at(name); }, relaxed};
  for (size_t k = 0; k < depths.size(); ++k) {
    std::vector<uint8_t> got = m.emu().read(unit.statics.at("r" + std::to_string(depths[k])), static_cast<size_t>(width));
    EXPECT_EQ(hex(got), hex(bytes_of(eval(*trees[k], env), width))) << "depth " << depths[k];
  }
  // Values left the stack through spill slots (FSTP TBYTE) before calls
  // and to make room.
  EXPECT_NE(unit.listing.find("fstp xword ptr [ebp"), std::string::npos);
}

// Floating calls both ways under linkage 4: f takes a double, a float and
// an extended value on the stack and returns a * b + c in ST(0); it also
// calls g, a hand-assembled peer with the same parameters that returns
// a * b + c in ST(0), and stores g(a, b, c) - a. Every return leaves the
// result alone on the x87 stack.
TEST(FloatCalls, StackArgumentsOfEveryWidthAndResultsInST0BothWays) {
  const char* text = R"(
.stream 1
symbol num=1 type=14 sc=9 name="f"
typerec num=1 type=11 w2=8
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
typerec num=2 type=11 w2=10
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=4 type=11 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=6 size=10 type=11 sc=2 owner=1 sflags=0x80000000 name="c"
symbol num=7 size=8 type=11 sc=4 sflags=0x80000000 name="r"
.stream 3
entry sym=1
param sym=4
param sym=5
param sym=6
var sym=4
var sym=5
var sym=6
call sym=2 count=3
var sym=4
sub
store sym=7
var sym=4
var sym=5
mul
var sym=6
add
setresult type=11 size=8
ret
funcstart sym=1
)";
  constexpr uint32_t kPeer = rig::CODE_BASE + 0x20000;
  // g: FLD QWORD [ESP+4]; FMUL DWORD [ESP+12]; FLD TBYTE [ESP+16];
  // FADDP ST(1); RET.
  const std::vector<uint8_t> peer = {0xDD, 0x44, 0x24, 0x04, 0xD8, 0x4C, 0x24, 0x0C,
                                     0xDB, 0x6C, 0x24, 0x10, 0xDE, 0xC1, 0xC3};
  rig::compile_setup setup;
  setup.externals["g"] = kPeer;
  rig::compiled_unit unit = rig::compile(text, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  struct row {
    double a;
    float b;
    ld c;
  };
  const ld nan = std::numeric_limits<ld>::quiet_NaN();
  for (row c : {row{1.5, 2.0f, 0.25L}, row{-3.0, 0.1f, 1.0L + 0x1p-63L}, row{1e300, 1e30f, -1e300L},
                row{0.0, -0.0f, -0.0L}, row{2.0, 3.0f, nan}}) {
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeer, peer);
    std::vector<int> depths;
    m.on_return([&depths](rig::emulator& e, uint32_t) { depths.push_back(e.x87().depth()); });
    m.reset_x87();
    uint32_t w[6] = {};
    std::memcpy(w, &c.a, 8);
    std::memcpy(w + 2, &c.b, 4);
    std::memcpy(w + 3, &c.c, 10);
    w[5] &= 0xFFFF;
    rig::call_result r = rig::call(m, unit, "f", {w[0], w[1], w[2], w[3], w[4], w[5]});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    rig::emulator::x87_state s = m.x87();
    ASSERT_EQ(s.depth(), 1) << unit.listing;
    ld want = static_cast<ld>(c.a) * static_cast<ld>(c.b) + c.c;
    EXPECT_EQ(hex(bytes_of(s.value(0), 8)), hex(bytes_of(want, 8)));
    std::vector<uint8_t> stored = m.read(unit.statics.at("r"), 8);
    EXPECT_EQ(hex(stored), hex(bytes_of(want - static_cast<ld>(c.a), 8)));
    EXPECT_EQ(depths, (std::vector<int>{1, 1})) << "the peer's and f's returns";
    EXPECT_EQ(s.control, 0x037F);
  }
}

// Listings in Intel syntax (AT&T swaps fsub and fsubr): the popping form
// into the dying operand's slot, FUCOMPP of two dying values, and the WAIT
// rule (slot 108) after a load that integer code follows.
TEST(FloatListings, PoppingFormsAndTheWaitRule) {
  ilprog::program p;
  for (const char* n : {"a", "b", "c", "d", "r"}) p.add_static(n, 8, 11);
  p.add_static("i", 4, 5);
  auto v = [&](const char* n) { return "var " + p.s(n); };
  p << v("a") << v("b") << "mul" << v("c") << v("d") << "mul" << "sub" << "store " + p.s("r");
  p << v("a") << v("b") << "add" << v("c") << v("d") << "add" << "lt type=5 size=4" << "store " + p.s("i");
  p << v("a") << "conv type=5 size=4" << "store " + p.s("i");
  std::string text = p.text();
  text.replace(text.find(".stream 3\n"), 10, ".stream 3\noption value=1 type=81\noption value=1 type=108\n");
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  EXPECT_EQ(unit.listing,
            "f:\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "sub esp, 0xc\n"
            "fld qword ptr [0x201000]\n"
            "fmul qword ptr [0x201010]\n"
            "fld qword ptr [0x201020]\n"
            "fmul qword ptr [0x201030]\n"
            "fsubp st(1)\n"
            "fstp qword ptr [0x201040]\n"
            "fld qword ptr [0x201020]\n"
            "fadd qword ptr [0x201030]\n"
            "fld qword ptr [0x201000]\n"
            "fadd qword ptr [0x201010]\n"
            "fucompp\n"
            "fnstsw ax\n"
            "and eax, 0x4500\n"
            "cmp eax, 0x100\n"
            "sete al\n"
            "and eax, 1\n"
            "mov dword ptr [0x201050], eax\n"
            "fld qword ptr [0x201000]\n"
            "wait\n"
            "fnstcw word ptr [ebp - 2]\n"
            "mov ax, word ptr [ebp - 2]\n"
            "or ax, 0xc3f\n"
            "mov word ptr [ebp - 0xc], ax\n"
            "fldcw word ptr [ebp - 0xc]\n"
            "fistp qword ptr [ebp - 0xc]\n"
            "mov eax, dword ptr [ebp - 0xc]\n"
            "mov dword ptr [0x201050], eax\n"
            "fnclex\n"
            "fldcw word ptr [ebp - 2]\n"
            "mov esp, ebp\n"
            "pop ebp\n"
            "ret\n");
}

// A floating value compared with zero (the logical not, a branch on the
// value) loads 0.0 from the unit's one 4-byte data item rather than with
// FLDZ; both forms give the host's answers for signed zeros and NaN.
TEST(FloatListings, ComparisonsWithZeroReadTheZeroItem) {
  ilprog::program p;
  p.add_static("a", 8, 11);
  p.add_static("n", 4, 5);
  p.add_static("t", 4, 5);
  p << "var " + p.s("a") + "\nlnot type=5 size=4\nstore " + p.s("n");
  p << "var " + p.s("a") + "\njz label=30\nconst value=1 type=5 size=4\nstore " + p.s("t") + "\nlabel label=30";
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  EXPECT_EQ(unit.listing.find("fldz"), std::string::npos) << unit.listing;
  size_t loads = 0;
  std::string zero_load;
  for (size_t at = unit.listing.find("fld dword ptr ["); at != std::string::npos;
       at = unit.listing.find("fld dword ptr [", at + 1)) {
    std::string line = unit.listing.substr(at, unit.listing.find('\n', at) - at);
    if (zero_load.empty()) zero_load = line;
    EXPECT_EQ(line, zero_load) << "one item serves every comparison";
    ++loads;
  }
  EXPECT_EQ(loads, 2u) << unit.listing;
  // The logical not tests the status word as a 16-bit value, the branch
  // after widening it.
  EXPECT_NE(unit.listing.find("fnstsw ax\nand ax, 0x4500\ncmp ax, 0x4000\nsete"), std::string::npos) << unit.listing;
  EXPECT_NE(unit.listing.find("and eax, 0x4500\ncmp eax, 0x4000\nj"), std::string::npos) << unit.listing;
  ilprog::machine m(unit);
  for (ld a : {0.0L, -0.0L, 1.0L, -2.5L, std::numeric_limits<ld>::quiet_NaN(), static_cast<ld>(DBL_TRUE_MIN)}) {
    m.emu().reset_x87();
    m.emu().write(unit.statics.at("a"), bytes_of(a, 8));
    m.set("t", 0, 4);
    rig::call_result res = m.call();
    ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
    EXPECT_EQ(m.get("n", 4), a == 0 ? 1u : 0u) << static_cast<double>(a);
    EXPECT_EQ(m.get("t", 4), a == 0 ? 0u : 1u) << static_cast<double>(a);
  }
}

// The variadic spill of linkage 1 with floating register arguments: a
// hand-assembled caller loads x and y (doubles) and z (extended) into
// ST(0)-ST(2), calls v and describes them after the call (TEST EAX with
// the pairs 10, 10, 11); v reads them from its parameter area. Each goes
// to its own slot and none is left on the x87 stack.
TEST(FloatCalls, TheVariadicSpillStoresEachFloatingRegisterArgumentInItsOwnSlot) {
  const char* text = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=10
typerec num=3 type=16 w2=0
typerec num=4 type=11 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="v" sflags=0x20
linkage sym=2 typerec=3 linkage=1 frames=1
symbol num=5 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="x"
symbol num=6 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="y"
symbol num=7 size=16 type=11 sc=2 owner=2 sflags=0x80000000 name="z"
symbol num=8 size=8 type=11 sc=4 sflags=0x80000000 name="d"
symbol num=9 size=10 type=11 sc=4 sflags=0x80000000 name="e"
symbol num=10 size=8 type=11 sc=4 sflags=0x80000000 name="ix"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="iy"
symbol num=12 size=10 type=11 sc=4 sflags=0x80000000 name="iz"
.stream 3
entry sym=1
ret
funcstart sym=1
entry sym=2
param sym=5
param sym=6
param sym=7
addrconst sym=5
load typerec=4 offset=8
addrconst sym=5
load typerec=4 offset=0
sub
store sym=8
addrconst sym=5
load typerec=2 offset=16
store sym=9
ret
funcstart sym=2
)";
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  uint32_t v = unit.function("v")->address;
  auto le32 = [](std::vector<uint8_t>& b, uint32_t x) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  constexpr uint32_t kCaller = rig::CODE_BASE + 0x20000;
  std::vector<uint8_t> caller = {0x83, 0xEC, 0x20, 0xDB, 0x2D};  // SUB ESP, 32; FLD TBYTE [iz]
  le32(caller, unit.statics.at("iz"));
  caller.insert(caller.end(), {0xDD, 0x05});  // FLD QWORD [iy]
  le32(caller, unit.statics.at("iy"));
  caller.insert(caller.end(), {0xDD, 0x05});  // FLD QWORD [ix]
  le32(caller, unit.statics.at("ix"));
  caller.push_back(0xE8);  // CALL v
  le32(caller, v - (kCaller + static_cast<uint32_t>(caller.size()) + 4));
  caller.push_back(0xA9);  // TEST EAX, descriptor: 10 10 11
  le32(caller, 0xAC0000);
  caller.insert(caller.end(), {0x83, 0xC4, 0x20, 0xC3});  // ADD ESP, 32; RET
  const ld x = 1.25L, y = -1e10L, z = 1.0L + 0x1p-63L;
  rig::emulator m;
  rig::load(m, unit);
  m.write(kCaller, caller);
  m.write(unit.statics.at("ix"), bytes_of(x, 8));
  m.write(unit.statics.at("iy"), bytes_of(y, 8));
  m.write(unit.statics.at("iz"), bytes_of(z, 10));
  m.reset_x87();
  std::vector<int> depths;
  m.on_return([&depths](rig::emulator& e, uint32_t) { depths.push_back(e.x87().depth()); });
  rig::call_result r = m.call(kCaller);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(hex(m.read(unit.statics.at("d"), 8)), hex(bytes_of(y - x, 8))) << unit.listing;
  EXPECT_EQ(hex(m.read(unit.statics.at("e"), 10)), hex(bytes_of(z, 10))) << unit.listing;
  EXPECT_EQ(depths, (std::vector<int>{0, 0})) << "v's and the caller's returns";
}

// Floating stack arguments read from memory are pushed word by word, the
// top word first, without the x87 unit: a float, a double, a 16-byte
// extended value (its top word reserved) and a 10-byte one (its top two
// bytes reserved, its last two pushed alone, so that nothing past it is
// read: one ends the data area), from statics and through pointers. The
// callee stores what it received.
TEST(FloatCalls, FloatingArgumentsInMemoryArePushedWordByWord) {
  const char* text = R"(
.stream 1
typerec num=1 type=16 w2=0
typerec num=2 type=11 w2=4
typerec num=3 type=11 w2=8
typerec num=4 type=11 w2=16
typerec num=5 type=11 w2=10
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="g"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=10 size=4 type=11 sc=4 sflags=0x80000000 name="fs"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="ds"
symbol num=12 size=16 type=11 sc=4 sflags=0x80000000 name="es"
symbol num=13 size=4 type=4 sc=4 sflags=0x80000000 name="p"
symbol num=14 size=4 type=11 sc=4 sflags=0x80000000 name="of"
symbol num=15 size=8 type=11 sc=4 sflags=0x80000000 name="od"
symbol num=16 size=16 type=11 sc=4 sflags=0x80000000 name="oe"
symbol num=17 size=16 type=11 sc=4 sflags=0x80000000 name="oe2"
symbol num=18 size=10 type=11 sc=4 sflags=0x80000000 name="ts"
symbol num=19 size=4 type=4 sc=4 sflags=0x80000000 name="q"
symbol num=30 size=10 type=11 sc=4 sflags=0x80000000 name="ot"
symbol num=31 size=10 type=11 sc=4 sflags=0x80000000 name="ot2"
symbol num=20 size=4 type=11 sc=2 owner=2 sflags=0x80000000 name="pf"
symbol num=21 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="pd"
symbol num=22 size=16 type=11 sc=2 owner=2 sflags=0x80000000 name="pe"
symbol num=23 size=16 type=11 sc=2 owner=2 sflags=0x80000000 name="pe2"
symbol num=24 size=10 type=11 sc=2 owner=2 sflags=0x80000000 name="pt"
symbol num=25 size=10 type=11 sc=2 owner=2 sflags=0x80000000 name="pt2"
.stream 3
entry sym=2
param sym=20
param sym=21
param sym=22
param sym=23
param sym=24
param sym=25
var sym=24
store sym=30
var sym=25
store sym=31
var sym=20
store sym=14
var sym=21
store sym=15
var sym=22
store sym=16
var sym=23
store sym=17
ret
funcstart sym=2
entry sym=1
var sym=10
var sym=11
var sym=12
var sym=13
load typerec=4
var sym=18
var sym=19
load typerec=5
call sym=2 count=6
ret
funcstart sym=1
)";
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  const std::string& caller = unit.function("f")->listing;
  EXPECT_EQ(caller.find("fld"), std::string::npos) << caller;
  EXPECT_EQ(caller.find("fst"), std::string::npos) << caller;
  const float fs = -3.75f;
  const double ds = 1e-300;
  const ld es = -1.0L - 0x1p-63L, es2 = 0x1p16000L;
  const ld ts = 0x1.8p-16382L, ts2 = -12345.678L;
  constexpr uint32_t kPointed = rig::DATA_BASE + 0x8000;
  constexpr uint32_t kPointedAtEnd = rig::DATA_BASE + rig::DATA_SIZE - 10;
  rig::emulator m;
  rig::load(m, unit);
  m.write(unit.statics.at("fs"), bytes_of(fs, 4));
  m.write(unit.statics.at("ds"), bytes_of(ds, 8));
  m.write(unit.statics.at("es"), bytes_of(es, 10));
  m.write(kPointed, bytes_of(es2, 10));
  m.write32(unit.statics.at("p"), kPointed);
  m.write(unit.statics.at("ts"), bytes_of(ts, 10));
  m.write(kPointedAtEnd, bytes_of(ts2, 10));
  m.write32(unit.statics.at("q"), kPointedAtEnd);
  m.reset_x87();
  rig::call_result r = rig::call(m, unit, "f", {});
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(hex(m.read(unit.statics.at("of"), 4)), hex(bytes_of(fs, 4)));
  EXPECT_EQ(hex(m.read(unit.statics.at("od"), 8)), hex(bytes_of(ds, 8)));
  EXPECT_EQ(hex(m.read(unit.statics.at("oe"), 10)), hex(bytes_of(es, 10)));
  EXPECT_EQ(hex(m.read(unit.statics.at("oe2"), 10)), hex(bytes_of(es2, 10)));
  EXPECT_EQ(hex(m.read(unit.statics.at("ot"), 10)), hex(bytes_of(ts, 10)));
  EXPECT_EQ(hex(m.read(unit.statics.at("ot2"), 10)), hex(bytes_of(ts2, 10)));
  EXPECT_EQ(m.x87().depth(), 0);
}

// Linkage 1's floating register arguments both ways, against hand-assembled
// peers computing ((x - y) * z + w) / u for x (double), y (float), z
// (extended, 16-byte slot) and w (double) in ST(0)-ST(3) with their home
// slots reserved below u (double), the fifth floating argument, on the
// stack. f computes a * b + (g(a + b, ...) - g(b, ...)), so the first
// result waits across the second call and x is rounded to double first;
// h takes the four as register parameters. The
// callee pops its arguments: each return leaves only its result.
constexpr const char* kRegisterArgsText = R"(
.stream 1
typerec num=1 type=16 w2=0
typerec num=2 type=11 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=2 linkage=1 frames=1
symbol num=3 type=14 sc=9 name="h"
linkage sym=3 typerec=2 linkage=1 frames=1
symbol num=10 size=8 type=11 sc=4 sflags=0x80000000 name="a"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="b"
symbol num=12 size=4 type=11 sc=4 sflags=0x80000000 name="y"
symbol num=13 size=16 type=11 sc=4 sflags=0x80000000 name="z"
symbol num=14 size=8 type=11 sc=4 sflags=0x80000000 name="w"
symbol num=15 size=8 type=11 sc=4 sflags=0x80000000 name="u"
symbol num=16 size=8 type=11 sc=4 sflags=0x80000000 name="r"
symbol num=17 size=16 type=11 sc=4 sflags=0x80000000 name="hz"
symbol num=20 size=8 type=11 sc=2 owner=3 sflags=0x80000000 name="px"
symbol num=21 size=4 type=11 sc=2 owner=3 sflags=0x80000000 name="py"
symbol num=22 size=16 type=11 sc=2 owner=3 sflags=0x80000000 name="pz"
symbol num=23 size=8 type=11 sc=2 owner=3 sflags=0x80000000 name="pw"
symbol num=24 size=8 type=11 sc=2 owner=3 sflags=0x80000000 name="pu"
.stream 3
entry sym=1
var sym=10
var sym=11
mul
var sym=10
var sym=11
add
var sym=12
var sym=13
var sym=14
var sym=15
call sym=2 count=5
var sym=11
var sym=12
var sym=13
var sym=14
var sym=15
call sym=2 count=5
sub
add
store sym=16
ret
funcstart sym=1
entry sym=3
param sym=20
param sym=21
param sym=22
param sym=23
param sym=24
var sym=22
store sym=17
var sym=20
var sym=21
sub
var sym=22
mul
var sym=23
add
var sym=24
div
setresult type=11 size=8
ret
funcstart sym=3
)";

TEST(FloatCalls, LinkageOneFloatingRegisterArgumentsBothWays) {
  constexpr uint32_t kPeer = rig::CODE_BASE + 0x20000;
  constexpr uint32_t kCaller = rig::CODE_BASE + 0x21000;
  // g: FSUB ST(0), ST(1); FSTP ST(1); FMULP ST(1); FADDP ST(1);
  // FDIV QWORD [ESP+40]; RET.
  const std::vector<uint8_t> g = {0xD8, 0xE1, 0xDD, 0xD9, 0xDE, 0xC9, 0xDE, 0xC1, 0xDC, 0x74, 0x24, 0x28, 0xC3};
  rig::compile_setup setup;
  setup.externals["g"] = kPeer;
  rig::compiled_unit unit = rig::compile(kRegisterArgsText, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  auto le32 = [](std::vector<uint8_t>& b, uint32_t x) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  auto load = [&](std::vector<uint8_t>& b, uint8_t op, uint8_t modrm, const char* name) {
    b.insert(b.end(), {op, modrm});
    le32(b, unit.statics.at(name));
  };
  // The caller of h: SUB ESP, 44; FLD QWORD [u]; FSTP QWORD [ESP+36];
  // FLD QWORD [w]; FLD TBYTE [z]; FLD DWORD [y]; FLD QWORD [a]; CALL h;
  // ADD ESP, 44; FSTP QWORD [r]; RET.
  std::vector<uint8_t> caller = {0x83, 0xEC, 0x2C};
  load(caller, 0xDD, 0x05, "u");
  caller.insert(caller.end(), {0xDD, 0x5C, 0x24, 0x24});
  load(caller, 0xDD, 0x05, "w");
  load(caller, 0xDB, 0x2D, "z");
  load(caller, 0xD9, 0x05, "y");
  load(caller, 0xDD, 0x05, "a");
  caller.push_back(0xE8);
  le32(caller, unit.function("h")->address - (kCaller + static_cast<uint32_t>(caller.size()) + 4));
  caller.insert(caller.end(), {0x83, 0xC4, 0x2C});
  load(caller, 0xDD, 0x1D, "r");
  caller.push_back(0xC3);
  struct row {
    double a, b;
    float y;
    ld z;
    double w, u;
  };
  const ld inf = std::numeric_limits<ld>::infinity();
  for (row c : {row{1.5, 0.25, 0.5f, 3.0L, -1.0, 4.0}, row{0.1, 0.2, 0.3f, 1.0L + 0x1p-63L, 1e-300, -7.0},
                row{1e300, 1e300, -0.0f, -1e4000L, 2.0, 3.0}, row{-0.0, 0.0, 1e-40f, 0.5L, -0.0, -0.0},
                row{2.0, 3.0, 1.0f, static_cast<ld>(inf), 5.0, 0.125}}) {
    for (bool to_peer : {true, false}) {
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeer, g);
      m.write(kCaller, caller);
      m.write(unit.statics.at("a"), bytes_of(c.a, 8));
      m.write(unit.statics.at("b"), bytes_of(c.b, 8));
      m.write(unit.statics.at("y"), bytes_of(c.y, 4));
      m.write(unit.statics.at("z"), bytes_of(c.z, 10));
      m.write(unit.statics.at("w"), bytes_of(c.w, 8));
      m.write(unit.statics.at("u"), bytes_of(c.u, 8));
      std::vector<int> depths;
      m.on_return([&depths](rig::emulator& e, uint32_t) { depths.push_back(e.x87().depth()); });
      m.reset_x87();
      rig::call_result r = to_peer ? rig::call(m, unit, "f", {}) : m.call(kCaller);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      ld x = to_peer ? at_width(static_cast<ld>(c.a) + c.b, 8) : static_cast<ld>(c.a);
      ld q = ((x - c.y) * c.z + c.w) / c.u;
      ld q2 = ((static_cast<ld>(c.b) - c.y) * c.z + c.w) / c.u;
      ld want = to_peer ? static_cast<ld>(c.a) * c.b + (q - q2) : q;
      EXPECT_EQ(hex(m.read(unit.statics.at("r"), 8)), hex(bytes_of(want, 8)))
          << (to_peer ? "f calling g" : "h called") << " a=" << c.a << " b=" << c.b << "\n" << unit.listing;
      if (!to_peer) {
        EXPECT_EQ(hex(m.read(unit.statics.at("hz"), 10)), hex(bytes_of(c.z, 10)));
      }
      const std::vector<int> at_returns = to_peer ? std::vector<int>{1, 1, 0} : std::vector<int>{1, 0};
      EXPECT_EQ(depths, at_returns)
          << (to_peer ? "g's and f's returns" : "h's and the caller's");
      EXPECT_EQ(m.x87().depth(), 0);
    }
  }
}

// Shared values (dup): a + b stored as an extended value and used again in
// a product, and an integer sum converted to single precision and stored
// as an integer too: the conversion's 24-bit truncation leaves the other
// use of the sum unchanged.
TEST(FloatShared, AValueUsedAgainAfterItsStoresKeepsItsValue) {
  ilprog::program p;
  for (const char* n : {"a", "b", "c", "r"}) p.add_static(n, 8, 11);
  p.add_static("e", 10, 11);
  p.add_static("j", 4, 5);
  p.add_static("jr", 4, 5);
  p.add_static("fr", 4, 11);
  auto v = [&](const char* n) { return "var " + p.s(n); };
  p << v("a") << v("b") << "add" << "dup" << "store " + p.s("e") << v("c") << "mul" << "store " + p.s("r");
  p << v("j") << v("j") << "add" << "dup" << "conv type=11 size=4" << "store " + p.s("fr") << "store " + p.s("jr");
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  ilprog::machine m(unit);
  std::vector<std::string> faults;
  watch_returns(m, faults);
  struct row {
    double a, b, c;
    uint32_t j;
  };
  for (row c : {row{1.0, 0x1p-60, 3.0, 0x3FFFFFFF}, row{1e308, 1e308, 0.5, 0x40000001},
                row{-0.0, 0.0, -1.0, 0xC0000001u}, row{0.1, 0.2, 10.0, 0x7FFF}}) {
    m.emu().reset_x87();
    m.emu().write(unit.statics.at("a"), bytes_of(c.a, 8));
    m.emu().write(unit.statics.at("b"), bytes_of(c.b, 8));
    m.emu().write(unit.statics.at("c"), bytes_of(c.c, 8));
    m.set("j", c.j, 4);
    rig::call_result r = m.call();
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    ASSERT_TRUE(faults.empty()) << faults.front();
    ld sum = static_cast<ld>(c.a) + static_cast<ld>(c.b);
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("e"), 10)), hex(bytes_of(sum, 10)));
    // The shared sum is a double: its second use reads it at that width.
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("r"), 8)), hex(bytes_of(at_width(sum, 8) * c.c, 8)));
    uint32_t twice = c.j + c.j;
    EXPECT_EQ(m.get("jr", 4), twice);
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("fr"), 4)), hex(bytes_of(truncated_to_single(twice, true), 4)));
  }
}

// Pairs of doubles returned in ST(0) and ST(1), both ways. f(a, b, n) of
// linkage 4 calls g(a, b), a hand-assembled peer that returns a - b in
// ST(0) and a * b in ST(1), and h, a peer that fills all eight registers
// and empties them again. A hand-assembled caller calls f and stores ST(0)
// and then ST(1). Every return leaves exactly its pair on the stack (or
// nothing), in that order.
const char* kPairHead = R"(
.stream 1
typerec num=1 type=23 w2=16
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=3 type=14 sc=10 name="h"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=6 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=7 size=8 type=11 sc=4 sflags=0x80000000 name="r0"
symbol num=8 size=8 type=11 sc=4 sflags=0x80000000 name="r1"
.stream 3
entry sym=1
param sym=4
param sym=5
param sym=6
)";

// What f leaves in ST(0) and ST(1), and in r0 and r1, for a, b and n.
struct pair_values {
  ld st0, st1, r0, r1;
};

struct pair_case {
  const char* name;
  const char* body;  // after the parameters, up to the return
  pair_values (*want)(ld a, ld b, bool n);
  std::vector<int> (*depths)(bool n);  // at each RET up to f's
};

const pair_case kPairCases[] = {
    {"f stores both halves of g's pair and returns a pair of its own",
     R"(var sym=4
var sym=5
call sym=2 count=2
store sym=7
store sym=8
var sym=4
var sym=5
div
var sym=4
var sym=5
add
setresult type=23 size=8
ret
)",
     [](ld a, ld b, bool) { return pair_values{a + b, a / b, a - b, a * b}; },
     [](bool) { return std::vector<int>{2, 2}; }},
    {"f returns g's pair as it comes",
     R"(var sym=4
var sym=5
call sym=2 count=2
setresult type=23 size=8
ret
)",
     [](ld a, ld b, bool) { return pair_values{a - b, a * b, 0, 0}; },
     [](bool) { return std::vector<int>{2, 2}; }},
    {"one value in both halves",
     R"(var sym=4
var sym=5
add
dup
setresult type=23 size=8
ret
)",
     [](ld a, ld b, bool) { return pair_values{a + b, a + b, 0, 0}; },
     [](bool) { return std::vector<int>{2}; }},
    {"one path jumps to the shared return; the other calls h in a list of its own before it",
     R"(var sym=6
jnz label=1
var sym=4
var sym=5
add
var sym=4
var sym=5
sub
setresult type=23 size=8
goto label=2
label label=1
var sym=4
var sym=5
call sym=2 count=2
setresult type=23 size=8
label label=3
call sym=3 count=0
label label=2
ret
)",
     [](ld a, ld b, bool n) { return n ? pair_values{a - b, a * b, 0, 0} : pair_values{a - b, a + b, 0, 0}; },
     [](bool n) { return n ? std::vector<int>{2, 0, 2} : std::vector<int>{2}; }},
    {"one path stores after its result and jumps; the other falls into the return",
     R"(var sym=6
jz label=1
var sym=4
var sym=5
mul
var sym=4
var sym=5
div
setresult type=23 size=8
var sym=4
store sym=7
goto label=2
label label=1
var sym=5
var sym=4
setresult type=23 size=8
label label=2
ret
)",
     [](ld a, ld b, bool n) { return n ? pair_values{a / b, a * b, a, 0} : pair_values{a, b, 0, 0}; },
     [](bool) { return std::vector<int>{2}; }},
    {"the pair is set before a conditional jump to a path that calls h before its own return",
     R"(var sym=4
var sym=5
add
var sym=4
var sym=5
sub
setresult type=23 size=8
var sym=6
jnz label=1
ret
label label=1
call sym=3 count=0
ret
)",
     [](ld a, ld b, bool) { return pair_values{a - b, a + b, 0, 0}; },
     [](bool n) { return n ? std::vector<int>{0, 2} : std::vector<int>{2}; }},
};

TEST(FloatCalls, PairResultsInST0AndST1BothWays) {
  constexpr uint32_t kG = rig::CODE_BASE + 0x20000;
  constexpr uint32_t kH = rig::CODE_BASE + 0x20100;
  constexpr uint32_t kCaller = rig::CODE_BASE + 0x21000;
  // g: FLD QWORD [ESP+4]; FMUL QWORD [ESP+12]; FLD QWORD [ESP+4];
  // FSUB QWORD [ESP+12]; RET.
  const std::vector<uint8_t> g = {0xDD, 0x44, 0x24, 0x04, 0xDC, 0x4C, 0x24, 0x0C, 0xDD,
                                  0x44, 0x24, 0x04, 0xDC, 0x64, 0x24, 0x0C, 0xC3};
  // h: eight FLD1 and eight FSTP ST(0); RET.
  std::vector<uint8_t> h;
  for (int i = 0; i < 8; ++i) h.insert(h.end(), {0xD9, 0xE8});
  for (int i = 0; i < 8; ++i) h.insert(h.end(), {0xDD, 0xD8});
  h.push_back(0xC3);
  for (const pair_case& pc : kPairCases) {
    SCOPED_TRACE(pc.name);
    rig::compile_setup setup;
    setup.externals["g"] = kG;
    setup.externals["h"] = kH;
    rig::compiled_unit unit = rig::compile(std::string(kPairHead) + pc.body + "funcstart sym=1\n", setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    auto le32 = [](std::vector<uint8_t>& b, uint32_t x) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    struct row {
      double a, b;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (row c : {row{1.5, 0.25}, row{0.1, 0.3}, row{-0.0, 0.0}, row{1e300, -1e-300}, row{inf, 2.0}}) {
      for (bool n : {false, true}) {
        for (bool by_peer : {false, true}) {
          rig::emulator m;
          rig::load(m, unit);
          m.write(kG, g);
          m.write(kH, h);
          uint32_t w[5] = {};
          std::memcpy(w, &c.a, 8);
          std::memcpy(w + 2, &c.b, 8);
          w[4] = n ? 1 : 0;
          // The caller: PUSH each argument word, last first; CALL f;
          // FSTP QWORD [r0]; FSTP QWORD [r1]; ADD ESP, 20; RET.
          std::vector<uint8_t> caller;
          for (int i = 4; i >= 0; --i) {
            caller.push_back(0x68);
            le32(caller, w[i]);
          }
          caller.push_back(0xE8);
          le32(caller, unit.function("f")->address - (kCaller + static_cast<uint32_t>(caller.size()) + 4));
          caller.insert(caller.end(), {0xDD, 0x1D});
          le32(caller, unit.statics.at("r0"));
          caller.insert(caller.end(), {0xDD, 0x1D});
          le32(caller, unit.statics.at("r1"));
          caller.insert(caller.end(), {0x83, 0xC4, 0x14, 0xC3});
          m.write(kCaller, caller);
          std::vector<int> depths;
          m.on_return([&depths](rig::emulator& e, uint32_t) { depths.push_back(e.x87().depth()); });
          m.reset_x87();
          rig::call_result r = by_peer ? m.call(kCaller) : rig::call(m, unit, "f", {w[0], w[1], w[2], w[3], w[4]});
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          pair_values want = pc.want(c.a, c.b, n);
          std::string trace = std::string(by_peer ? "called by the peer" : "called by the test") +
                              " a=" + std::to_string(c.a) + " b=" + std::to_string(c.b) + " n=" + std::to_string(n) +
                              "\n" + unit.listing;
          std::vector<int> at_returns = pc.depths(n);
          if (by_peer) {
            // The caller takes ST(0) into r0 and ST(1) into r1.
            EXPECT_EQ(hex(m.read(unit.statics.at("r0"), 8)), hex(bytes_of(want.st0, 8))) << trace;
            EXPECT_EQ(hex(m.read(unit.statics.at("r1"), 8)), hex(bytes_of(want.st1, 8))) << trace;
            at_returns.push_back(0);
          } else {
            rig::emulator::x87_state s = m.x87();
            ASSERT_EQ(s.depth(), 2) << trace;
            EXPECT_EQ(hex(bytes_of(s.value(0), 8)), hex(bytes_of(want.st0, 8))) << trace;
            EXPECT_EQ(hex(bytes_of(s.value(1), 8)), hex(bytes_of(want.st1, 8))) << trace;
            EXPECT_EQ(hex(m.read(unit.statics.at("r0"), 8)), hex(bytes_of(want.r0, 8))) << trace;
            EXPECT_EQ(hex(m.read(unit.statics.at("r1"), 8)), hex(bytes_of(want.r1, 8))) << trace;
            EXPECT_EQ(s.control, 0x037F);
          }
          EXPECT_EQ(depths, at_returns) << trace;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FloatArithmetic,
                         ::testing::Combine(::testing::Values(4, 8, 10), ::testing::Bool()));

}  // namespace

// Floating expression statements whose values nothing reads, twenty times
// in a loop: each value leaves the x87 stack, so the computation after the
// loop has the whole stack and the function returns with it empty.
TEST(FloatDiscard, DiscardedValuesLeaveTheStackInALoop) {
  ilprog::program p;
  p.add_static("a", 8, 11);
  p.add_static("half", 8, 11);
  p.add_static("one", 8, 11);
  p.add_static("e", 10, 11);
  p.add_static("i", 4, 5);
  p.add_static("r", 8, 11);
  p << "typerec num=5 type=11 w2=8";
  const std::string g = "call sym=90 count=1\n";
  p << "const value=20 type=5 size=4\nstore " + p.s("i") + "\nlabel label=1\n"
    // g(a) + 1.0; g(a) * 0.5; (long double)g(a) + e; g(a)
    << "var " + p.s("a") + "\n" + g + "var " + p.s("one") + "\nadd\nexprstmt\n"
    << "var " + p.s("a") + "\n" + g + "var " + p.s("half") + "\nmul\nexprstmt\n"
    << "var " + p.s("a") + "\n" + g + "conv type=11 size=10\nvar " + p.s("e") + "\nadd\nexprstmt\n"
    << "var " + p.s("a") + "\n" + g + "exprstmt\n"
    << "var " + p.s("i") + "\nconst value=1 type=5 size=4\nsub\nstore " + p.s("i") + "\n"
    << "var " + p.s("i") + "\njnz label=1\n"
    // r = ((a + one) * (a - half)) / ((e + a) * (one + half))
    << "var " + p.s("a") + "\nvar " + p.s("one") + "\nadd\nvar " + p.s("a") + "\nvar " + p.s("half") +
           "\nsub\nmul\nvar " + p.s("e") + "\nvar " + p.s("a") + "\nadd\nvar " + p.s("one") + "\nvar " +
           p.s("half") + "\nadd\nmul\ndiv\nstore " + p.s("r");
  std::string text = p.text();
  text.replace(text.find(".stream 3\n"), 10,
               "symbol num=90 type=14 sc=10 name=\"g\"\nlinkage sym=90 typerec=5 linkage=4 frames=1\n.stream 3\n");
  constexpr uint32_t kPeer = rig::CODE_BASE + 0x20000;
  const std::vector<uint8_t> peer = {0xDD, 0x44, 0x24, 0x04, 0xC3};  // FLD QWORD [ESP+4]; RET
  rig::compile_setup setup;
  setup.externals["g"] = kPeer;
  rig::compiled_unit unit = rig::compile(text, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  ilprog::machine m(unit);
  m.emu().write(kPeer, peer);
  std::vector<std::string> faults;
  m.emu().on_return([&faults](rig::emulator& e, uint32_t eip) {
    if (eip < rig::CODE_BASE + 0x20000 && e.x87().depth() != 0)
      faults.push_back("x87 depth " + std::to_string(e.x87().depth()) + " at f's RET");
  });
  const ld a = 3.25L, half = 0.5L, one = 1.0L, e = 1.0L + 0x1p-63L;
  m.emu().write(unit.statics.at("a"), bytes_of(a, 8));
  m.emu().write(unit.statics.at("half"), bytes_of(half, 8));
  m.emu().write(unit.statics.at("one"), bytes_of(one, 8));
  m.emu().write(unit.statics.at("e"), bytes_of(e, 10));
  m.emu().reset_x87();
  rig::call_result r = m.call();
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << unit.listing;
  EXPECT_EQ(m.get("i", 4), 0u);
  ld want = ((a + one) * (a - half)) / ((e + a) * (one + half));
  EXPECT_EQ(hex(m.emu().read(unit.statics.at("r"), 8)), hex(bytes_of(want, 8))) << unit.listing;
}

// An integer converted to a floating type and back: through a single the
// value keeps 24 significant bits, through a double every 4-byte value
// comes back; 1- and 2-byte values come back through any width.
TEST(FloatRoundTrip, IntegerThroughAFloatingTypeAndBack) {
  struct round_trip {
    int type, size, width;
    uint32_t in, out;
  };
  const round_trip cases[] = {
      {5, 4, 4, 16777217u, 16777216u},
      {5, 4, 4, 0x7FFFFFFFu, 0x7FFFFF80u},
      {5, 4, 4, static_cast<uint32_t>(-16777217), static_cast<uint32_t>(-16777218)},
      {5, 4, 4, 16777215u, 16777215u},
      {6, 4, 4, 0xFFFFFFFFu, 0xFFFFFF00u},
      {6, 4, 4, 16777217u, 16777216u},
      {5, 4, 8, 16777217u, 16777217u},
      {5, 4, 10, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {6, 4, 8, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {5, 2, 4, 0xFFFF8000u, 0xFFFF8000u},
      {6, 2, 4, 0xFFFFu, 0xFFFFu},
      {5, 1, 4, 0xFFFFFF81u, 0xFFFFFF81u},
  };
  for (const round_trip& c : cases) {
    ilprog::program p;
    p.add_static("x", c.size, c.type);
    p.add_static("r", c.size, c.type);
    std::string t = " type=" + std::to_string(c.type) + " size=" + std::to_string(c.size) + "\n";
    p << "var " + p.s("x") + "\nconv type=11 size=" + std::to_string(c.width) + "\nconv" + t + "store " + p.s("r");
    rig::compiled_unit unit = rig::compile(p.text());
    std::string what = "type " + std::to_string(c.type) + " size " + std::to_string(c.size) + " through width " +
                       std::to_string(c.width) + " of " + std::to_string(c.in);
    ASSERT_TRUE(unit.ok) << what << ": " << unit.error << "\n" << unit.listing;
    ilprog::machine m(unit);
    m.set("x", c.in, c.size);
    m.emu().reset_x87();
    ASSERT_TRUE(m.call().ok) << what << "\n" << unit.listing;
    EXPECT_EQ(m.get("r", c.size), c.out & ilprog::mask_of(c.size)) << what << "\n" << unit.listing;
  }
}

// A floating value live across a call of a leaf compiled earlier in the
// unit stays on the x87 stack below the leaf's own use of it; across a
// call that keeps nothing it is spilled.
TEST(FloatCalls, ValuesStayOnTheStackAcrossALeafThatLeavesThemRoom) {
  for (bool leaf : {true, false}) {
    SCOPED_TRACE(leaf ? "a leaf compiled first" : "an external callee");
    std::string text = std::string(R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
symbol num=3 type=14 sc=)") + (leaf ? "9" : "10") + R"( name="lf" sflags=0x2
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=4 size=8 type=11 sc=2 owner=3 sflags=0x80000000 name="x"
symbol num=5 size=8 type=11 sc=4 sflags=0x80000000 name="a"
symbol num=6 size=8 type=11 sc=4 sflags=0x80000000 name="b"
symbol num=7 size=8 type=11 sc=4 sflags=0x80000000 name="r"
.stream 3
)" + (leaf ? R"(entry sym=3
param sym=4
var sym=4
var sym=4
add
setresult type=11 size=8
ret
funcstart sym=3
)" : "") + R"(entry sym=1
var sym=5
call sym=3 count=1
var sym=6
call sym=3 count=1
mul
store sym=7
const value=0 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
)";
    rig::compile_setup setup;
    constexpr uint32_t kPeer = rig::CODE_BASE + 0x20000;
    // The external lf: FLD QWORD [ESP+4]; FADD ST(0), ST(0); RET.
    if (!leaf) setup.externals["lf"] = kPeer;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    ilprog::machine m(unit);
    if (!leaf) m.emu().write(kPeer, std::vector<uint8_t>{0xDD, 0x44, 0x24, 0x04, 0xD8, 0xC0, 0xC3});
    m.emu().write(unit.statics.at("a"), bytes_of(1.5L, 8));
    m.emu().write(unit.statics.at("b"), bytes_of(-0.375L, 8));
    m.emu().reset_x87();
    ASSERT_TRUE(m.call().ok) << unit.listing;
    EXPECT_EQ(m.emu().x87().depth(), 0) << unit.listing;
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("r"), 8)), hex(bytes_of(3.0L * -0.75L, 8))) << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_EQ(f.find("fstp xword ptr") == std::string::npos, leaf) << unit.listing;
  }
}

// h sets its result from the static d, then calls w, which writes d (its
// own value dropped), then returns: the caller gets d as it was when the
// result was set. The x87 value must not be dropped at the call to be read
// from d again after it.
TEST(FloatCalls, AResultReadFromAStaticKeepsItsValuePastACallThatWritesIt) {
  const std::string text = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="h"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="w"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=5 size=8 type=11 sc=4 sflags=0x80000000 name="d"
symbol num=6 size=8 type=11 sc=4 sflags=0x80000000 name="r"
.stream 3
entry sym=3
const value=2 type=5 size=4
conv type=11 size=8
store sym=5
const value=7 type=5 size=4
conv type=11 size=8
setresult type=11 size=8
ret
funcstart sym=3
entry sym=2
var sym=5
setresult type=11 size=8
call sym=3 count=0
exprstmt
ret
funcstart sym=2
entry sym=1
call sym=2 count=0
store sym=6
const value=0 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
)";
  for (int level : {0, 1, 2, 3}) {
    SCOPED_TRACE("-I" + std::to_string(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    ilprog::machine m(unit);
    m.emu().write(unit.statics.at("d"), bytes_of(-0.375L, 8));
    m.emu().reset_x87();
    ASSERT_TRUE(m.call().ok) << unit.listing;
    EXPECT_EQ(m.emu().x87().depth(), 0) << unit.listing;
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("r"), 8)), hex(bytes_of(-0.375L, 8))) << unit.listing;
    EXPECT_EQ(hex(m.emu().read(unit.statics.at("d"), 8)), hex(bytes_of(2.0L, 8))) << unit.listing;
  }
}

namespace wait_at_exit {

// The WAIT rule (slot 108) also covers the load the x87 allocation puts
// before the exit sequence: f's result, kept below a check whose handler
// cnt() is called, is spilled across that call and reloaded for the
// return; integer code (the frame's release) follows it.
TEST(FloatListings, AResultReloadedForTheReturnIsWaitedFor) {
  const std::string text = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
symbol num=1 type=14 sc=9 name="cnt"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=19 type=14 sc=10 sflags=0x40 name="__fsincos"
linkage sym=19 typerec=2 linkage=4 frames=1
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=23 size=4 type=5 sc=4 sflags=0x80000000 name="zero"
symbol num=24 size=8 type=11 sc=4 sflags=0x80000000 name="sc"
.stream 3
option type=108 value=1
entry sym=1
var sym=21
const value=1 type=5 size=4
add type=5 size=4
store sym=21
var sym=21
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
const value=1 type=5 size=4
conv type=11 size=8
addrconst sym=24
call sym=19 count=2
var sym=23
check value=1 type=6
setresult type=11 size=8
ret
funcstart sym=2
)";
  for (int level : {0, 2}) {
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string f = unit.function("f")->listing;
    // The last load of the function, and what follows it.
    size_t at = std::string::npos;
    for (const char* load : {"\nfld ", "\nfild "}) {
      size_t k = f.rfind(load);
      if (k != std::string::npos && (at == std::string::npos || k > at)) at = k;
    }
    ASSERT_NE(at, std::string::npos) << f;
    size_t next = f.find('\n', at + 1);
    ASSERT_NE(next, std::string::npos) << f;
    EXPECT_EQ(f.substr(next + 1, 5), "wait\n") << "level " << level << "\n" << f;
  }
}

}  // namespace wait_at_exit
