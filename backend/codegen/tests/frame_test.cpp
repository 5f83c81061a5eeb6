// Frame finishing's size estimates against the encoder: no instruction of
// the allocator's random programs is estimated smaller than it encodes.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/regalloc.h"
#include "codegen_fixture.h"
#include "omf/encoder.h"
#include "program_gen.h"
#include "testrig/rig.h"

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

// The instructions without operands whose word form carries the operand-size
// prefix (string instructions, CBW and CWD) and their byte and dword forms:
// each is estimated at least at its encoded length, and Capstone reads the
// encoded bytes as that instruction.
TEST_F(FrameEstimate, StringAndConversionInstructionsAreEstimatedAtTheirLength) {
  const struct {
    uint8_t code;
    const char* mnemonic;
  } cases[] = {{IC_CMPSB, "cmpsb"}, {IC_CMPSW, "cmpsw"}, {IC_CMPSD, "cmpsd"}, {IC_LODSB, "lodsb"},
               {IC_LODSW, "lodsw"}, {IC_LODSD, "lodsd"}, {IC_MOVSB, "movsb"}, {IC_MOVSW, "movsw"},
               {IC_MOVSD, "movsd"}, {IC_SCASB, "scasb"}, {IC_SCASW, "scasw"}, {IC_SCASD, "scasd"},
               {IC_STOSB, "stosb"}, {IC_STOSW, "stosw"}, {IC_STOSD, "stosd"}, {IC_CBW, "cbw"},
               {IC_CWD, "cwd"},     {IC_CDQ, "cdq"}};
  encoder_env env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    insn in{};
    in.code = c.code;
    encoded_insn enc;
    ASSERT_EQ(encode_insn(in, env, enc), 0);
    rig::decoded d = rig::decode(enc.bytes, enc.length);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.size, enc.length);
    EXPECT_EQ(d.mnemonic, c.mnemonic) << d.text;
    EXPECT_GE(estimate_size(in), enc.length);
  }
}

}  // namespace
