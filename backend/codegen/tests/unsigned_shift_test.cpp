// The arithmetic right shift of an unsigned node brings in zeros: folded on
// two constants it is the logical shift, and the code made for a variable
// value, a variable count or both must give the same value. Every unsigned
// type and size, values with the top bit set and clear, constant counts and
// counts read from variables or computed by expressions (a narrow count
// whose conversion is skipped, a count that is itself such a shift, a
// mask), with option slot 113 off (a count above 31 clears the value) and
// on (the count is taken modulo 32). Compiled by KQ and run in the rig; the
// host model is the folding rule's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "il_program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

// The folded value of x >> c on an unsigned node of `size` bytes.
uint32_t logical_shift(uint32_t x, int32_t c, int size, bool masked) {
  x &= ilprog::mask_of(size);
  const auto uc = static_cast<uint32_t>(c);
  if (masked) return x >> (uc & 31);
  return uc > 31 ? 0 : x >> uc;
}

struct node_type {
  int type, size;
  std::vector<uint32_t> values;  // top bit set, all ones, top bit clear
};

const node_type kNodeTypes[] = {
    {6, 1, {0x85, 0xFF, 0x5A}},
    {6, 2, {0x8765, 0xFFFF, 0x5A5A}},
    {6, 4, {0x87654321, 0xFFFFFFFF, 0x12345678}},
    {4, 4, {0x87654321, 0xFFFFFFFF, 0x12345678}},
    {2, 4, {0x87654321, 0xFFFFFFFF, 0x12345678}},
};

const int32_t kCounts[] = {0, 1, 7, 15, 31, 32, 40};

// A count the code computes: the IL that leaves it (CNT stands for the
// static it reads), the static's type, size and value for count c, and
// whether the form can give c at all.
struct count_form {
  const char* name;
  std::string il;
  int type, size;
  std::function<uint32_t(int32_t c)> input;
  std::function<bool(int32_t c)> gives = [](int32_t) { return true; };
};

const std::vector<count_form>& count_forms() {
  static const std::vector<count_form> forms = {
      {"int", "var CNT\n", 5, 4, [](int32_t c) { return static_cast<uint32_t>(c); }},
      // The conversion of a byte count is left out of the shift.
      {"unsigned byte", "var CNT\nconv type=5 size=4\n", 6, 1, [](int32_t c) { return static_cast<uint32_t>(c); }},
      {"mask 63", "var CNT\nconst value=63 type=5 size=4\nand type=5 size=4\n", 5, 4,
       [](int32_t c) { return static_cast<uint32_t>(c) | 0xFFFFFFC0u; }},
      // The count is an unsigned arithmetic shift: by 26 it reaches 63, so
      // the range check stays; by 27 it stays below 32.
      {"unsigned shift by 26", "var CNT\nconst value=26 type=5 size=4\nsar type=6 size=4\n", 6, 4,
       [](int32_t c) { return (static_cast<uint32_t>(c) << 26) | 0x2ABCDEFu; }},
      {"unsigned shift by 27", "var CNT\nconst value=27 type=5 size=4\nsar type=6 size=4\n", 6, 4,
       [](int32_t c) { return (static_cast<uint32_t>(c) << 27) | 0x5ABCDEFu; }, [](int32_t c) { return c <= 31; }},
      // A narrow unsigned value shifted by 26 is shifted out whole.
      {"unsigned byte shift by 26", "var CNT\nconst value=26 type=5 size=4\nsar type=6 size=1\nconv type=5 size=4\n",
       6, 1, [](int32_t) { return 0xC5u; }, [](int32_t c) { return c == 0; }},
      {"unsigned word shift by 26", "var CNT\nconst value=26 type=5 size=4\nsar type=6 size=2\nconv type=5 size=4\n",
       6, 2, [](int32_t) { return 0xC0DEu; }, [](int32_t c) { return c == 0; }},
  };
  return forms;
}

struct result {
  std::string name, what;
  uint32_t value;  // input of the row
  int32_t count;
};

TEST(UnsignedArithmeticShift, VariableOperandsShiftLogicallyAsFoldingDoes) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "slot 113 on" : "slot 113 off");
    for (const node_type& t : kNodeTypes) {
      const std::string typed = " type=" + n(t.type) + " size=" + n(t.size);
      SCOPED_TRACE("sar" + typed);
      ilprog::program p;
      if (masked) p << "option type=113 value=1";
      struct input {
        std::string name;
        uint32_t v;
        int size;
      };
      std::vector<input> inputs;
      std::set<std::string> declared;
      auto count_static = [&](const count_form& f, size_t fi, int32_t c) {
        const std::string name = "c" + n(static_cast<int64_t>(fi)) + "_" + n(c);
        if (declared.insert(name).second) {
          p.add_static(name, f.size, f.type);
          inputs.push_back({name, f.input(c), f.size});
        }
        std::string il = f.il;
        il.replace(il.find("CNT"), 3, p.s(name));
        return il;
      };
      std::vector<result> results;
      // Each row: the folded shift, then the same with a variable value,
      // with a variable count and with both.
      for (size_t vi = 0; vi < t.values.size(); ++vi) {
        const uint32_t v = t.values[vi];
        const std::string x = "x" + n(static_cast<int64_t>(vi));
        p.add_static(x, t.size, t.type);
        inputs.push_back({x, v, t.size});
        const std::string value_const = "const value=" + n(v) + typed + "\n";
        const std::string value_var = "var " + p.s(x) + "\n";
        for (int32_t c : kCounts) {
          const std::string count_const = "const value=" + n(c) + " type=5 size=4\n";
          auto row = [&](const std::string& what, const std::string& value, const std::string& count) {
            const std::string r = "r" + n(static_cast<int64_t>(results.size()));
            p.add_static(r, t.size, t.type);
            p << value + count + "sar" + typed + "\nstore " + p.s(r);
            results.push_back({r, what, v, c});
          };
          row("folded", value_const, count_const);
          row("variable value, constant count", value_var, count_const);
          for (size_t fi = 0; fi < count_forms().size(); ++fi) {
            const count_form& f = count_forms()[fi];
            if (!f.gives(c)) continue;
            row(std::string("constant value, count ") + f.name, value_const, count_static(f, fi, c));
            row(std::string("variable value, count ") + f.name, value_var, count_static(f, fi, c));
          }
        }
      }
      rig::compiled_unit unit = rig::compile(p.text());
      ASSERT_TRUE(unit.ok) << unit.error;
      const std::string& listing = unit.function("f")->listing;
      ilprog::machine m(unit);
      for (const input& in : inputs) m.set(in.name, in.v, in.size);
      for (const result& r : results) m.set(r.name, 0xAAAAAAAAu, t.size);
      rig::call_result run = m.call();
      ASSERT_TRUE(run.ok) << run.error << "\n" << listing;
      // Every row is compared with the folded one before it; the listing
      // goes with the first difference.
      uint32_t folded = 0;
      bool shown = false;
      for (const result& r : results) {
        const uint32_t got = m.get(r.name, t.size);
        const uint32_t want = r.what == "folded" ? logical_shift(r.value, r.count, t.size, masked) : folded;
        if (r.what == "folded") folded = got;
        EXPECT_EQ(got, want) << std::hex << "0x" << r.value << std::dec << " >> " << r.count << ", " << r.what
                             << (got != want && !shown ? "\n" + listing : "");
        shown = shown || got != want;
      }
    }
  }
}

}  // namespace
