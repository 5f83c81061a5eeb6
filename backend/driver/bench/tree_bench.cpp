// Benchmark of KQ's front half: a generated IL input of more than 50 MB
// (functions of integer expression statements over statics, temporaries,
// conversions, shifts, divisions, comparisons and subscripts) is read from
// memory, built into trees and units, simplified and released. Reports the
// input size and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/il_memory_input.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"
#include "driver/static_data.h"
#include "driver/stmt_lists.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"
#include "kq/kq.h"
#include "il_text.h"

namespace {

// 52 MiB of node records in the third stream.
constexpr size_t kInputBytes = 52u << 20;
// Statics s0 to s39 take symbol numbers 2 to 41.
constexpr int kStatics = 40;

// The first stream declares function f as symbol 1, the statics, and symbol 60, p, through which
// subscripts go.
std::string declarations() {
  std::string text = ".stream 1\nsymbol num=1 type=14 sc=9 name=\"f\"\ntyperec num=1 type=5 w2=4\n"
                     "linkage sym=1 typerec=1 linkage=4 frames=1\n";
  for (int i = 0; i < kStatics; ++i) {
    static const char* shapes[] = {"size=4 type=5", "size=4 type=6", "size=1 type=6", "size=2 type=5"};
    // Shapes cycle by i % 4, so statics with i % 4 of 2 or 3 are 1- or 2-byte values; value()
    // converts these to 4-byte type 5 when it reads them.
    text += "symbol num=" + std::to_string(2 + i) + " " + shapes[i % 4] + " sc=7 name=\"s" + std::to_string(i) + "\"\n";
  }
  text += "symbol num=60 size=4 type=4 sc=7 name=\"p\"\n";
  return text;
}

// Writes node records of the third stream, field by field.
struct record_writer {
  std::vector<uint8_t> out;
  // The fixed seed makes every run build the same input.
  std::mt19937 rng{12345};

  void u8(uint8_t v) { out.push_back(v); }
  void i32(int32_t v) {
    // Little-endian, low byte first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  // The length is 16 bits, low byte first, and counts the 4-byte header itself: a symbol reference
  // is 8 bytes, 4 of header and 4 of symbol number.
  void head(int length, int opcode, int rec_class) {
    u8(static_cast<uint8_t>(length));
    u8(static_cast<uint8_t>(length >> 8));
    u8(static_cast<uint8_t>(opcode));
    u8(static_cast<uint8_t>(rec_class));
  }
  void symbol_ref(int opcode, int sym) {
    head(8, opcode, il_class::symbol_ref);
    i32(sym);
  }
  // 16 bytes in all: header, value, size, one type byte and three zero bytes of padding.
  void typed(int opcode, int type, int size, int value = 0) {
    head(16, opcode, il_class::typed_value);
    i32(value);
    i32(size);
    u8(static_cast<uint8_t>(type));
    u8(0);
    u8(0);
    u8(0);
  }
  void bare(int opcode) { head(4, opcode, il_class::no_payload); }
  void line(int number) {
    head(12, il_op::line_marker, il_class::value_offset);
    i32(0);
    i32(number);
  }
  // Returns a number from 0 to n - 1.
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  // Pushes one int-typed value; depth bounds the tree.
  void value(int depth) {
    // A leaf is produced at depth 0 or with a one-in-four chance; one leaf in three is a constant
    // from -8 to 55, the rest are statics.
    if (depth == 0 || pick(4) == 0) {
      switch (pick(3)) {
        case 0: typed(il_op::int_constant, 5, 4, pick(64) - 8); return;
        default: {
          int s = pick(kStatics);
          symbol_ref(il_op::variable, 2 + s);
          if (s % 4 >= 2) typed(il_op::convert, 5, 4);
          return;
        }
      }
    }
    // Records are postfix: the operands are written before their operator.
    switch (pick(9)) {
      case 0: value(depth - 1); typed(il_op::negate, 5, 4); return;
      case 1: value(depth - 1); typed(il_op::convert, 6, 1); typed(il_op::convert, 5, 4); return;
      // Shift counts run from 1 to 7.
      case 2: value(depth - 1); typed(il_op::int_constant, 5, 4, 1 + pick(7)); typed(pick(2) ? il_op::shift_left : il_op::shift_right_arith, 5, 4); return;
      // Divisors are 1, 2, 4, 8 or 16, never 0, so folding reports no zero divisor.
      case 3: value(depth - 1); typed(il_op::int_constant, 5, 4, 1 << pick(5)); typed(pick(2) ? il_op::divide : il_op::remainder, 5, 4); return;
      // Picks one of the six relation opcodes, assuming they follow cmp_eq in a row.
      case 4: value(depth - 1); value(depth - 1); typed(il_op::cmp_eq + pick(6), 5, 4); return;
      case 5:
        symbol_ref(il_op::variable, 60);
        value(depth - 1);
        typed(il_op::subscript, 4, 4, pick(2) ? 4 : 12);
        // The load through the subscripted address is a member_ref record: header and three words,
        // the middle one 1.
        head(16, il_op::load_indirect, il_class::member_ref); i32(0); i32(1); i32(0);
        return;
      default: {
        static const int ops[] = {il_op::add, il_op::subtract, il_op::multiply, il_op::bit_and, il_op::bit_or, il_op::bit_xor};
        value(depth - 1);
        value(depth - 1);
        typed(ops[pick(6)], 5, 4);
        return;
      }
    }
  }

  // Every fourth statement is preceded by a line marker; stores go only to s0, s4, ..., s36, which
  // are all 4-byte type 5.
  void function(int statements) {
    symbol_ref(il_op::function_entry, 1);
    for (int i = 0; i < statements; ++i) {
      if (i % 4 == 0) line(i + 1);
      value(4);
      if (pick(8) == 0) {
        // The duplicate and the add make the statement's value x + x.
        bare(il_op::duplicate);  // keep a copy in a temporary
        typed(il_op::add, 5, 4);
      }
      symbol_ref(il_op::store, 2 + pick(kStatics / 4) * 4);
    }
    bare(il_op::ret);
    symbol_ref(il_op::function_start, 1);
  }
};

struct bench_input {
  ilasm::il_streams streams;
  size_t bytes = 0;
};

// Built once on the first call, before the timed loop, and shared by every iteration.
const bench_input& input() {
  static bench_input in = [] {
    bench_input b;
    std::string error;
    if (!ilasm::assemble(declarations(), b.streams, error)) std::abort();
    record_writer w;
    // The loop stops only after reaching kInputBytes, so the last function goes past that size;
    // the extra 4096 bytes of reserve cover most of that.
    w.out.reserve(kInputBytes + 4096);
    while (w.out.size() < kInputBytes) w.function(200);
    w.head(12, il_op::end_of_input, il_class::value_offset);
    w.i32(0);
    w.i32(0);
    b.streams.stream[2] = std::move(w.out);
    // The second stream is empty and is not counted.
    b.bytes = b.streams.stream[0].size() + b.streams.stream[2].size();
    return b;
  }();
  return in;
}

// Linux only: VmHWM from /proc/self/status, converted from kB to MB; 0 when the line is not found.
double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    // Skips the rest of the line after a key that does not match.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

void BM_ReadBuildSimplify(benchmark::State& state) {
  const bench_input& in = input();
  int64_t units_read = 0;
  for (auto _ : state) {
    // Every iteration starts from an empty back end and reads the whole input again.
    reset_backend_state();
    use_memory_input(in.streams.stream[0].data(), in.streams.stream[0].size(), nullptr, 0,
                     in.streams.stream[2].data(), in.streams.stream[2].size());
    while (stmt_list* unit = read_unit()) {
      if (first_code_node(unit) != nullptr) unit = simplify_lists(unit);
      // Releases the nodes of each list, then the lists, then the function's symbols, in that
      // order.
      for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
      release_lists(unit);
      end_function_symbols();
      // Counts across all three iterations.
      ++units_read;
    }
  }
  state.counters["input_MB"] = static_cast<double>(in.bytes) / (1 << 20);
  state.counters["peak_RSS_MB"] = peak_resident_mb();
  state.counters["units"] = static_cast<double>(units_read);
  // kIsIterationInvariantRate multiplies by the iteration count and divides by elapsed time,
  // giving MB per second.
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(in.bytes) / (1 << 20),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadBuildSimplify)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
