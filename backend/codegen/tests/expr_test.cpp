// Differential execution of the expression code generator: generated IL is
// compiled (walk, register allocation, encoding), run under Unicorn, and
// every stored byte compared with the generator's host model.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "expr_model.h"
#include "testrig/rig.h"

namespace {

using ExprCodegen = CodegenTest;

TEST_F(ExprCodegen, GeneratedListsComputeWhatTheHostModelComputes) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    next_function();
    clear_entry_state();
    bool range = seed % 2 == 0;
    options[113] = range ? 0 : 1;
    exprgen::generator gen(seed, &function_, range);
    stmt_list list{};
    list.first = gen.build(6);
    gen_list(&list);
    allocate_registers();
    std::string context = "seed " + std::to_string(seed) + " (slot 113 = " + std::to_string(options[113]) +
                          ")\nIL:\n" + gen.il_text();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, exprgen::static_address)) << context << code.error;
    rig::run_result got = rig::run(code.code, {}, gen.initial_data());
    ASSERT_TRUE(got.ok) << context << got.error << "\n" << rig::disassemble(code.code);
    const std::vector<uint8_t>& want = gen.expected_data();
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(static_cast<int>(got.data[i]), static_cast<int>(want[i]))
          << context << "byte at data + 0x" << std::hex << i << "\n" << rig::disassemble(code.code);
    release_list_nodes(&list);
  }
}

}  // namespace
