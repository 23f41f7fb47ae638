// Composites: MKCOMP on the heap and in place, CPUSH, fields, nesting.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_comp";
// Unlike an array, a composite has no template in its text, so p2 is followed by exactly two
// members.
const std::string PAIR = "p2a1l1,x";  // {1, "x"}
}  // namespace

TEST(OpComp, MakeAndUnpack) {
  op_check(M, {
      {"make", {"a1", stext("x")}, PAIR},
      {"make_field2", {"a1", stext("x")}, stext("x")},
      {"make_in_place", {"a1", stext("x")}, PAIR},
      {"make_in_place_field1", {"a1", stext("x")}, "a1"},
      {"cpush", {PAIR}, PAIR},
      {"cpush_field2", {PAIR}, stext("x")},
      {"cpush_count", {PAIR}, "a3"},
      {"cpush_int", {"a5"}, "a5"},
      {"equal", {PAIR, PAIR}, "b1"},
      {"equal", {PAIR, "p2a2l1,x"}, "b0"},
  });
}

// The size given to MKCOMP includes the count cell, so size 1 leaves no members and prints as p0.
TEST(OpComp, SizeOneHoldsOnlyTheCountCell) {
  op_check(M, {
      {"make_empty", {}, "a42"},
      {"make_empty_value", {}, "p0"},
  });
}

// The 5 after the outer p is not the number of direct members, which are just PAIR and 5.
TEST(OpComp, MembersLaidOutInPlaceNest) {
  op_check(M, {{"nest", {PAIR, "a5"}, "p5" + PAIR + "a5"}});
  op_check_fail(M, {{"nest_held", {PAIR}, 4301,
                     "Kivran MKCOMP: a composite member must be laid out in place"}});
}
