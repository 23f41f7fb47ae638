// Strings: CONCAT and MATCH with swapped operands, every string method,
// and the messages for wrong types, unset values and missing operations.
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
// Runs entries of module op_string on arguments in text form and compares the text form of what
// comes back, or the message number and text for failures. Where a method changes its receiver,
// the plain entry shows the method's result and the _var entry shows the receiver afterwards, so
// both effects are pinned. The bad-pattern test calls op_run itself because it checks just the
// start of the message.
const char* const M = "op_string";
}  // namespace

TEST(OpString, ConcatAndMatch) {
  // The _r entries take the same two operands in the other order. For match_r the pattern comes
  // first, so the last row looks for hello in the text l+o and finds nothing.
  op_check(M, {
      {"concat", {stext("ab"), stext("cd")}, stext("abcd")},
      {"concat_r", {stext("ab"), stext("cd")}, stext("cdab")},
      {"concat", {stext(""), stext("")}, stext("")},
      {"match", {stext("hello"), stext("l+o")}, "b1"},
      {"match", {stext("hello"), stext("^x")}, "b0"},
      {"match_r", {stext("l+o"), stext("hello")}, "b1"},
      {"match_r", {stext("hello"), stext("l+o")}, "b0"},
  });
}

// A negative start counts as 0 without shortening the length, so -3 with length 2 gives ab; a
// length of -1 takes the rest, and a start at the end gives an empty string. rregindex wants the
// last position where a match can begin: in xaayaa that is 5, not 4, where the last run of a's
// starts.
TEST(OpString, Methods) {
  // The boolean of parse, replace and extract chooses between the first match (b0) and every match
  // (b1). A suffix longer than the string leaves chop's receiver alone, and split keeps the empty
  // piece after a trailing separator.
  op_check(M, {
      {"length", {stext("hello")}, "a5"},
      {"length_stk", {stext("hello")}, "a5"},
      {"substr", {stext("abcdef"), "a2", "a3"}, stext("cde")},
      {"substr", {stext("abcdef"), "a-3", "a2"}, stext("ab")},
      {"substr", {stext("abcdef"), "a2", "a-1"}, stext("cdef")},
      {"substr", {stext("abcdef"), "a6", "a1"}, stext("")},
      {"parse", {stext("x=1 y=2"), stext("([a-z]+)=([0-9]+)"), "b0"}, strings({"x", "1"})},
      {"parse", {stext("x=1 y=2"), stext("([a-z]+)=([0-9]+)"), "b1"}, strings({"x", "1", "y", "2"})},
      {"rest", {stext("abcdef"), "a4"}, stext("ef")},
      {"chop", {stext("abc.o"), stext(".o")}, stext("abc")},
      {"chop_var", {stext("abc.o"), stext(".o")}, stext("abc")},
      {"chop", {stext("o"), stext(".o")}, stext("o")},
      {"replace", {stext("baaac"), stext("a+"), stext("[\\0]"), "b1"}, stext("b[aaa]c")},
      {"replace", {stext("abab"), stext("(a)(b)"), stext("\\2\\1"), "b0"}, stext("baab")},
      {"replace", {stext("abab"), stext("a"), stext("x"), "b1"}, stext("xbxb")},
      {"index", {stext("abab"), stext("ab")}, "a0"},
      {"rindex", {stext("abab"), stext("ab")}, "a2"},
      {"index", {stext("abab"), stext("x")}, "a-1"},
      {"rindex", {stext("abab"), stext("x")}, "a-1"},
      {"regindex", {stext("xaayaa"), stext("a+")}, "a1"},
      {"rregindex", {stext("xaayaa"), stext("a+")}, "a5"},
      {"regindex", {stext("xyz"), stext("a+")}, "a-1"},
      {"extract", {stext("abc123def"), stext("[0-9]+"), "b1"}, stext("123")},
      {"extract_var", {stext("abc123def"), stext("[0-9]+"), "b1"}, stext("abcdef")},
      {"extract_var", {stext("abc123def"), stext("[0-9]+"), "b0"}, stext("abc123def")},
      {"extract", {stext("abc"), stext("[0-9]+"), "b1"}, stext("")},
      {"split", {stext("a,b,"), stext(",")}, strings({"a", "b", ""})},
      {"to_kivran", {stext("a42")}, "oa42"},
      {"to_kivran", {stext("l2,ab")}, "ol2,ab"},
      {"to_kivran", {stext("m3,1Aa1a2")}, "om3,1Aa1a2"},
      {"hex2bin", {stext("007FFF")}, "s3,007FFF"},
      {"hex2bin", {stext("0aff")}, "s2,0AFF"},
  });
}

TEST(OpString, ReplaceChangesTheReceiverAndThePFormPushesNothing) {
  // a99 is none of the arguments: it can be on top only if the P form pushed no result over it.
  op_check(M, {
      {"replace_var", {stext("abab"), stext("b"), stext("c"), "b1"}, stext("acac")},
      {"replace_var", {stext("abab"), stext("b"), stext("c"), "b0"}, stext("acab")},
      {"preplace_top", {stext("abab"), stext("b"), stext("c"), "b1"}, "a99"},
  });
}

// A copy shares its source's text until one of them changes in place.
TEST(OpString, ChangingASharedCopyLeavesTheOthers) {
  // Each result joins two strings, the untouched one first: abc.o followed by the chopped abc. If
  // the change reached the shared text, the first half would be cut too.
  op_check(M, {
      {"chop_shared", {stext("abc.o"), stext(".o")}, stext("abc.oabc")},
      {"extract_shared", {stext("abc123def"), stext("[0-9]+")}, stext("abc123defabcdef")},
      {"chop_element", {stext("abc.o"), stext(".o")}, stext("abc.oabc")},
  });
}

TEST(OpString, ABadPatternFailsTheInstruction) {
  outcome r = op_run(M, "match", {stext("abc"), stext("(")});
  EXPECT_FALSE(r.ok);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // and leaves the rest of the message open.
  EXPECT_EQ(r.text.rfind("Kivran execution aborted in module op_string", 0), 0u) << r;
  r = op_run(M, "regindex", {stext("abc"), stext("[")});
  EXPECT_FALSE(r.ok);
}

TEST(OpString, WrongTypesUnsetValuesAndMissingOperations) {
  // Messages for two operands name the types in operand order, hence "string and integer" for
  // concat_int but "integer and string" for match_int.
  op_check_fail(M, {
      {"concat_int", {stext("a"), "a1"}, 4301,
       "Kivran CONCAT: string operands expected, string and integer given"},
      {"match_int", {"a1", stext("x")}, 4301,
       "Kivran MATCH: string operands expected, integer and string given"},
      {"length_int", {"a1"}, 4301, "Kivran STRING: string receiver expected, integer given"},
      {"substr_str", {stext("abc"), stext("1"), "a2"}, 4301,
       "Kivran STRING: integer argument expected, string given"},
      {"index_unset", {stext("abc")}, 4300, "Attempt to access uninitialized data"},
      {"length_unset", {}, 4300, "Attempt to access uninitialized data"},
      {"to_kivran", {stext("R")}, 5300, "illegal string representation of Kivran data"},
      {"char_count", {stext("abc")}, 4301,
       "Kivran STRING: string method getCharCount (201) is not supported"},
      {"length_in_acp", {stext("abc")}, 4301,
       "Kivran STRING: string method lengthInACP (202) is not supported"},
      {"substr_in_chars", {stext("abc"), "a0", "a1"}, 4301,
       "Kivran STRING: string method substr_in_chars (203) is not supported"},
  });
}
