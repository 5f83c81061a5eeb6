// The code generator's random register programs, allocated, give the same
// data assembled into object records (placed at the rig's code address with
// their FIXUPP32 subrecords applied here) as through the rig's assembler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../codegen/tests/codegen_fixture.h"
#include "../../codegen/tests/program_gen.h"
#include "codegen/regalloc.h"
#include "omf/object_state.h"
#include "omf/omf.h"
#include "testrig/rig.h"

namespace {

class RandomPrograms : public CodegenTest {
 protected:
  void SetUp() override {
    CodegenTest::SetUp();
    object_ = (std::filesystem::temp_directory_path() / ("omfr_" + std::to_string(getpid()) + ".obj")).string();
    obj_set_name(object_.c_str());
    obj_begin_unit();
    std::memset(area_base, 0, sizeof area_base);  // DATA32 at 0: statics keep their address
  }
  void TearDown() override {
    CodegenTest::TearDown();
    reset_backend_state();
    std::filesystem::remove(object_);
  }

  // The code records written since `from` in the body, placed at CODE_BASE:
  // offset fix-ups to the code segment (target thread 0) add CODE_BASE, those
  // to DATA32 (target thread 1) their displacement. Other forms fail.
  static bool place(size_t from, std::vector<uint8_t>& code, std::string& error) {
    const uint8_t* p = body.start + from;
    const uint8_t* end = body.current;
    uint32_t record_offset = 0;
    while (p + 3 <= end) {
      size_t length = p[1] | p[2] << 8;
      const uint8_t* c = p + 3;
      const uint8_t* c_end = p + 2 + length;
      if (p[0] == 0xA1) {
        if (c[0] != 1) return error = "code record of segment " + std::to_string(c[0]), false;
        record_offset = c[1] | c[2] << 8 | c[3] << 16 | static_cast<uint32_t>(c[4]) << 24;
        size_t count = static_cast<size_t>(c_end - (c + 5));
        if (code.size() < record_offset + count) code.resize(record_offset + count);
        std::memcpy(code.data() + record_offset, c + 5, count);
      } else if (p[0] == 0x9D) {
        for (const uint8_t* s = c; s < c_end;) {
          uint8_t locat = s[0];
          uint32_t at = record_offset + (((locat & 3) << 8) | s[1]);
          uint8_t fixdat = s[2];
          s += 3;
          uint32_t target;
          if (fixdat == 0x98 || fixdat == 0x99) {
            uint32_t disp = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
            s += 4;
            target = (fixdat == 0x98 ? rig::CODE_BASE : 0) + disp;
          } else if (fixdat == 0x9C) {
            target = rig::CODE_BASE;
          } else {
            return error = "fix data " + std::to_string(fixdat), false;
          }
          if ((locat & 0xFC) != 0xE4) return error = "locat " + std::to_string(locat), false;
          uint32_t v = code[at] | code[at + 1] << 8 | code[at + 2] << 16 | static_cast<uint32_t>(code[at + 3]) << 24;
          v += target;
          for (int i = 0; i < 4; ++i) code[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
      } else {
        return error = "record " + std::to_string(p[0]), false;
      }
      p += 3 + length;
    }
    return true;
  }

  std::string object_;
};

uint32_t word_at(const std::vector<uint8_t>& data, size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

TEST_F(RandomPrograms, ObjectCodeRunsLikeTheRigsAssembly) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    next_function();
    gen::program prog(seed);
    prog.build(10 + seed % 60, 3 + seed % 12);
    allocate_registers();
    // The object writer's view of the program's symbols: statics in DATA32
    // (at their absolute address, the segment placed at 0), labels as code
    // labels, callees defined in the code.
    for (insn* in = function_first; in != nullptr; in = in->next) {
      for (symbol* s : {in->node, in->dest_sym}) {
        if (s == nullptr) continue;
        if (s->storage_class == 7 && s->segment == 0) s->segment = 2;
        if (s->storage_class == 0) s->storage_class = 92;
        // Not placed until the code reaches them.
        if (s->storage_class == 92 || s->storage_class == 9) s->code_offset = -1;
      }
      if (in == function_last) break;
    }
    emit_simple(IC_FUNC_ENTRY, OK_NONE, nullptr, &function_, nullptr, 0);
    location_counter = 0;
    close_code_record();
    body.current = body.start;
    open_code_record();
    size_t from = static_cast<size_t>(code_record_start);
    assemble_function();
    close_code_record();
    ASSERT_EQ(body_patches.last, -1);
    std::vector<uint8_t> object_code;
    std::string error;
    ASSERT_TRUE(place(from, object_code, error)) << error;
    body.current = body.start;
    open_code_record();

    rig::assembly a;
    ASSERT_TRUE(rig::assemble(function_first, a, gen::static_address)) << a.error;
    rig::run_result want = rig::run(a.code, {}, prog.initial_data());
    ASSERT_TRUE(want.ok) << want.error;
    rig::run_result got = rig::run(object_code, {}, prog.initial_data());
    ASSERT_TRUE(got.ok) << got.error << "\n" << rig::disassemble(object_code) << "\nrig:\n" << rig::disassemble(a.code);
    size_t results = gen::RESULT_BASE - rig::DATA_BASE;
    for (size_t i = 0; i < prog.values(); ++i)
      ASSERT_EQ(word_at(got.data, results + 4 * i), word_at(want.data, results + 4 * i))
          << "value " << i << "\n" << rig::disassemble(object_code);
    EXPECT_EQ(got.regs.esp, rig::DEFAULT_ESP);
  }
}

}  // namespace
