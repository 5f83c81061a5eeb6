// Frame finishing's size estimates against the encoder: no instruction of
// the allocator's random programs is estimated smaller than it encodes.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/regalloc.h"
#include "codegen_fixture.h"
#include "omf/encoder.h"
#include "program_gen.h"

namespace {

class FrameEstimate : public CodegenTest {};

TEST_F(FrameEstimate, NoEstimateIsSmallerThanTheEncodedInstruction) {
  encoder_env env;
  int checked = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    next_function();
    gen::program prog(seed);
    prog.build(10 + seed % 60, 3 + seed % 12);
    allocate_registers();
    for (insn* in = function_first; in != nullptr; in = in == function_last ? nullptr : in->next) {
      encoded_insn enc;
      if (encode_insn(*in, env, enc) != 0) continue;
      int estimate = estimate_size(*in);
      ASSERT_GE(estimate, enc.length) << "instruction code " << int(in->code) << " dkind " << int(in->dkind)
                                      << " skind " << int(in->skind);
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

// ALIGN counts its largest padding; a segment override counts its byte.
TEST_F(FrameEstimate, AlignAndSegmentOverrides) {
  insn align{};
  align.code = IC_ALIGN;
  align.imm = 16;
  EXPECT_EQ(estimate_size(align), 15);
  insn push{};
  push.code = IC_PUSH;
  push.skind = OK_ABS_MEM;
  int plain = estimate_size(push);
  push.seg_override = R_FS;
  EXPECT_EQ(estimate_size(push), plain + 1);
  encoded_insn enc;
  encoder_env env;
  ASSERT_EQ(encode_insn(push, env, enc), 0);
  EXPECT_GE(estimate_size(push), enc.length);
}

}  // namespace
