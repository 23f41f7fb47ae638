// Conversions and tests: CAST between the base types, TCAST, INIT, 2ASC
// and GENERIC, the messages for conversions that do not exist, and the
// opcodes without an operation.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_conv";
}  // namespace

// Strings are read with C prefixes, so 0x1A is 26 and 010 is octal 8. Only the exact spelling
// counts for booleans: "Yes" is false. Floats are cut toward zero. An integer becomes four bytes,
// lowest first: 258 is 0x0102 and gives 02010000.
TEST(OpConv, Casts) {
  op_check(M, {
      {"int_to_string", {"a-42"}, stext("-42")},
      {"string_to_int", {stext("0x1A")}, "a26"},
      {"string_to_int", {stext("010")}, "a8"},
      {"string_to_boolean", {stext("yes")}, "b1"},
      {"string_to_boolean", {stext("Yes")}, "b0"},
      {"float_to_int", {ftext(-2.7f)}, "a-2"},
      {"int_to_float", {"a3"}, ftext(3.0f)},
      {"boolean_to_string", {"b1"}, stext("TRUE")},
      {"int_to_binary", {"a258"}, "s4,02010000"},
      {"int_to_generic", {"a5"}, "oa5"},
      {"generic_to_int", {"a5"}, "a5"},
      {"pair_to_array", {"p2a1a2"}, "m3,1Aa1a2"},
      {"cast_pointer", {"a7"}, stext("7")},
      {"many_casts", {"a25"}, "a25"},
  });
}

// Arrays are not converted element by element, even though an integer alone casts to a string. A
// generic holding the wrong type has its own number, 5001.
TEST(OpConv, ConversionsThatDoNotExist) {
  op_check_fail(M, {
      {"string_to_array", {stext("x")}, 4301,
       "Kivran CAST: no conversion from string to array(integer)"},
      {"ints_to_strings", {"m2,1Aa1"}, 4301,
       "Kivran CAST: no conversion from array(integer) to array(string)"},
      {"generic_to_int", {stext("x")}, 5001, "operand of generic cast has an incompatible type"},
  });
}

TEST(OpConv, TcastChecksTheHeldType) {
  op_check(M, {
      {"tcast_int", {"a5"}, "a5"},
      {"tcast_ints", {"m2,1Aa1"}, "b1"},
  });
  // A mismatch fails with the abort line alone.
  for (auto args : std::vector<std::vector<std::string>>{{stext("x")}, {"m2,1Ll1,a"}}) {
    // op_check_fail does not fit here, since it wants one abort line below the top message and
    // here that line is itself on top. The first letter of the argument picks the function: a
    // string goes to tcast_int, an array of strings to tcast_ints.
    outcome r = op_run(M, args[0][0] == 'l' ? "tcast_int" : "tcast_ints", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Kivran execution aborted in module op_conv", 0), 0u) << r;
  }
}

// 2ASC answers a string that holds the value text, so the string "ab" becomes the five characters
// l2,ab. Type names come from the templates: the table has no entries and is still
// table(string,integer).
TEST(OpConv, InitTextAndTypeName) {
  op_check(M, {
      {"init_set", {"a1"}, "b1"},
      {"init_unset", {}, "b0"},
      {"to_ascii_int", {"a42"}, stext("a42")},
      {"to_ascii_string", {stext("ab")}, stext("l2,ab")},
      {"to_ascii_generic", {"a42"}, stext("oa42")},
      {"type_name", {"a1"}, stext("integer")},
      {"type_name", {"m2,1Aa1"}, stext("array(integer)")},
      {"type_name", {"n0,-1Qm1,1Lm1,1A"}, stext("table(string,integer)")},
      {"type_name_pair", {"p2a1a2"}, stext("*composite*(integer,integer)")},
  });
}

// These functions share a module with the casts above that run, so the failure comes when the
// opcode is executed, not when the library is loaded.
TEST(OpConv, OpcodesWithoutAnOperationFailWithAMessage) {
  op_check_fail(M, {
      {"pat", {}, 4301, "Kivran opcode PAT (21) is not supported"},
      {"coll", {}, 4301, "Kivran opcode COLL (43) is not supported"},
      {"conn", {}, 4301, "Kivran opcode CONN (44) is not supported"},
      {"proc", {}, 4301, "Kivran opcode PROC (46) is not supported"},
      {"prod", {}, 4301, "Kivran opcode PROD (60) is not supported"},
  });
}
