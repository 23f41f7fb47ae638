// Array methods: each method with its result and its effect on the
// receiver, the P forms, and the messages for wrong types and missing
// elements.
#include "kiv/dary.h"
#include "tests/kiv/op_fixture.h"

using namespace optest;

namespace {
// Module that each op_run below calls into. Its functions come from the library that op_set loads
// once for the whole process, so the tests share one object set.
const char* const M = "op_array";
}  // namespace

// Looks only at what a method answers; its effect on the receiver is tested next. min and max
// answer an index, not a value: {5, 6} gives 0 and 1, and an empty array gives -1. push and insert
// also answer the index of the new element, while pop, delete and shift answer the element
// removed.
TEST(OpArray, MethodResults) {
  op_check(M, {
      {"join", {strings({"x", "y", "z"}), stext(", ")}, stext("x, y, z")},
      {"join", {strings({}), stext(",")}, stext("")},
      {"push", {ints({1, 2, 3}), "a4"}, "a3"},
      {"pop", {ints({1, 2, 3})}, "a3"},
      {"size", {ints({1, 2, 3})}, "a3"},
      {"size_unset", {}, "a0"},
      {"min", {ints({5, 6})}, "a0"},
      {"max", {ints({5, 6})}, "a1"},
      {"max", {ints({})}, "a-1"},
      {"insert", {ints({1, 2, 3}), "a1", "a9"}, "a1"},
      {"delete", {ints({1, 2, 3}), "a1"}, "a2"},
      {"shift", {ints({1, 2, 3})}, "a1"},
      {"unshift", {ints({1, 2, 3}), "a0"}, "a0"},
  });
}

// The count in an array's text includes the template. Inserting at index 3 into {1} therefore
// gives "m5,1Aa1AAa9": the template A, then 1, two unset elements that fill the gap, and 9.
// push_unset gets no array argument, only the 7, and still ends with {7}. In an array of generics
// the element keeps its own type behind an "o".
TEST(OpArray, MethodsChangeTheReceiver) {
  op_check(M, {
      {"push_var", {ints({1, 2, 3}), "a4"}, ints({1, 2, 3, 4})},
      {"push_unset", {"a7"}, ints({7})},
      {"push_generic", {"m1,1O", stext("s")}, "m2,1Ool1,s"},
      {"pop_var", {ints({1, 2, 3})}, ints({1, 2})},
      {"insert_var", {ints({1, 2, 3}), "a1", "a9"}, ints({1, 9, 2, 3})},
      {"insert_var", {ints({1}), "a3", "a9"}, "m5,1Aa1AAa9"},
      {"delete_var", {ints({1, 2, 3}), "a1"}, ints({1, 3})},
      {"shift_var", {ints({1, 2, 3})}, ints({2, 3})},
      {"unshift_var", {ints({1, 2, 3}), "a0"}, ints({0, 1, 2, 3})},
      {"clear_var", {ints({1, 2, 3})}, ints({})},
      {"sort_var", {ints({3, 1, 2})}, ints({1, 2, 3})},
      {"sort_strings", {strings({"b", "a", "c"})}, strings({"a", "b", "c"})},
      {"concat_var", {ints({1, 2}), ints({3})}, ints({1, 2, 3})},
      {"concat_var", {ints({}), ints({})}, ints({})},
  });
}

// If the P form left the removed element on the stack, the answer would be 2 instead of 99.
TEST(OpArray, ThePFormPushesNothing) {
  op_check(M, {{"ppop_top", {ints({1, 2})}, "a99"}});
}

// PARRAY pop releases the removed string: the array's element pool holds
// one block fewer than before (ARRAY pop moves it out in the same way).
TEST(OpArray, PArrayPopReleasesTheRemovedString) {
  // The result goes into a pool opened here because op_run closes its own before it returns, and
  // the array must still be alive when its blocks are counted. A failed call gives -1, so an empty
  // dval is never asked for its pool.
  auto element_blocks = [](const char* fn, std::string* text) {
    mtxid pool = mtx_open();
    dval r = {};
    outcome o = op_run(M, fn, {strings({"aaaa", "bbbb", "cccc"})}, pool, &r);
    EXPECT_TRUE(o.ok) << o;
    *text = o.value;
    int32_t n = o.ok ? mtx_block_count(dary_mtxid(&r)) : -1;
    mtx_close(pool);
    return n;
  };
  std::string same, popped, moved;
  int32_t before = element_blocks("same_strings", &same);
  int32_t after = element_blocks("ppop_strings", &popped);
  int32_t after_move = element_blocks("pop_strings", &moved);
  EXPECT_EQ(same, strings({"aaaa", "bbbb", "cccc"}));
  EXPECT_EQ(popped, strings({"aaaa", "bbbb"}));
  EXPECT_EQ(moved, popped);
  // Only the difference from the untouched array is checked, so the test does not depend on how
  // many blocks an array of three strings takes.
  EXPECT_EQ(after, before - 1);
  EXPECT_EQ(after_move, before - 1);
}

// An argument of the wrong type is refused, not converted: the string "0" does not serve as index
// 0. A missing element (4402) and an unset receiver (4300) are separate errors, so pop on {} and
// pop on nothing differ.
TEST(OpArray, WrongTypesAndMissingElements) {
  op_check_fail(M, {
      {"push_string", {ints({1}), stext("x")}, 4301,
       "Kivran ARRAY: integer element expected, string given"},
      {"join_ints", {ints({1}), stext(",")}, 4405, "attempt to join non-string array"},
      {"size_int", {"a1"}, 4301, "Kivran ARRAY: array receiver expected, integer given"},
      {"delete_string", {ints({1}), stext("0")}, 4301,
       "Kivran ARRAY: integer argument expected, string given"},
      {"concat_strings", {ints({1}), strings({"x"})}, 4301,
       "Kivran PARRAY: array(integer) expected, array(string) given"},
      {"pop", {ints({})}, 4402, "attempt to access non-existent array element"},
      {"delete", {ints({1}), "a5"}, 4402, "attempt to access non-existent array element"},
      {"pop_unset", {}, 4300, "Attempt to access uninitialized data"},
  });
}
