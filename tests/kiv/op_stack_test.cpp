// Pushes, pops and assignment: copies and pointers, runs of module data,
// room for locals, and the assignment rules with message 4309.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
// Each row names an entry of module op_stack, its arguments in text form and the text form the
// result must have; a failure row gives a message number and text instead. op_check and
// op_check_fail run the rows, so a new case is one more row.
const char* const M = "op_stack";
}  // namespace

TEST(OpStack, PushesAndPops) {
  // The first two rows differ in what gets chopped: after ipush the variable itself changes and
  // hello becomes hel, after push only a copy does.
  op_check(M, {
      {"ipush_then_chop", {stext("hello")}, stext("hel")},
      {"push_then_chop", {stext("hello")}, stext("hello")},
      {"ppush_int", {"a3"}, "a3"},
      {"fpush_two", {}, "a-1"},
      {"lpush_two", {}, "a-1"},
      {"fpush_copies_strings", {}, stext("hello")},
      {"fpush_copies_held_generic", {stext("kept"), stext("x")}, "o" + stext("kept")},
      {"fpush_copies_held_array", {"m3,1Aa1a2", "m2,1Aa9"}, "m3,1Aa1a2"},
      {"fpush_copies_held_pair", {"p2a1l1,x", "p2a2l1,y"}, "p2a1l1,x"},
      {"spush_unset", {}, "b0"},
      {"pop_two", {}, "a1"},
      {"apush_assign", {"a1", "a2"}, "a2"},
      {"rpush_element", {"m4,1Aa5a6a7", "a1"}, "a6"},
  });
  // The rows share number 4301, so only the text tells the causes apart.
  op_check_fail(M, {
      {"fpush_past_the_data", {}, 4301, "Kivran FPUSH: cells beyond the module's data"},
      {"lpush_string", {}, 4301, "Kivran LPUSH: an integer count expected, string given"},
      {"fpush_cuts_a_composite", {}, 4301, "Kivran FPUSH: a composite without its body"},
  });
}

TEST(OpStack, AssignmentRules) {
  // Array indexes start at 0. Storing a9 at index 3 of a two-element array grows it, and the lone
  // A in m5,1Aa1a2Aa9 marks index 2, which got no value.
  op_check(M, {
      {"assign_generic", {"a5"}, "oa5"},
      {"assign_generic_twice", {"a5", stext("x")}, "ol1,x"},
      {"assign_leaves_the_value", {"a5"}, "a5"},
      {"passign_pops", {"a5"}, "a99"},
      {"assign_to_int", {"a5"}, "a5"},
      {"assign_element", {"m3,1Aa1a2", "a1", "a9"}, "m3,1Aa1a9"},
      {"assign_element", {"m3,1Aa1a2", "a3", "a9"}, "m5,1Aa1a2Aa9"},
      {"assign_self", {stext("abc")}, stext("abc")},
      {"assign_copies", {stext("hello")}, stext("hello")},
  });
  const std::string mismatch = "Run-time detected type mismatch during assignment (missing cast?)";
  op_check_fail(M, {
      {"assign_mismatch", {stext("x")}, 4309, mismatch},
      {"assign_generic_to_int", {"a1"}, 4309, mismatch},
  });
}
