// Binary methods and the messages for wrong types.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
const char* const M = "op_binary";
}  // namespace

// A binary's text is its byte count, then two hex digits for each byte. slice takes a zero-based
// start and a length: start 1 with length 2 gives 0203. A length past the end is cut off, -1 means
// the rest, and a start equal to the size gives an empty binary.
TEST(OpBinary, Methods) {
  op_check(M, {
      {"length", {"s3,007FFF"}, "a3"},
      {"length", {"s0,"}, "a0"},
      {"concat", {"s2,0102", "s1,FF"}, "s3,0102FF"},
      {"concat_var", {"s2,0102", "s1,FF"}, "s3,0102FF"},
      {"concat_var", {"s0,", "s0,"}, "s0,"},
      {"pconcat_top", {"s1,01", "s1,02"}, "a99"},
      {"bin2hex", {"s3,007FFF"}, stext("007FFF")},
      {"bin2hex", {"s0,"}, stext("")},
      {"slice", {"s5,0102030405", "a1", "a2"}, "s2,0203"},
      {"slice", {"s5,0102030405", "a1", "a10"}, "s4,02030405"},
      {"slice", {"s5,0102030405", "a5", "a1"}, "s0,"},
      {"slice", {"s5,0102030405", "a2", "a-1"}, "s3,030405"},
  });
}

// Strings are not taken as binaries, either as receiver or as argument.
TEST(OpBinary, WrongTypesFailWithAMessage) {
  op_check_fail(M, {
      {"length_string", {stext("ab")}, 4301, "Kivran BINARY: binary receiver expected, string given"},
      {"concat_string", {"s1,01", stext("ab")}, 4301,
       "Kivran BINARY: binary argument expected, string given"},
  });
}
