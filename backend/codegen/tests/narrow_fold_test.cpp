// 1- and 2-byte operations on constants, and the same operations on
// variables, read as a stored value, through a relation, by a jump on the
// value and by a jump on a relation: every operator at each narrow size and
// signedness, over operand values at the edges of the type. The folded
// value must be the one the operation has at its own size (the difference of
// two shorts that leaves 16 bits wraps), as the host computes it, whoever
// reads it. Each unit is compiled by KQ and run in the rig.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

struct narrow_type {
  int size;
  bool is_signed;
  std::vector<int32_t> values;  // operands, each within the type
};

const narrow_type kTypes[] = {
    {1, true, {0, 1, -1, 7, 100, 127, -128}},
    {1, false, {0, 1, 7, 128, 200, 255}},
    {2, true, {0, 1, -1, 9, 30000, 32767, -32768}},
    {2, false, {0, 1, 9, 32768, 40000, 65535}},
};

int type_code(const narrow_type& t) { return t.is_signed ? 5 : 6; }

// The value v has at the type's size and signedness.
int64_t wrap(int64_t v, const narrow_type& t) {
  const int bits = 8 * t.size;
  const uint64_t mask = (1ull << bits) - 1;
  uint64_t u = static_cast<uint64_t>(v) & mask;
  if (t.is_signed && (u >> (bits - 1)) != 0) return static_cast<int64_t>(u) - static_cast<int64_t>(mask + 1);
  return static_cast<int64_t>(u);
}

enum class operands { two, one, shift, divisor, immediate };

// One operator: its mnemonic, its operands, and the host's value (exact,
// then wrapped to the type by the caller). The absolute value is that of
// the value read as signed, as the generated code takes it.
struct narrow_op {
  const char* name;
  operands form;
  int64_t (*model)(int64_t a, int64_t b, const narrow_type& t);
};

const narrow_op kOps[] = {
    {"add", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a + b; }},
    {"sub", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a - b; }},
    {"mul", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a * b; }},
    {"and", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a & b; }},
    {"or", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a | b; }},
    {"xor", operands::two, [](int64_t a, int64_t b, const narrow_type&) { return a ^ b; }},
    {"div", operands::divisor, [](int64_t a, int64_t b, const narrow_type&) { return a / b; }},
    {"rem", operands::divisor, [](int64_t a, int64_t b, const narrow_type&) { return a % b; }},
    {"shl", operands::shift, [](int64_t a, int64_t b, const narrow_type&) { return a * (int64_t{1} << b); }},
    {"shlu", operands::shift, [](int64_t a, int64_t b, const narrow_type&) { return a * (int64_t{1} << b); }},
    // An arithmetic shift of the value (an unsigned one is not negative:
    // zeros come in); the logical one shifts the value's own bits at the
    // operation's size.
    {"sar", operands::shift,
     [](int64_t a, int64_t b, const narrow_type&) { return a >= 0 ? a >> b : -((-a - 1) >> b) - 1; }},
    {"shr", operands::shift,
     [](int64_t a, int64_t b, const narrow_type& t) {
       return static_cast<int64_t>(static_cast<uint64_t>(a) & ((1ull << (8 * t.size)) - 1)) >> b;
     }},
    {"neg", operands::one, [](int64_t a, int64_t, const narrow_type&) { return -a; }},
    {"bnot", operands::one, [](int64_t a, int64_t, const narrow_type&) { return ~a; }},
    {"abs", operands::one,
     [](int64_t a, int64_t, const narrow_type& t) {
       const int64_t s = wrap(a, {t.size, true, {}});
       return s < 0 ? -s : s;
     }},
    {"addimm", operands::immediate, [](int64_t a, int64_t b, const narrow_type&) { return a + b; }},
};

// The operand pairs of an operator over the type's values. A quotient that
// leaves its type (the most negative value by -1) is left out: the 2-byte
// division faults at run time, as the 4-byte one does.
std::vector<std::pair<int32_t, int32_t>> operand_pairs(const narrow_op& op, const narrow_type& t) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t a : t.values) {
    switch (op.form) {
      case operands::one: pairs.emplace_back(a, 0); break;
      case operands::shift:
        for (int32_t c : {1, 3, 8 * t.size - 1}) pairs.emplace_back(a, c);
        break;
      case operands::divisor:
      case operands::two:
      case operands::immediate:
        for (int32_t b : t.values) {
          const bool overflows = t.is_signed && b == -1 && a == (t.size == 1 ? -128 : -32768);
          if (op.form != operands::divisor || (b != 0 && !overflows)) pairs.emplace_back(a, b);
        }
        break;
    }
  }
  return pairs;
}

// How the value is read.
enum class reader { value, relation_lt, relation_ge, jump, jump_on_relation };
const char* const kReaderNames[] = {"stored value", "relation lt", "relation ge", "jump on the value",
                                    "jump on a relation"};

struct expected {
  std::string what;
  std::string result;  // the symbol's name
  int size;
  int64_t want;
};

class narrow_unit {
 public:
  narrow_unit(const narrow_op& op, const narrow_type& t) : op_(op), t_(t) {}

  std::string typed() const { return " type=" + std::to_string(type_code(t_)) + " size=" + std::to_string(t_.size); }
  std::string constant(int32_t v) const { return "const value=" + std::to_string(v) + typed() + "\n"; }

  // The operation on (a, b): constants, or the statics a<k>, b<k>.
  std::string operation(int k, int32_t a, int32_t b, bool on_constants) {
    auto operand = [&](char which, int32_t v) {
      if (on_constants) return constant(v);
      std::string name = std::string(1, which) + std::to_string(k);
      if (!declared_operand(name)) {
        decls_ << "symbol num=" << next_symbol_ << " size=" << t_.size << " type=" << type_code(t_)
               << " sc=4 sflags=0x80000000 name=\"" << name << "\"\n";
        symbol_of_[name] = next_symbol_++;
        inputs_.emplace_back(name, v);
      }
      return "var sym=" + std::to_string(symbol_of_[name]) + "\n";
    };
    std::string text = operand('a', a);
    switch (op_.form) {
      case operands::one: return text + op_.name + typed() + "\n";
      case operands::immediate: return text + "addimm value=" + std::to_string(b) + typed() + "\n";
      default: return text + operand('b', b) + op_.name + typed() + "\n";
    }
  }

  void add_case(int k, int32_t a, int32_t b, bool on_constants, reader how) {
    const int64_t value = wrap(op_.model(a, b, t_), t_);
    const int32_t k_lt = t_.is_signed ? 0 : 50;
    const int32_t k_ge = 3;
    std::string expr = operation(k, a, b, on_constants);
    const std::string result = "r" + std::to_string(results_.size());
    const int result_size = how == reader::value ? t_.size : 4;
    decls_ << "symbol num=" << next_symbol_ << " size=" << result_size
           << " type=" << (how == reader::value ? type_code(t_) : 5) << " sc=4 sflags=0x80000000 name=\"" << result
           << "\"\n";
    const int sym = next_symbol_++;
    const std::string store = "store sym=" + std::to_string(sym) + "\n";
    int64_t want = 0;
    switch (how) {
      case reader::value:
        body_ << expr << store;
        want = value;
        break;
      case reader::relation_lt:
        body_ << expr << constant(k_lt) << "lt\n" << store;
        want = value < k_lt;
        break;
      case reader::relation_ge:
        body_ << expr << constant(k_ge) << "ge\n" << store;
        want = value >= k_ge;
        break;
      case reader::jump:
      case reader::jump_on_relation: {
        const int taken = next_label_++, past = next_label_++;
        body_ << expr;
        if (how == reader::jump_on_relation) body_ << constant(k_lt) << "lt\n";
        body_ << "jz label=" << taken << "\nconst value=1 type=5 size=4\n" << store << "goto label=" << past
              << "\nlabel label=" << taken << "\nconst value=2 type=5 size=4\n" << store << "label label=" << past
              << "\n";
        const bool nonzero = how == reader::jump ? value != 0 : value < k_lt;
        want = nonzero ? 1 : 2;
        break;
      }
    }
    std::ostringstream what;
    what << op_.name << typed() << " of " << a;
    if (op_.form != operands::one) what << ", " << b;
    what << " on " << (on_constants ? "constants" : "variables") << ", " << kReaderNames[static_cast<int>(how)];
    results_.push_back({what.str(), result, result_size, want});
  }

  std::string text() const {
    return ".stream 1\ntyperec num=1 type=5 w2=4\nsymbol num=1 type=14 sc=9 name=\"f\"\n"
           "linkage sym=1 typerec=1 linkage=4 frames=1\n" +
           decls_.str() + ".stream 3\nentry sym=1\n" + body_.str() +
           "const value=0 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  }

  const std::vector<std::pair<std::string, int32_t>>& inputs() const { return inputs_; }
  const std::vector<expected>& results() const { return results_; }

 private:
  bool declared_operand(const std::string& name) const { return symbol_of_.count(name) != 0; }

  const narrow_op& op_;
  const narrow_type& t_;
  std::ostringstream decls_, body_;
  std::map<std::string, int> symbol_of_;
  std::vector<std::pair<std::string, int32_t>> inputs_;
  std::vector<expected> results_;
  int next_symbol_ = 10;
  int next_label_ = 1;
};

int64_t read_result(rig::emulator& m, uint32_t at, int size, bool is_signed) {
  uint32_t v = m.read32(at);
  if (size == 4) return static_cast<int32_t>(v);
  narrow_type t{size, is_signed, {}};
  return wrap(v, t);
}

TEST(NarrowFold, FoldedNarrowOperationsWrapToTheirSizeForEveryReader) {
  const reader kReaders[] = {reader::value, reader::relation_lt, reader::relation_ge, reader::jump,
                             reader::jump_on_relation};
  for (const narrow_type& t : kTypes) {
    for (const narrow_op& op : kOps) {
      narrow_unit unit(op, t);
      int k = 0;
      for (const auto& [a, b] : operand_pairs(op, t)) {
        // On variables the operation is computed at run time: its stored
        // value shows that the host's model is the generated code's.
        for (reader how : kReaders) unit.add_case(k, a, b, true, how);
        unit.add_case(k, a, b, false, reader::value);
        ++k;
      }
      SCOPED_TRACE(std::string(op.name) + unit.typed());
      rig::compiled_unit compiled = rig::compile(unit.text());
      if (!compiled.ok) {
        ADD_FAILURE() << compiled.error;
        continue;
      }
      rig::emulator m;
      rig::load(m, compiled);
      for (const auto& [name, v] : unit.inputs()) {
        for (int i = 0; i < t.size; ++i)
          m.write(compiled.statics.at(name) + static_cast<uint32_t>(i), {static_cast<uint8_t>(v >> (8 * i))});
      }
      for (const expected& e : unit.results()) m.write32(compiled.statics.at(e.result), 0xAAAAAAAAu);
      rig::call_result r = rig::call(m, compiled, "f", {});
      if (!r.ok) {
        ADD_FAILURE() << r.error << "\n" << compiled.listing;
        continue;
      }
      for (const expected& e : unit.results()) {
        int64_t got = read_result(m, compiled.statics.at(e.result), e.size, e.size == 4 || t.is_signed);
        EXPECT_EQ(got, e.want) << e.what;
      }
    }
  }
}

}  // namespace
