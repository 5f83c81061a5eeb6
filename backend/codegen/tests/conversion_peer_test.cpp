// Every conversion between the scalar types, of values that round, lose
// bits or leave a range, compiled by KQ and run in the rig beside the host's
// C conversions and, where GNU's 32-bit C compiler is at hand, the same
// conversions compiled by gcc -m32. Two kinds of value differ from C by
// design: a 4-byte integer made single precision keeps its 24 leading
// significant bits (cut toward zero, toward minus infinity for a negative
// signed value) where C rounds to nearest, and a floating value converted
// to an integer is truncated to 64 bits of which the target keeps the low
// bytes, where C leaves a value outside the target's range undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gcc_m32.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/oracle.h"
#include "tests/oracle/program.h"

namespace conversion_peer {

using namespace gcc_peer;

enum : int { I8, U8, I16, U16, I32, U32, F32, F64, NTYPES };
const char* const kC[NTYPES] = {"signed char", "unsigned char", "short", "unsigned short",
                                "int", "unsigned", "float", "double"};
const char* const kNames[NTYPES] = {"i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64"};

oracle::vtype vt(int t) {
  switch (t) {
    case I8: return oracle::t_int(1);
    case U8: return oracle::t_int(1, true);
    case I16: return oracle::t_int(2);
    case U16: return oracle::t_int(2, true);
    case I32: return oracle::t_int(4);
    case U32: return oracle::t_int(4, true);
    case F32: return oracle::t_float(4);
    default: return oracle::t_float(8);
  }
}
int size_of(int t) { return t == I8 || t == U8 ? 1 : t == I16 || t == U16 ? 2 : t == F64 ? 8 : 4; }
bool is_float(int t) { return t == F32 || t == F64; }

// A source value: as a double (exact for every type here) and its words.
std::vector<double> values_of(int t) {
  switch (t) {
    case I8: return {-128, 127, -1, 0};
    case U8: return {255, 128, 1};
    case I16: return {-32768, 32767, -129};
    case U16: return {65535, 32768, 256};
    case I32:
      return {0x00FFFFFF, 0x01000001, 0x7FFFFFFF, 0x7FFFFFC0, -0x01000001, -0x00FFFFFF, -2147483647.0, -2147483648.0,
              -16777217, 0x12345678, 0x01000003};
    case U32: return {4294967295.0, 2147483649.0, 0x01000001, 4294967168.0, 4261412865.0, 0x01000003};
    case F32:
      return {0.5, 2.5, -2.5, -0.5, 1.5, 16777215.0, 2147483520.0, -2147483648.0, 4294967040.0, 255.75, -129.5,
              65535.5, 1e10, 3.4028234663852886e38, 1.401298464324817e-45};
    default:
      return {0.5, 2.5, -2.5, -0.5, 0.49999999999999994, 2147483647.5, -2147483648.5, -2147483649.0, 4294967295.5,
              4294967296.0, 16777217.0, 16777219.0, 3.4028235677973366e38, 3.4028235e38, 1e-46, 7.1e-46, 0.1, 1.0 / 3,
              -65536.5, 1e19};
  }
}

std::vector<uint32_t> words_of(int t, double v) {
  if (t == F32) {
    float f = static_cast<float>(v);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return {w};
  }
  if (t == F64) {
    uint32_t w[2];
    std::memcpy(w, &v, 8);
    return {w[0], w[1]};
  }
  return {static_cast<uint32_t>(static_cast<int64_t>(v))};
}

// The bytes of the integer u in a target of `size` bytes.
std::vector<uint8_t> int_bytes(uint64_t u, int size) {
  std::vector<uint8_t> b(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
  return b;
}

// What the conversion gives: `defined_in_c` is cleared where C leaves the
// result undefined, `cut` set where the cut to 24 bits makes a single.
std::vector<uint8_t> expected(int from, int to, double v, bool& defined_in_c, bool& cut) {
  defined_in_c = true;
  cut = false;
  if (from == F32) v = static_cast<double>(static_cast<float>(v));
  if (to == F32 || to == F64) {
    double d = v;
    if (to == F32 && (from == I32 || from == U32)) {
      uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(v));
      int k = 0;
      uint8_t top = static_cast<uint8_t>(u >> 24);
      if (from == I32 && (top & 0x80)) {
        uint8_t m = static_cast<uint8_t>(~top);
        while (k < 8 && (m >> k) != 0) ++k;
        d = static_cast<double>((static_cast<int64_t>(static_cast<int32_t>(u)) >> k) * (int64_t{1} << k));
      } else {
        while (k < 8 && (top >> k) != 0) ++k;
        d = static_cast<double>(static_cast<uint64_t>(u >> k) << k);
      }
      cut = static_cast<float>(d) != static_cast<float>(v);
    }
    std::vector<uint8_t> b(static_cast<size_t>(size_of(to)));
    if (to == F32) {
      float f = static_cast<float>(d);
      std::memcpy(b.data(), &f, 4);
    } else {
      std::memcpy(b.data(), &d, 8);
    }
    return b;
  }
  if (is_float(from)) {
    double t = std::trunc(v);
    double lo = to == I8 ? -128 : to == I16 ? -32768 : to == I32 ? -2147483648.0 : 0;
    double hi = to == I8 ? 127 : to == U8 ? 255 : to == I16 ? 32767 : to == U16 ? 65535 : to == I32 ? 2147483647.0
                                                                                                      : 4294967295.0;
    defined_in_c = t >= lo && t <= hi;
    return int_bytes(static_cast<uint64_t>(static_cast<int64_t>(t)), size_of(to));
  }
  return int_bytes(static_cast<uint64_t>(static_cast<int64_t>(v)), size_of(to));
}

TEST(ConversionPeer, EveryConversionOfRoundingAndRangeValuesAgreesWithCOrTheDesignedRule) {
  oracle::program p;
  std::string c_text;
  int sym = 1000;
  for (int from = 0; from < NTYPES; ++from)
    for (int to = 0; to < NTYPES; ++to) {
      std::string k = std::string(kNames[from]) + "_" + kNames[to];
      oracle::static_var o;
      o.sym = ++sym;
      o.name = "o_" + k;
      o.type = vt(to).type;
      o.size = vt(to).size;
      o.init.assign(static_cast<size_t>(o.size), 0);
      p.statics.push_back(o);
      oracle::function& f = p.functions.emplace_back();
      f.sym = static_cast<int>(p.functions.size());
      f.name = "f_" + k;
      f.linkage = 4;
      f.result = oracle::t_void();
      f.params.push_back(vt(from));
      f.param_syms.push_back(++sym);
      f.entry = true;
      f.fixed = "var sym=" + std::to_string(f.param_syms[0]) + "\nconv type=" + std::to_string(vt(to).type) +
                " size=" + std::to_string(vt(to).size) + "\nstore sym=" + std::to_string(o.sym) + "\n";
      c_text += std::string(kC[to]) + " o_" + k + ";\nvoid f_" + k + "(" + kC[from] + " x) { o_" + k + " = (" + kC[to] +
                ")x; }\n";
    }
  rig::compiled_unit unit = rig::compile(p.emit(nullptr));
  ASSERT_TRUE(unit.ok) << unit.error;
  gcc_image g = gcc_m32(c_text);
  if (!g.ok) std::printf("gcc -m32 is not at hand: the conversions are compared with the host's alone\n");
  rig::emulator m;
  rig::load(m, unit);
  if (g.ok) load_gcc(m, g);
  int cut_cases = 0, undefined_cases = 0, gcc_differs = 0;
  for (int from = 0; from < NTYPES; ++from)
    for (int to = 0; to < NTYPES; ++to) {
      std::string k = std::string(kNames[from]) + "_" + kNames[to];
      for (double v : values_of(from)) {
        bool defined = true, cut = false;
        std::vector<uint8_t> want = expected(from, to, v, defined, cut);
        if (is_float(from) && !is_float(to) && std::fabs(std::trunc(v)) >= 9.2233720368547758e18) continue;
        SCOPED_TRACE(k + " of " + std::to_string(v));
        std::vector<uint32_t> args = words_of(from, v);
        m.reset_x87();
        rig::call_result r = rig::call(m, unit, "f_" + k, args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(m.read(unit.statics.at("o_" + k), want.size()), want);
        cut_cases += cut;
        undefined_cases += !defined;
        if (!g.ok || !defined) continue;
        m.reset_x87();
        rig::call_result c = m.call(g.functions.at("f_" + k), args);
        ASSERT_TRUE(c.ok) << c.error;
        std::vector<uint8_t> got = m.read(g.data_symbols.at("o_" + k), want.size());
        if (cut) {
          // gcc rounds to nearest: the designed cut is what differs.
          EXPECT_NE(got, want) << "gcc cut the value too";
          ++gcc_differs;
        } else {
          EXPECT_EQ(got, want) << "gcc";
        }
      }
    }
  // The value sets reach both designed differences.
  EXPECT_GE(cut_cases, 8);
  EXPECT_GT(undefined_cases, 10);
  if (g.ok) {
    EXPECT_EQ(gcc_differs, cut_cases);
  }
}

// The random-program runner counts an error KQ reports for a program as a
// difference, even when the code KQ still made runs as the interpreter
// does: here a value left over before a store, which KQ reports (severity
// 12) and drops.
TEST(OracleRunner, AnErrorKQReportsForAProgramIsADifference) {
  oracle::program p;
  oracle::static_var r;
  r.sym = 1001;
  r.name = "r0";
  r.init.assign(4, 0);
  p.statics.push_back(r);
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a value left over" : "well formed");
    p.functions.clear();
    oracle::function& f = p.functions.emplace_back();
    f.sym = 1;
    f.name = "e0";
    f.result = oracle::t_void();
    f.params.push_back(oracle::t_int());
    f.param_syms.push_back(1002);
    f.entry = true;
    f.fixed = std::string(leftover ? "const value=9 type=5 size=4\n" : "") +
              "var sym=1002\nconst value=7 type=5 size=4\nadd type=5 size=4\nstore sym=1001\n";
    p.arg_sets = {{5}};
    oracle::checker c;
    std::vector<oracle::failure> found;
    oracle::config level2;
    level2.level = 2;
    c.check_all(p, {level2}, found);
    if (!leftover) {
      EXPECT_TRUE(found.empty()) << found.front().what;
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_NE(found[0].what.find("severity 12"), std::string::npos) << found[0].what;
    }
  }
}

}  // namespace conversion_peer
