// The value of an assignment to a bit-field, x = (s.f = v): the conversion
// to the field's type is duplicated (dup) before the store, so the saved
// copy is made before the store gives the conversion its value. Every
// consumer must see v converted to the field: cut to its width and extended
// by its signedness. Each program is compiled by KQ, run in the rig and
// compared with the IL interpreter, whose result is itself checked against
// the field value worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace field_assign_value_test {

struct field_case {
  int moff, position, width;
  bool is_signed;
};

const field_case kFields[] = {
    {0, 0, 1, true},   {0, 0, 1, false}, {1, 3, 7, true},   {0, 5, 7, false}, {0, 0, 8, true},
    {1, 4, 8, false},  {0, 0, 17, true}, {2, 6, 17, false}, {1, 1, 31, true}, {0, 0, 31, false},
    {0, 0, 32, true},  {0, 7, 25, true},  // five bytes
};

// The value stored: v (a parameter), a signed char, an unsigned short, or
// a constant; `extend` gives the value as an int from the argument.
struct value_case {
  const char* name;
  std::string text;
  int64_t (*extend)(uint32_t v);
};

// How the field's address is formed, after the value.
struct address_case {
  const char* name;
  const char* text;
};
const address_case kAddresses[] = {
    {"the static's address", "addrconst sym=20\n"},
    {"an address a call returns", "call sym=1 count=0\n"},
};

// What reads the saved value; the function returns x unless the consumer
// sets the result itself.
struct consumer_case {
  const char* name;
  const char* text;
  int32_t (*result)(int32_t field_value);
};
const consumer_case kConsumers[] = {
    {"assigned to an int", "store sym=21\n", [](int32_t f) { return f; }},
    {"narrowed to a short and widened back", "conv type=5 size=2\nconv type=5 size=4\nstore sym=21\n",
     [](int32_t f) { return static_cast<int32_t>(static_cast<int16_t>(f)); }},
    {"plus 1000", "const value=1000 type=5 size=4\nadd type=5 size=4\nstore sym=21\n",
     [](int32_t f) { return static_cast<int32_t>(static_cast<uint32_t>(f) + 1000u); }},
    {"returned", "setresult type=5 size=4\nret\n", [](int32_t f) { return f; }},
};

const char* kHead = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=5 type=4 w2=4
symbol num=1 type=14 sc=9 name="bp"
linkage sym=1 typerec=5 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=1 linkage=4 frames=1 callinfo=1
symbol num=3 size=4 type=5 sc=2 owner=2 sflags=0x80000000
symbol num=10 size=8 type=13
symbol num=20 size=8 type=13 sc=4 sflags=0x80000000 name="bf"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="x"
symbol num=22 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=23 size=1 type=5 sc=4 sflags=0x80000000 name="c"
symbol num=24 size=2 type=6 sc=4 sflags=0x80000000 name="us"
)";

std::string unit_text(const field_case& f, const std::string& value, const address_case& a, const consumer_case& c) {
  std::string t = kHead;
  t += "member num=11 size=" + std::to_string((f.width << 16) | f.position) + " agg=10 moff=" + std::to_string(f.moff) +
       " type=" + (f.is_signed ? "7" : "8") + "\n";
  t += ".stream 3\nentry sym=1\nvar sym=22\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=22\n"
       "addrconst sym=20\nsetresult type=4 size=4\nret\nfuncstart sym=1\n";
  t += "entry sym=2\nparam sym=3\n" + value + "conv type=" + (f.is_signed ? "7" : "8") + " size=4\ndup\n" + a.text +
       "swap\nstoreind sym=11\n" + c.text;
  if (std::string(c.text).find("setresult") == std::string::npos) t += "var sym=21\nsetresult type=5 size=4\nret\n";
  t += "funcstart sym=2\n";
  return t;
}

int32_t field_of(int64_t v, const field_case& f) {
  uint64_t bits = static_cast<uint64_t>(v) & ((uint64_t{1} << f.width) - 1);
  if (f.is_signed && f.width < 64 && ((bits >> (f.width - 1)) & 1) != 0) bits |= ~((uint64_t{1} << f.width) - 1);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

TEST(FieldAssignValue, TheSavedValueOfAFieldStoreIsTheFieldValue) {
  const std::vector<uint32_t> kArgs = {0x12345678u, 0xFFFFFFFFu, 0x40u, 0x80u, 0x0001FF5Au, 0xAAAAAAABu};
  const std::vector<value_case> kValues = {
      {"an int parameter", "var sym=3\n", [](uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); }},
      {"a signed char", "var sym=23\n", [](uint32_t v) { return static_cast<int64_t>(static_cast<int8_t>(v)); }},
      {"an unsigned short", "var sym=24\n", [](uint32_t v) { return static_cast<int64_t>(static_cast<uint16_t>(v)); }},
      {"the constant 0x1FF5A", "const value=130906 type=5 size=4\n", [](uint32_t) { return int64_t{0x1FF5A}; }},
      {"the constant -3", "const value=-3 type=5 size=4\n", [](uint32_t) { return int64_t{-3}; }},
      // 0 or 1, which a signed field of one bit holds as 0 or -1.
      {"a relation", "var sym=3\nconst value=64 type=5 size=4\nge type=5 size=4\n",
       [](uint32_t v) { return int64_t{static_cast<int32_t>(v) >= 64 ? 1 : 0}; }},
  };
  oracle::program p;
  auto add_static = [&p](const std::string& name, int size) {
    oracle::static_var v;
    v.name = name;
    v.size = size;
    v.init.assign(static_cast<size_t>(size), 0);
    p.statics.push_back(v);
  };
  add_static("bf", 8);
  add_static("x", 4);
  add_static("calls", 4);
  add_static("c", 1);
  add_static("us", 2);
  // The statics differ by run: bf a bit pattern, c and us the argument's low bytes.
  auto set_statics = [&p](uint32_t arg) {
    p.statics[0].init = {0xF5, 0x9C, 0x3E, static_cast<uint8_t>(arg), 0x81, 0xD2, 0x6B, 0xFF};
    p.statics[1].init = {0x11, 0x22, 0x33, 0x44};
    p.statics[3].init = {static_cast<uint8_t>(arg)};
    p.statics[4].init = {static_cast<uint8_t>(arg), static_cast<uint8_t>(arg >> 8)};
  };
  for (size_t fi = 0; fi < std::size(kFields); ++fi)
    for (const value_case& v : kValues)
      for (size_t ci = 0; ci < std::size(kConsumers); ++ci) {
        const field_case& f = kFields[fi];
        const consumer_case& c = kConsumers[ci];
        const address_case& a = kAddresses[(fi + ci) % std::size(kAddresses)];
        const std::string text = unit_text(f, v.text, a, c);
        const std::string unit_name = std::string(v.name) + " into a " + (f.is_signed ? "signed" : "unsigned") +
                                      " field at byte " + std::to_string(f.moff) + " bit " + std::to_string(f.position) +
                                      " width " + std::to_string(f.width) + " through " + a.name + ", " + c.name;
        oracle::interpreter interp(text, p);  // reads p's statics at each run
        std::vector<uint32_t> want_eax;
        std::vector<std::map<std::string, std::vector<uint8_t>>> want_statics;
        for (uint32_t arg : kArgs) {
          set_statics(arg);
          oracle::entry_result want = interp.run("f", {arg});
          ASSERT_FALSE(want.fault) << unit_name << ": " << want.error;
          ASSERT_EQ(static_cast<int32_t>(want.ivalue), c.result(field_of(v.extend(arg), f)))
              << unit_name << ", argument " << arg;
          want_eax.push_back(want.ivalue);
          want_statics.push_back(want.statics);
        }
        for (int level : {0, 2}) {
          const std::string where = unit_name + ", level " + std::to_string(level);
          rig::compile_setup setup;
          setup.level = level;
          rig::compiled_unit unit = rig::compile(text, setup);
          ASSERT_TRUE(unit.ok) << where << ": " << unit.error;
          rig::emulator m;
          rig::load(m, unit);
          for (size_t k = 0; k < kArgs.size(); ++k) {
            set_statics(kArgs[k]);
            for (const oracle::static_var& s : p.statics) m.write(unit.statics.at(s.name), s.init);
            rig::call_result r = rig::call(m, unit, "f", {kArgs[k]});
            ASSERT_TRUE(r.ok) << where << ": " << r.error << "\n" << unit.listing;
            EXPECT_EQ(r.regs.eax, want_eax[k]) << where << ", argument " << kArgs[k] << "\n"
                                               << unit.function("f")->listing;
            for (const oracle::static_var& s : p.statics)
              EXPECT_EQ(m.read(unit.statics.at(s.name), static_cast<uint32_t>(s.size)), want_statics[k].at(s.name))
                  << s.name << ", " << where << ", argument " << kArgs[k] << "\n"
                  << unit.function("f")->listing;
          }
        }
      }
}

}  // namespace field_assign_value_test
