// A relation with a logical not as an operand: every relation, the not on
// the left and on the right, over every integer type (1, 2 and 4 bytes,
// signed and unsigned), the not's operand and the other operand parameters
// or constants, the relation's value stored and read by jz and jnz, at
// every -I level. The parameters are pushed as whole words whose bytes above
// the type's size are garbage, so an operand read wider than its type, or
// compared with the other signedness, gives a wrong result. Each unit is
// compiled by KQ and run in the rig for several argument pairs; the host
// model compares the not's value (0 or 1) with the other operand's value at
// the operands' type.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace logical_not_relations {

struct int_type {
  int type, size;
  bool is_signed() const { return type == 5; }
  std::string text() const { return " type=" + std::to_string(type) + " size=" + std::to_string(size); }
  std::string name() const { return (is_signed() ? "i" : "u") + std::to_string(8 * size); }
};

const int_type kTypes[] = {{5, 1}, {6, 1}, {5, 2}, {6, 2}, {5, 4}, {6, 4}};

// v at the type's size and signedness.
int64_t at(int64_t v, int_type t) {
  const int bits = 8 * t.size;
  const uint64_t mask = (1ull << bits) - 1;
  const uint64_t u = static_cast<uint64_t>(v) & mask;
  if (t.is_signed() && (u >> (bits - 1)) != 0) return static_cast<int64_t>(u) - static_cast<int64_t>(mask) - 1;
  return static_cast<int64_t>(u);
}

const char* const kRelations[] = {"eq", "ne", "lt", "le", "gt", "ge"};

bool relation(const std::string& op, int64_t a, int64_t b) {
  if (op == "eq") return a == b;
  if (op == "ne") return a != b;
  if (op == "lt") return a < b;
  if (op == "le") return a <= b;
  if (op == "gt") return a > b;
  return a >= b;
}

// Values of the other operand: both sides of 0 and 1 and the type's ends.
std::vector<int64_t> other_values(int_type t) {
  const int64_t top = t.is_signed() ? (1ll << (8 * t.size - 1)) - 1 : (1ll << (8 * t.size)) - 1;
  const int64_t bottom = t.is_signed() ? -top - 1 : 0;
  std::vector<int64_t> v = {0, 1, 2, top, bottom};
  if (t.is_signed()) v.push_back(-1);
  else v.push_back(top - 1);
  return v;
}

// Words pushed for the not's operand: zero and nonzero at the type's size,
// with garbage above it (for a 4-byte type the word is the value).
std::vector<uint32_t> not_operand_words(int_type t) {
  if (t.size == 1) return {0xc35b9400u, 0xc25e9101u, 0x00000080u};
  if (t.size == 2) return {0xc25e0000u, 0x00000100u, 0xffff8000u};
  return {0u, 0x00000100u, 0x80000000u};
}

// A word whose low `size` bytes hold v and whose other bytes are garbage.
uint32_t garbage_word(int64_t v, int_type t) {
  if (t.size == 4) return static_cast<uint32_t>(v);
  const uint32_t mask = (1u << (8 * t.size)) - 1;
  return (0xc7a5e300u & ~mask) | (static_cast<uint32_t>(v) & mask);
}

struct result {
  std::string name, what;
  std::string op;
  bool not_on_left;
  bool not_variable, other_variable;
  int64_t not_constant, other_constant;
  int reader;  // 0 stored, 1 read by jz, 2 read by jnz
};

// The unit for type t: f(p, q) with p the not's operand and q the other
// operand when they are variables.
std::string unit_text(int_type t, std::vector<result>& results) {
  std::string decls, body;
  const int p = 2, q = 3;
  decls += "symbol num=2 size=" + std::to_string(t.size) + " type=" + std::to_string(t.type) +
           " sc=2 owner=1 sflags=0x80000000 name=\"p\"\n";
  decls += "symbol num=3 size=" + std::to_string(t.size) + " type=" + std::to_string(t.type) +
           " sc=2 owner=1 sflags=0x80000000 name=\"q\"\n";
  body += "param sym=" + std::to_string(p) + "\nparam sym=" + std::to_string(q) + "\n";
  // Constant operands of the not: zero, and nonzero with a zero low byte
  // where the type has more than one byte.
  const int64_t not_constants[] = {0, t.size == 1 ? -128 : 0x100};
  int sym = 10, label = 1;
  for (const char* op : kRelations)
    for (bool not_on_left : {true, false})
      for (int nf = 0; nf < 3; ++nf)
        for (int of = 0; of <= static_cast<int>(other_values(t).size()); ++of)
          for (int reader = 0; reader < 3; ++reader) {
            result r;
            r.name = "r" + std::to_string(sym);
            r.op = op;
            r.not_on_left = not_on_left;
            r.not_variable = nf == 0;
            r.not_constant = nf == 0 ? 0 : at(not_constants[nf - 1], t);
            r.other_variable = of == 0;
            r.other_constant = of == 0 ? 0 : other_values(t)[static_cast<size_t>(of - 1)];
            r.reader = reader;
            decls += "symbol num=" + std::to_string(sym) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"" +
                     r.name + "\"\n";
            const std::string not_text =
                (r.not_variable ? "var sym=" + std::to_string(p)
                                : "const value=" + std::to_string(r.not_constant) + t.text()) +
                "\nlnot" + t.text() + "\n";
            const std::string other_text =
                (r.other_variable ? "var sym=" + std::to_string(q)
                                  : "const value=" + std::to_string(static_cast<int32_t>(r.other_constant)) +
                                        t.text()) +
                "\n";
            body += not_on_left ? not_text + other_text : other_text + not_text;
            body += std::string(op) + " type=5 size=4\n";
            const std::string store = "store sym=" + std::to_string(sym) + "\n";
            if (reader == 0) {
              body += store;
            } else {
              // Taken: 2; fallen through: 1.
              const int taken = label++, past = label++;
              body += std::string(reader == 1 ? "jz" : "jnz") + " label=" + std::to_string(taken) +
                      "\nconst value=1 type=5 size=4\n" + store + "goto label=" + std::to_string(past) +
                      "\nlabel label=" + std::to_string(taken) + "\nconst value=2 type=5 size=4\n" + store +
                      "label label=" + std::to_string(past) + "\n";
            }
            const std::string lnot_desc =
                "lnot." + t.name() + "(" + (r.not_variable ? "p" : std::to_string(r.not_constant)) + ")";
            const std::string other_desc = r.other_variable ? "q" : std::to_string(r.other_constant);
            r.what = std::string(op) + "(" + (not_on_left ? lnot_desc + ", " + other_desc : other_desc + ", " + lnot_desc) +
                     ")" + (reader == 0 ? " stored" : reader == 1 ? " by jz" : " by jnz");
            results.push_back(r);
            ++sym;
          }
  return ".stream 1\n"
         "symbol num=1 type=14 sc=9 name=\"f\"\n"
         "typerec num=1 type=5 w2=4\n"
         "linkage sym=1 typerec=1 linkage=4 frames=1\n" +
         decls + ".stream 3\nentry sym=1\n" + body + "ret\nfuncstart sym=1\n";
}

// The host's value of a case for the parameter words pw and qw.
int64_t expected(const result& r, int_type t, uint32_t pw, uint32_t qw) {
  const int64_t x = r.not_variable ? at(pw, t) : r.not_constant;
  const int64_t not_value = x == 0 ? 1 : 0;
  const int64_t other = r.other_variable ? at(qw, t) : r.other_constant;
  const bool v = r.not_on_left ? relation(r.op, not_value, other) : relation(r.op, other, not_value);
  if (r.reader == 0) return v ? 1 : 0;
  if (r.reader == 1) return v ? 1 : 2;
  return v ? 2 : 1;
}

TEST(LogicalNotRelations, ARelationWithALogicalNotOperandComparesAtTheOperandsType) {
  int runs = 0, checked = 0, failures = 0;
  for (int level = 0; level <= 3; ++level)
    for (int_type t : kTypes) {
      std::vector<result> results;
      const std::string text = unit_text(t, results);
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << text;
      for (uint32_t pw : not_operand_words(t))
        for (int64_t qv : other_values(t)) {
          const uint32_t qw = garbage_word(qv, t);
          rig::emulator m;
          rig::load(m, unit);
          for (const result& r : results) m.write32(unit.statics.at(r.name), 0xAAAAAAAAu);
          rig::call_result run = rig::call(m, unit, "f", {pw, qw});
          ASSERT_TRUE(run.ok) << run.error;
          ++runs;
          int wrong_here = 0;
          for (const result& r : results) {
            ++checked;
            const auto got = static_cast<int32_t>(m.read32(unit.statics.at(r.name)));
            const int64_t want = expected(r, t, pw, qw);
            if (got != want) {
              ++failures;
              if (++wrong_here <= 4)
                ADD_FAILURE() << r.what << " at -I" << level << " with p word 0x" << std::hex << pw << ", q word 0x"
                              << qw << std::dec << ": got " << got << ", want " << want;
            }
          }
        }
    }
  std::printf("%d runs, %d results checked, %d wrong\n", runs, checked, failures);
  EXPECT_EQ(failures, 0);
}

// A logical not used twice (dup): one copy an operand of a relation with an
// operand of another type, on the left and on the right, the other copy
// stored as the int it is; or both copies operands of relations, one of
// them the read of the temporary the saved copy went to. Every relation
// and type, at every -I level.
TEST(LogicalNotRelations, ASharedLogicalNotKeepsItsIntAndComparesAtTheOtherOperandsType) {
  int failures = 0;
  for (int level = 0; level <= 3; ++level)
    for (int_type t : kTypes) {
      std::string decls, body = "param sym=2\nparam sym=3\n";
      decls += "symbol num=2 size=" + std::to_string(t.size) + " type=" + std::to_string(t.type) +
               " sc=2 owner=1 sflags=0x80000000 name=\"p\"\n";
      decls += "symbol num=3 size=" + std::to_string(t.size) + " type=" + std::to_string(t.type) +
               " sc=2 owner=1 sflags=0x80000000 name=\"q\"\n";
      struct shared_case {
        std::string op, relation, copy;
        bool not_on_left;
        bool both;  // both copies in relations: `relation` not op q, `copy` q op not
      };
      std::vector<shared_case> cases;
      int sym = 10;
      for (const char* op : kRelations)
        for (int form = 0; form < 3; ++form) {
          const bool not_on_left = form == 0, both = form == 2;
          shared_case c{op, "r" + std::to_string(sym), "r" + std::to_string(sym + 1), not_on_left, both};
          for (int k = 0; k < 2; ++k)
            decls += "symbol num=" + std::to_string(sym + k) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"r" +
                     std::to_string(sym + k) + "\"\n";
          const std::string lnot = "lnot" + t.text() + "\ndup\n";
          if (both)
            body += "var sym=3\nvar sym=2\n" + lnot + "var sym=3\n" + op + " type=5 size=4\nstore sym=" +
                    std::to_string(sym) + "\n" + op + " type=5 size=4\nstore sym=" + std::to_string(sym + 1) + "\n";
          else if (not_on_left)
            body += "var sym=2\n" + lnot + "var sym=3\n" + op + " type=5 size=4\nstore sym=" + std::to_string(sym) +
                    "\nstore sym=" + std::to_string(sym + 1) + "\n";
          else
            body += "var sym=3\nvar sym=2\n" + lnot + "swap\nstore sym=" + std::to_string(sym + 1) + "\n" + op +
                    " type=5 size=4\nstore sym=" + std::to_string(sym) + "\n";
          cases.push_back(c);
          sym += 2;
        }
      const std::string text = ".stream 1\nsymbol num=1 type=14 sc=9 name=\"f\"\ntyperec num=1 type=5 w2=4\n"
                               "linkage sym=1 typerec=1 linkage=4 frames=1\n" +
                               decls + ".stream 3\nentry sym=1\n" + body + "ret\nfuncstart sym=1\n";
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << text;
      for (uint32_t pw : not_operand_words(t))
        for (int64_t qv : other_values(t)) {
          const uint32_t qw = garbage_word(qv, t);
          rig::emulator m;
          rig::load(m, unit);
          rig::call_result run = rig::call(m, unit, "f", {pw, qw});
          ASSERT_TRUE(run.ok) << run.error;
          const int64_t not_value = at(pw, t) == 0 ? 1 : 0;
          for (const shared_case& c : cases) {
            const int64_t want =
                c.not_on_left || c.both ? relation(c.op, not_value, qv) : relation(c.op, qv, not_value);
            const int64_t want_copy = c.both ? relation(c.op, qv, not_value) : not_value;
            const auto got = static_cast<int32_t>(m.read32(unit.statics.at(c.relation)));
            const auto copy = static_cast<int32_t>(m.read32(unit.statics.at(c.copy)));
            if (got != want || copy != want_copy) {
              ++failures;
              ADD_FAILURE() << c.op
                            << (c.both          ? "(lnot." + t.name() + "(p), q) and " + c.op + "(q, the copy)"
                                : c.not_on_left ? "(lnot." + t.name() + "(p), q)"
                                                : "(q, lnot." + t.name() + "(p))")
                            << " with the not used twice at -I" << level << ", p word 0x" << std::hex << pw
                            << ", q word 0x" << qw << std::dec << ": got " << got << " and " << copy << ", want "
                            << want << " and " << want_copy;
            }
          }
        }
    }
  EXPECT_EQ(failures, 0);
}

}  // namespace logical_not_relations
