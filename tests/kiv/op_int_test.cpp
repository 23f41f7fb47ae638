// Integer operators: arithmetic with its wrap-around, division by zero,
// comparison, the increments, and the messages for wrong types.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_int";
const std::string INT_MIN_TEXT = "a-2147483648";
const std::string INT_MAX_TEXT = "a2147483647";
}  // namespace

// The _r forms swap the operands: sub_r of 10 and 3 is 3 - 10, and div_r of 3 and 10 is 10 / 3.
// Division cuts toward zero and the remainder takes the sign of the dividend: -7 by 2 gives -3 and
// -1, and -3 * 2 - 1 is -7 again.
TEST(OpInt, BinaryArithmetic) {
  op_check(M, {
      {"add", {"a2", "a3"}, "a5"},
      {"sub", {"a10", "a3"}, "a7"},
      {"sub_r", {"a10", "a3"}, "a-7"},
      {"sub_stk", {"a10", "a3"}, "a7"},
      {"mul", {"a-6", "a7"}, "a-42"},
      {"div", {"a10", "a3"}, "a3"},
      {"div_r", {"a3", "a10"}, "a3"},
      {"div", {"a-7", "a2"}, "a-3"},
      {"mod", {"a10", "a3"}, "a1"},
      {"mod_r", {"a3", "a10"}, "a1"},
      {"mod", {"a-7", "a2"}, "a-1"},
      {"and", {"a12", "a10"}, "a8"},
      {"or", {"a12", "a10"}, "a14"},
      {"xor", {"a12", "a10"}, "a6"},
  });
}

// 65537 squared is 2^32 + 2^17 + 1, of which 131073 remains. 2147483646 + 5 passes the top and
// comes out as -2147483645. The smallest integer has no positive counterpart, so negating it gives
// it back.
TEST(OpInt, ArithmeticWrapsModulo2To32) {
  op_check(M, {
      {"add", {INT_MAX_TEXT, "a1"}, INT_MIN_TEXT},
      {"sub", {INT_MIN_TEXT, "a1"}, INT_MAX_TEXT},
      {"mul", {"a65536", "a65536"}, "a0"},
      {"mul", {"a65537", "a65537"}, "a131073"},
      {"negate", {INT_MIN_TEXT}, INT_MIN_TEXT},
      {"inc5", {"a2147483646"}, "a-2147483645"},
      {"dec5", {"a-2147483647"}, "a2147483644"},
      {"div", {INT_MIN_TEXT, "a1"}, INT_MIN_TEXT},
  });
}

// The smallest integer divided by -1 would be 2147483648, which does not fit. DIV reports this
// instead of wrapping as the other operators do, and MOD fails too, although the remainder would
// be 0. In div_r the first argument is the divisor.
TEST(OpInt, DivisionByZeroFailsTheInstruction) {
  op_check_fail(M, {
      {"div", {"a7", "a0"}, 4301, "Kivran DIV: integer division by zero"},
      {"mod", {"a7", "a0"}, 4301, "Kivran MOD: integer division by zero"},
      {"div_r", {"a0", "a7"}, 4301, "Kivran DIV: integer division by zero"},
      {"div", {INT_MIN_TEXT, "a-1"}, 4301,
       "Kivran DIV: integer overflow in division (-2147483648 by -1)"},
      {"mod", {INT_MIN_TEXT, "a-1"}, 4301,
       "Kivran MOD: integer overflow in division (-2147483648 by -1)"},
  });
}

// The expected text holds a line number of op_int.kvs, so adding or removing lines above that DIV
// in the listing changes it.
TEST(OpInt, TheAbortLineNamesModuleFileAndLine) {
  outcome r = op_run(M, "div", {"a1", "a0"});
  ASSERT_FALSE(r.ok);
  // The DIV of div is on line 27 of the listing.
  EXPECT_EQ(r.first_abort, "Kivran execution aborted in module op_int, file op_int.kvs, line 27");
}

// NPADD leaves 2 on the stack under the sum 5, while plain ADD consumes both operands and uncovers
// the 99 beneath them.
TEST(OpInt, NpaddKeepsTheLeftOperand) {
  op_check(M, {
      {"npadd_sum", {"a2", "a3"}, "a5"},
      {"npadd_left", {"a2", "a3"}, "a2"},
      {"add_below", {"a2", "a3"}, "a99"},
  });
}

// The pairs of equal operands tell the strict comparisons from the inclusive ones. The last case
// would fail if LESS subtracted and looked at the sign, because the difference wraps around to 1.
TEST(OpInt, Comparisons) {
  op_check(M, {
      {"less", {"a1", "a2"}, "b1"},     {"less", {"a2", "a2"}, "b0"},
      {"less_r", {"a1", "a2"}, "b0"},   {"less_r", {"a3", "a2"}, "b1"},
      {"gtr", {"a3", "a2"}, "b1"},      {"gtr", {"a2", "a2"}, "b0"},
      {"leq", {"a2", "a2"}, "b1"},      {"leq", {"a3", "a2"}, "b0"},
      {"geq", {"a2", "a2"}, "b1"},      {"geq", {"a1", "a2"}, "b0"},
      {"equal", {"a-5", "a-5"}, "b1"},  {"equal", {"a5", "a-5"}, "b0"},
      {"neq", {"a5", "a-5"}, "b1"},     {"neq", {"a5", "a5"}, "b0"},
      {"less", {INT_MIN_TEXT, INT_MAX_TEXT}, "b1"},
  });
}

// The cases ending in _var check the variable after the change, the others the pushed result.
// pinc5_top must give 99, as the P form pushes nothing. cmpl flips every bit, which is -x - 1, so
// 5 gives -6.
TEST(OpInt, IncrementsWriteBackAndPush) {
  op_check(M, {
      {"inc5", {"a1"}, "a6"},
      {"inc5_var", {"a1"}, "a6"},
      {"pinc5_var", {"a1"}, "a6"},
      {"pinc5_top", {"a1"}, "a99"},
      {"dec5", {"a1"}, "a-4"},
      {"pdec5_var", {"a1"}, "a-4"},
      {"negate", {"a7"}, "a-7"},
      {"cmpl", {"a0"}, "a-1"},
      {"cmpl", {"a5"}, "a-6"},
  });
}

// No operand is converted to match the other. Even a generic that holds an integer is refused
// beside a plain integer, and the message names it "generic integer".
TEST(OpInt, WrongTypesFailWithAMessage) {
  op_check_fail(M, {
      {"add_mixed", {"a1", "k1.5"}, 4301,
       "Kivran ADD: integer or float operands of one type expected, integer and float given"},
      {"add_strings", {"l1,a", "l1,b"}, 4301,
       "Kivran ADD: integer or float operands of one type expected, string and string given"},
      {"add_generic", {"a1", "a2"}, 4301,
       "Kivran ADD: integer or float operands of one type expected, generic integer and integer "
       "given"},
      {"negate_string", {"l1,a"}, 4301,
       "Kivran NEGATE: an integer or float operand expected, string given"},
      {"less_mixed", {"a1", "l1,a"}, 4301,
       "Kivran LESS: operands of one type expected, integer and string given"},
  });
}
