// Booleans and times: logic, comparison of unordered values, and the
// messages for wrong types.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_bool";
// After the Q come two arrays, first the keys and then the values, each counting its template: m2
// is the template and one item.
const std::string TABLE_A = "n0,-1Qm2,1Ll1,xm2,1Aa1";  // {x: 1}
const std::string TABLE_B = "n0,-1Qm2,1Ll1,ym2,1Aa2";  // {y: 2}
}  // namespace

TEST(OpBool, Logic) {
  op_check(M, {
      {"not", {"b1"}, "b0"},
      {"not", {"b0"}, "b1"},
  });
}

// Less and greater are false in both directions, so neither result may be used to conclude
// equality. Booleans still compare by value for equality. Tables do not compare by content:
// op_value builds each argument separately, and two tables made from the same text count as
// unequal.
TEST(OpBool, BooleansAndTablesAreUnordered) {
  op_check(M, {
      {"bless", {"b0", "b1"}, "b0"},
      {"bless", {"b1", "b0"}, "b0"},
      {"bgtr", {"b1", "b0"}, "b0"},
      {"bequal", {"b1", "b1"}, "b1"},
      {"bequal", {"b1", "b0"}, "b0"},
      {"bneq", {"b1", "b0"}, "b1"},
      {"bneq", {"b0", "b0"}, "b0"},
      {"table_less", {TABLE_A, TABLE_B}, "b0"},
      {"table_gtr", {TABLE_A, TABLE_B}, "b0"},
      {"table_neq", {TABLE_A, TABLE_B}, "b1"},
      {"table_neq", {TABLE_A, TABLE_A}, "b1"},
  });
}

TEST(OpBool, TimesCompareAsSeconds) {
  op_check(M, {
      {"tless", {"j100", "j200"}, "b1"},
      {"tless", {"j200", "j100"}, "b0"},
      {"tgeq", {"j200", "j200"}, "b1"},
  });
}

// AND is for numbers and NOT for booleans, so each refuses the other's operands. Times can be
// compared but not added.
TEST(OpBool, WrongTypesFailWithAMessage) {
  op_check_fail(M, {
      {"band", {"b1", "b0"}, 4301,
       "Kivran AND: integer or float operands of one type expected, boolean and boolean given"},
      {"not_int", {"a1"}, 4301, "Kivran NOT: a boolean operand expected, integer given"},
      {"tadd", {"j1", "j2"}, 4301,
       "Kivran ADD: integer or float operands of one type expected, time and time given"},
  });
}
