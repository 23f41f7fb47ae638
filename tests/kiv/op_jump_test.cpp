// Jumps of every kind with their stack effects, the loop test with both
// step signs, and the messages for wrong types.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_jump";
}  // namespace

TEST(OpJump, KindsAndTheirStackEffects) {
  op_check(M, {
      {"always", {}, "a1"},
      // Kinds 1 and 2 pop the boolean on both paths.
      {"jump_true", {"b1"}, "a7"},
      {"jump_true", {"b0"}, "a-7"},
      {"jump_false", {"b0"}, "a7"},
      {"jump_false", {"b1"}, "a-7"},
      // Kinds 3 and 4 keep it when they jump.
      {"jump_true_keep", {"b1"}, "b1"},
      {"jump_true_keep", {"b0"}, "a-7"},
      {"jump_false_keep", {"b0"}, "b0"},
      {"jump_false_keep", {"b1"}, "a-7"},
      // Kinds 5 and 7 pop the compared value and keep the one below.
      {"jump_not_equal", {"a1", "a2"}, "a1"},
      {"jump_not_equal", {"a1", "a1"}, "a-1"},
  });
}

TEST(OpJump, OrAndAndKeepTheDecidingValue) {
  op_check(M, {
      {"or", {"b1", "b0"}, "b1"},  {"or", {"b0", "b1"}, "b1"},  {"or", {"b0", "b0"}, "b0"},
      {"and", {"b1", "b1"}, "b1"}, {"and", {"b0", "b1"}, "b0"}, {"and", {"b1", "b0"}, "b0"},
  });
}

TEST(OpJump, SwitchComparesWithTheCellBelow) {
  op_check(M, {
      {"switch", {"a1"}, "a100"},
      {"switch", {"a2"}, "a200"},
      {"switch", {"a3"}, "a0"},
      {"switch_generic", {stext("a")}, "a1"},
      {"switch_generic", {stext("b")}, "a0"},
      // Values of another type are not equal.
      {"switch_generic", {"a1"}, "a0"},
  });
}

TEST(OpJump, LoopTestFollowsTheStepSign) {
  op_check(M, {
      {"loop_sum", {"a1", "a10", "a1"}, "a55"},
      {"loop_sum", {"a1", "a10", "a3"}, "a22"},
      {"loop_sum", {"a10", "a1", "a-1"}, "a55"},
      {"loop_sum", {"a10", "a1", "a-4"}, "a18"},
      {"loop_sum", {"a5", "a1", "a1"}, "a0"},
      {"loop_sum", {"a5", "a5", "a-1"}, "a5"},
      {"loop_count", {ftext(0.0f), ftext(1.0f), ftext(0.25f)}, "a5"},
      {"loop_count", {ftext(1.0f), ftext(0.0f), ftext(-0.5f)}, "a3"},
  });
}

TEST(OpJump, WrongTypesFailWithAMessage) {
  op_check_fail(M, {
      {"jump_true_int", {"a1"}, 4301, "Kivran JUMP: a boolean on top expected, integer given"},
      {"loop_mixed", {"a3", ftext(1.0f)}, 4301,
       "Kivran JUMP: an integer or float limit, step and value expected, integer and float given"},
  });
}
