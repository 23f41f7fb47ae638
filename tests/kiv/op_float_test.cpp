// Float operators: single-precision arithmetic, comparison, the float
// functions, and the messages for wrong types.
// The fixture first: kiv.obj/oset.h names a type sinf, which <cmath> would hide.
#include "tests/kiv/op_fixture.h"

#include <cmath>

using namespace optest;

namespace {
const char* const M = "op_float";

// Narrows before printing, so the expected text shows the single-precision value: 0.1 becomes
// k0.1000000014901161, not k0.1.
std::string f(double v) { return ftext(float(v)); }
}  // namespace

// Division by zero gives infinity here, where the integer DIV fails. The _r form swaps its
// operands, so fsub_r of 10 and 3 is 3 - 10. For fxor, 1 and -1 differ only in the sign bit, and
// that bit alone is -0.0.
TEST(OpFloat, ArithmeticRoundsToSinglePrecision) {
  op_check(M, {
      {"fadd", {f(1.5), f(2.25)}, f(3.75)},
      {"fadd", {f(0.1), f(0.2)}, ftext(0.1f + 0.2f)},
      {"fsub", {f(10), f(3)}, f(7)},
      {"fsub_r", {f(10), f(3)}, f(-7)},
      {"fmul", {f(1.5), f(-4)}, f(-6)},
      {"fdiv", {f(1), f(3)}, ftext(1.0f / 3.0f)},
      {"fdiv", {f(1), f(0)}, ftext(INFINITY)},
      {"fnegate", {f(2.5)}, f(-2.5)},
      {"finc3", {f(0.5)}, f(3.5)},
      {"fdec3_var", {f(0.5)}, f(-2.5)},
      // Bitwise operators work on the value words.
      {"fxor", {f(1), f(-1)}, ftext(-0.0f)},
  });
}

TEST(OpFloat, Comparisons) {
  op_check(M, {
      {"fless", {f(1.5), f(2)}, "b1"},
      {"fless", {f(2), f(1.5)}, "b0"},
      {"fequal", {f(0.5), f(0.5)}, "b1"},
      {"fgeq_r", {f(1), f(2)}, "b1"},
      {"fgeq_r", {f(3), f(2)}, "b0"},
  });
}

// Results are compared as exact text, so each expected value is computed in double and narrowed
// once at the end. The argument of flog is narrowed first as well, because the function receives
// M_E already rounded to a float.
TEST(OpFloat, Functions) {
  auto same = [](double v) { return ftext(float(v)); };
  const float x = 0.5f;
  op_check(M, {
      {"fsin", {f(x)}, same(std::sin(double(x)))},
      {"fcos", {f(x)}, same(std::cos(double(x)))},
      {"fasin", {f(x)}, same(std::asin(double(x)))},
      {"facos", {f(x)}, same(std::acos(double(x)))},
      {"fatan", {f(x)}, same(std::atan(double(x)))},
      {"flog", {f(M_E)}, same(std::log(double(float(M_E))))},
      {"fexp", {f(1)}, same(std::exp(1.0))},
      {"fsqrt", {f(2)}, same(std::sqrt(2.0))},
      {"fabs", {f(-3.25)}, f(3.25)},
      {"fsqrt_imm", {}, f(1.5)},
  });
}

// The argument is only near a quarter of pi, so this case allows a tolerance instead of comparing
// text. substr(1) drops the type letter before the number is parsed.
TEST(OpFloat, TanOfAQuarterPiIsOneWithinSinglePrecision) {
  outcome r = op_run(M, "ftan", {f(0.7853982)});
  ASSERT_TRUE(r.ok) << r;
  EXPECT_NEAR(std::stod(r.value.substr(1)), 1.0, 1e-6);
}

// An integer operand is not promoted to float, neither alone nor beside a float.
TEST(OpFloat, WrongTypesFailWithAMessage) {
  op_check_fail(M, {
      {"fmod", {f(7), f(2)}, 4301, "Kivran MOD: modulo of floats"},
      {"fsqrt_int", {"a4"}, 4301, "Kivran FLOAT: a float operand expected, integer given"},
      {"fadd_int", {f(1), "a2"}, 4301,
       "Kivran ADD: integer or float operands of one type expected, float and integer given"},
  });
}
