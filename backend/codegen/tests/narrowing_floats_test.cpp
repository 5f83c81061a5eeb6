// An integer operation on widened narrow values whose result goes through a
// floating operation before a narrowing conversion: (short)((double)((short)a
// * 300) * 0.25). The narrowing conversion above needs only the low part of
// the floating value, not of the integer operation below it, so the integer
// operation keeps its full width. Every narrow target (1 and 2 bytes, signed
// and unsigned) x integer form below x floating operation between x floating
// width, compiled by KQ and run in the rig against the host's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

struct narrow_target {
  int size;
  bool is_signed;
  // Operands of the integer forms: y * k and y + k (y = (narrow)a, k a
  // constant that fits the narrow type) and y * z (both narrow): each
  // result leaves the narrow type, a quarter of it fits.
  int32_t mul_a, mul_k, add_a, add_k;
};

const narrow_target kTargets[] = {
    {1, true, 20, 20, 100, 100},
    {1, false, 200, 4, 200, 200},
    {2, true, 200, 300, 30000, 30000},
    {2, false, 400, 500, 60000, 60000},
};

std::string typed(const narrow_target& t) {
  return " type=" + std::string(t.is_signed ? "5" : "6") + " size=" + std::to_string(t.size) + "\n";
}

enum class int_form { times_constant, times_narrow, plus_constant };
const char* const kIntForms[] = {"y * k", "y * z", "y + k"};

// The floating operation between, on the value v of the integer result x
// converted to the floating width; q is a floating static the test sets.
// An integral q would keep the low part of a sum right even from a narrowed
// x, so the sums end in a half, which the truncation then tells apart.
enum class float_step { times_quarter, divided_by_four, plus_q, minus_q, negated_times_q, other_width_times_quarter };
const char* const kFloatSteps[] = {"v * 0.25", "v / 4", "v + q (q = 0.5 - 0.75 x)", "v - q (q = 0.75 x - 0.5)",
                                   "-v * q (q = -0.25)", "(other width)v * 0.25"};

std::string floating(int width) { return " type=11 size=" + std::to_string(width) + "\n"; }

TEST(NarrowingThroughFloats, TheIntegerOperationBelowAFloatingOneKeepsItsWidth) {
  const float_step kSteps[] = {float_step::times_quarter,   float_step::divided_by_four,
                               float_step::plus_q,          float_step::minus_q,
                               float_step::negated_times_q, float_step::other_width_times_quarter};
  for (const narrow_target& t : kTargets) {
    for (int form = 0; form < 3; ++form) {
      for (float_step step : kSteps) {
        for (int width : {4, 8, 10}) {
          const auto f = static_cast<int_form>(form);
          const int32_t a = f == int_form::plus_constant ? t.add_a : t.mul_a;
          const int32_t k = f == int_form::plus_constant ? t.add_k : t.mul_k;
          const int64_t x = f == int_form::plus_constant ? int64_t{a} + k : int64_t{a} * k;
          // Host: the integer result at full width, then the floating step
          // (exact in every width for these values), then truncation.
          long double q = 0;
          long double v = static_cast<long double>(x);
          switch (step) {
            case float_step::times_quarter: case float_step::other_width_times_quarter: q = 0.25L; v *= q; break;
            case float_step::divided_by_four: q = 4; v /= q; break;
            case float_step::plus_q: q = 0.5L - 0.75L * static_cast<long double>(x); v += q; break;
            case float_step::minus_q: q = 0.75L * static_cast<long double>(x) - 0.5L; v -= q; break;
            case float_step::negated_times_q: q = -0.25L; v = -v * q; break;
          }
          const auto want = static_cast<int32_t>(std::trunc(v));

          std::string text = ".stream 1\ntyperec num=1 type=5 w2=4\nsymbol num=1 type=14 sc=9 name=\"f\"\n"
                             "linkage sym=1 typerec=1 linkage=4 frames=1\n"
                             "symbol num=10 size=4 type=5 sc=4 sflags=0x80000000 name=\"a\"\n"
                             "symbol num=11 size=4 type=5 sc=4 sflags=0x80000000 name=\"b\"\n"
                             "symbol num=12 size=" + std::to_string(width) +
                             " type=11 sc=4 sflags=0x80000000 name=\"q\"\n"
                             "symbol num=13 size=" + std::to_string(t.size) + " type=" + (t.is_signed ? "5" : "6") +
                             " sc=4 sflags=0x80000000 name=\"r\"\n.stream 3\nentry sym=1\n";
          const std::string widened = "conv" + typed(t) + "conv type=5 size=4\n";
          text += "var sym=10\n" + widened;
          switch (f) {
            case int_form::times_constant: text += "const value=" + std::to_string(k) + " type=5 size=4\nmul type=5 size=4\n"; break;
            case int_form::times_narrow: text += "var sym=11\n" + widened + "mul type=5 size=4\n"; break;
            case int_form::plus_constant: text += "const value=" + std::to_string(k) + " type=5 size=4\nadd type=5 size=4\n"; break;
          }
          text += "conv" + floating(width);
          const std::string q_read = "var sym=12\n";
          switch (step) {
            case float_step::times_quarter: text += q_read + "mul" + floating(width); break;
            case float_step::divided_by_four: text += q_read + "div" + floating(width); break;
            case float_step::plus_q: text += q_read + "add" + floating(width); break;
            case float_step::minus_q: text += q_read + "sub" + floating(width); break;
            case float_step::negated_times_q: text += "neg" + floating(width) + q_read + "mul" + floating(width); break;
            case float_step::other_width_times_quarter: {
              const int other = width == 8 ? 4 : 8;
              text += "conv" + floating(other) + q_read + "conv" + floating(other) + "mul" + floating(other);
              break;
            }
          }
          text += "conv" + typed(t) + "store sym=13\nconst value=0 type=5 size=4\nsetresult type=5 size=4\nret\n"
                  "funcstart sym=1\n";

          SCOPED_TRACE(std::string("(") + (t.is_signed ? "signed " : "unsigned ") + std::to_string(t.size) +
                       " bytes)(" + kFloatSteps[static_cast<int>(step)] + ") over x = " + kIntForms[form] +
                       ", floating width " + std::to_string(width));
          rig::compiled_unit unit = rig::compile(text);
          ASSERT_TRUE(unit.ok) << unit.error;
          rig::emulator m;
          rig::load(m, unit);
          m.reset_x87();
          m.write32(unit.statics.at("a"), static_cast<uint32_t>(a));
          m.write32(unit.statics.at("b"), static_cast<uint32_t>(k));
          std::vector<uint8_t> q_bytes(static_cast<size_t>(width));
          if (width == 4) {
            auto s = static_cast<float>(q);
            std::memcpy(q_bytes.data(), &s, 4);
          } else if (width == 8) {
            auto d = static_cast<double>(q);
            std::memcpy(q_bytes.data(), &d, 8);
          } else {
            std::memcpy(q_bytes.data(), &q, 10);
          }
          m.write(unit.statics.at("q"), q_bytes);
          rig::call_result r = rig::call(m, unit, "f", {});
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          uint32_t got = m.read32(unit.statics.at("r"));
          got &= t.size == 1 ? 0xFFu : 0xFFFFu;
          const uint32_t expected = static_cast<uint32_t>(want) & (t.size == 1 ? 0xFFu : 0xFFFFu);
          EXPECT_EQ(got, expected) << "x = " << x << ", right: " << want << "\n" << unit.listing;
        }
      }
    }
  }
}

}  // namespace
