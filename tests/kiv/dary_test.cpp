// Arrays: growth, element access and its messages, insertion, removal,
// joining, copies and moves between pools, comparison, sorting, conversions
// and what the reference tracking is told.
#include "kiv/dutl_block.h"
#include "tests/kiv/container_fixture.h"

namespace {

// Drives the dary functions, and the dutl ones that handle arrays, and checks the outcome mainly
// through short texts that write makes and read takes back. Slot 0 of a block holds the template
// that new elements start as, and asize counts it, so n elements give asize n + 1. In
// m3,1Ll1,al2,bc the numbers are asize 3 and esize 1, L is an unset string as template, and the
// elements are a and bc with their lengths; MA is an unset integer array. Tests that look at a
// message empty the stack first.
class DaryTest : public ValueTest {
 protected:
  dval int_array() { return array_of(scalar(BT_INTEGER, 0, false)); }
  // The array is realized even for an empty list, so {} gives a set array without elements and not
  // an unset one.
  dval string_array(std::initializer_list<const char*> items) {
    dval a = array_of(unset_of(BT_STRING, MTXID_BAD));
    EXPECT_TRUE(dary_realize(&a));
    for (const char* s : items) push(&a, {str_cell(s)});
    return a;
  }
  DARY* block(const dval& a) { return dary_block(&a); }
};

// Capacity grows by a quarter of itself, rounded down, until it is greater than the slots needed.
// Index 3 needs 5 slots with the template: 4 grows to 5, which is not greater, then to 6. Index 4
// needs 6 and fits the 6 at hand, so nothing grows. Index 5 needs 7, and 6 goes to 7 and then 8.
TEST_F(DaryTest, CapacityGrowsByAQuarterUntilItExceedsTheSlotsNeeded) {
  struct Step {
    int32_t index, capacity, asize;
  };
  // Elements written one after another into a fresh empty array.
  const Step steps[] = {{0, 4, 2}, {1, 4, 3}, {2, 4, 4},  {3, 6, 5},  {4, 6, 6},
                        {5, 8, 7}, {6, 8, 8}, {7, 10, 9}, {8, 10, 10}, {9, 12, 11}};
  dval a = int_array();
  ASSERT_TRUE(dary_realize(&a));
  EXPECT_EQ(block(a)->capacity, 4);
  EXPECT_EQ(block(a)->asize, 1);
  for (const Step& s : steps) {
    ASSERT_NE(dary_elem(&a, s.index, 1), nullptr);
    EXPECT_EQ(block(a)->capacity, s.capacity) << "index " << s.index;
    EXPECT_EQ(block(a)->asize, s.asize) << "index " << s.index;
  }
}

TEST_F(DaryTest, WritingFarAheadLeavesTheSkippedElementsAsTheTemplate) {
  dval a = int_array();
  ASSERT_TRUE(dary_realize(&a));
  // Index 9 needs 11 slots with the template, so the capacity goes 4, 5, 6, 7, 8, 10, 12 in this
  // one call.
  dval* e = dary_elem(&a, 9, 1);
  ASSERT_NE(e, nullptr);
  *e = int_cell(7);
  EXPECT_EQ(block(a)->capacity, 12);
  EXPECT_EQ(block(a)->asize, 11);
  for (int32_t i = 0; i < 9; i++) EXPECT_FALSE(dval_is_set(dary_elem(&a, i, 0))) << i;
  EXPECT_EQ(write(a), "m11,1AAAAAAAAAAa7");

  // An unset array is first realized with room for the index, then grown.
  dval u = int_array();
  ASSERT_NE(dary_elem(&u, 9, 1), nullptr);
  EXPECT_EQ(block(u)->capacity, 12);
  EXPECT_EQ(dary_count(&u), 10);
}

TEST_F(DaryTest, BadAccessesGiveTheirMessages) {
  struct Case {
    const char* what;
    bool realize;
    int32_t index;
    int create;
    int32_t id;
    int sev;
  };
  // Reading past the end gives 4401 and reading an unset array 4400, both with severity 2. A
  // negative index gives 4402 with severity 1, with or without create, and in the last row also
  // for an array that create could have realized.
  const Case cases[] = {
      {"element 0 of an empty set array", true, 0, 0, 4401, 2},
      {"element 0 of an unset array", false, 0, 0, 4400, 2},
      {"element -1 of a set array", true, -1, 0, 4402, 1},
      {"element -1 with create", true, -1, 1, 4402, 1},
      {"element -1 of an unset array with create", false, -1, 1, 4402, 1},
  };
  for (const Case& c : cases) {
    emi_clear(0);
    dval a = int_array();
    if (c.realize) {
      ASSERT_TRUE(dary_realize(&a));
    }
    EXPECT_EQ(dary_elem(&a, c.index, c.create), nullptr) << c.what;
    EXPECT_EQ(emi_top(0), c.id) << c.what;
    EXPECT_EQ(emi_topsev(0), c.sev) << c.what;
  }
}

TEST_F(DaryTest, InsertMovesLaterElementsUpAndFillsGapsWithTheTemplate) {
  struct Case {
    std::initializer_list<const char*> before;
    int32_t index;
    const char* after;
  };
  // An index equal to the count appends. Index 5 after a single element leaves indexes 1 to 4 as
  // unset strings, which makes 7 slots: the template, a, four fillers and x.
  const Case cases[] = {
      {{"a", "b", "c"}, 2, "m5,1Ll1,al1,bl1,xl1,c"},
      {{"a"}, 5, "m7,1Ll1,aLLLLl1,x"},
      {{}, 0, "m2,1Ll1,x"},
      {{"a", "b"}, 0, "m4,1Ll1,xl1,al1,b"},
      {{"a", "b"}, 2, "m4,1Ll1,al1,bl1,x"},
  };
  for (const Case& c : cases) {
    dval a = string_array(c.before);
    dval x = str_cell("x");
    ASSERT_TRUE(dary_insert(&a, c.index, &x));
    EXPECT_EQ(write(a), c.after);
  }
  dval a = string_array({"a"});
  dval x = str_cell("x");
  emi_clear(0);
  EXPECT_FALSE(dary_insert(&a, -1, &x));
  EXPECT_EQ(emi_top(0), 4402);
}

// Each appended copy of one string has a block of its own in the element
// pool: changing the source or one element leaves every other element's
// text as it was.
TEST_F(DaryTest, AppendedCopiesOfOneStringOwnTheirText) {
  dval a = string_array({});
  dval x = str_cell("same");
  for (int i = 0; i < 100; i++) ASSERT_TRUE(dary_insert(&a, i, &x));
  ASSERT_EQ(dary_count(&a), 100);
  dstr* grown = dstr_append(pool, dstr_of(&x), "!", 1);
  ASSERT_NE(grown, nullptr);
  // Appending may give another block, so the cell has to be pointed at the result; the changed
  // element below is treated the same way.
  dval_set_ptr(&x, grown);
  dval* e = dary_elem(&a, 37, 0);
  dstr* changed = dstr_set(dval_get_uval(e), dstr_of(e), "other", 5);
  ASSERT_NE(changed, nullptr);
  dval_set_ptr(e, changed);
  for (int32_t i = 0; i < 100; i++) {
    const dval* c = dary_elem(&a, i, 0);
    EXPECT_EQ(str_of(c), i == 37 ? "other" : "same") << i;
    EXPECT_EQ(dval_get_uval(c), dary_mtxid(&a)) << i;
    EXPECT_EQ(dval_get_flags(c), INIT | ABSP) << i;
    if (i > 0) {
      EXPECT_NE(dval_get_ptr(c), dval_get_ptr(dary_elem(&a, i - 1, 0))) << i;
    }
  }
  EXPECT_EQ(str_of(&x), "same!");
}

TEST_F(DaryTest, InsertingAnElementOfTheSameArrayCopiesIt) {
  dval a = string_array({"a", "b", "c", "d"});
  // The source cell lies inside the array that the insertion shifts. Once the cells have moved up,
  // index 3 holds c, so d has to be secured before that.
  ASSERT_TRUE(dary_insert(&a, 0, dary_elem(&a, 3, 0)));
  EXPECT_EQ(write(a), "m6,1Ll1,dl1,al1,bl1,cl1,d");
}

// A moved value's block becomes the element's: it outlives the value's own
// pool, and the value is left without storage.
TEST_F(DaryTest, InsertingWithoutCopyMovesTheStorage) {
  dval a = string_array({"a", "b"});
  mtxid temp = MTX_OPEN(temp);
  dval x = zero_cell();
  ASSERT_TRUE(dstr_make_value(temp, &x, "moved", 5));
  const void* b = dval_get_ptr(&x);
  ASSERT_TRUE(dary_insert(&a, 1, &x, 0));
  EXPECT_EQ(dval_get_ptr(dary_elem(&a, 1, 0)), b);
  EXPECT_EQ(dutl_block_of(&x), nullptr);
  // x no longer owns the text, so freeing it and closing the pool it came from must both leave the
  // element intact.
  ASSERT_TRUE(dutl_free(&x));
  mtx_close(temp);
  EXPECT_EQ(write(a), "m4,1Ll1,al5,movedl1,b");
}

TEST_F(DaryTest, RemoveMovesLaterElementsDown) {
  dval a = string_array({"a", "b"});
  dval got = zero_cell();
  ASSERT_TRUE(dary_remove(pool, &a, 0, &got));
  EXPECT_EQ(block(a)->asize, 2);
  EXPECT_EQ(write(a), "m2,1Ll1,b");
  EXPECT_EQ(str_of(&got), "a");
  EXPECT_EQ(dval_get_uval(&got), pool);
  // Without a destination the value just goes.
  ASSERT_TRUE(dary_remove(pool, &a, 0, nullptr));
  EXPECT_EQ(write(a), "m1,1L");
  // The array is empty by now. dary_remove answers 4402 with severity 2 for negative and
  // past-the-end indexes alike, where dary_elem tells the two apart.
  for (int32_t index : {0, -1, 2}) {
    emi_clear(0);
    EXPECT_FALSE(dary_remove(pool, &a, index, nullptr)) << index;
    EXPECT_EQ(emi_top(0), 4402) << index;
    EXPECT_EQ(emi_topsev(0), 2) << index;
  }
}

TEST_F(DaryTest, PopAndCopySlotKeepTheRestInPlace) {
  dval a = string_array({"a", "b", "c"});
  // Copying the last element over the first and then popping removes a without shifting the rest,
  // at the price of the order: a, b, c becomes c, b.
  ASSERT_TRUE(dary_copy_slot(&a, 2, 0));
  ASSERT_TRUE(dary_pop(&a));
  EXPECT_EQ(write(a), "m3,1Ll1,cl1,b");
  ASSERT_TRUE(dary_pop(&a));
  ASSERT_TRUE(dary_pop(&a));
  EXPECT_FALSE(dary_pop(&a));
}

TEST_F(DaryTest, JoinPutsTheJoinerBetweenElements) {
  struct Case {
    std::initializer_list<const char*> items;
    const char* joiner;
    const char* joined;
  };
  // A joiner stands between neighbours even when one of them is empty, so x, an empty text and z
  // give x--z. A single element gets no joiner, and an empty array gives an empty text.
  const Case cases[] = {
      {{"x", "y", "z"}, ", ", "x, y, z"}, {{}, ", ", ""},          {{"x"}, "-", "x"},
      {{"x", "", "z"}, "-", "x--z"},      {{"a", "b"}, "", "ab"},
  };
  for (const Case& c : cases) {
    dval a = string_array(c.items);
    dval j = str_cell(c.joiner);
    dval r = zero_cell();
    ASSERT_TRUE(dary_join(pool, &a, &j, &r));
    EXPECT_EQ(str_of(&r), c.joined);
    EXPECT_EQ(dval_get_uval(&r), pool);
  }
  // Unset elements count as empty texts.
  dval a = string_array({"x"});
  ASSERT_NE(dary_elem(&a, 2, 1), nullptr);
  dval j = str_cell("+");
  dval r = zero_cell();
  ASSERT_TRUE(dary_join(pool, &a, &j, &r));
  EXPECT_EQ(str_of(&r), "x++");

  dval ints = read("m2,1Aa1");
  emi_clear(0);
  EXPECT_FALSE(dary_join(pool, &ints, &j, &r));
  EXPECT_EQ(emi_top(0), 4405);
}

TEST_F(DaryTest, AssignWithoutCopyMovesTheBlockToTheDestinationPool) {
  mtxid other = MTX_OPEN(other);
  dval src = read("m3,1Ll1,al2,bc", DUTL_TEXT, other);
  dval dst = array_of(unset_of(BT_STRING, MTXID_BAD));
  // The move leaves the source marked as set but without a block, while the destination's cell and
  // the block itself name the destination's pool. The element texts have to come along, or closing
  // the old pool would take them away.
  ASSERT_TRUE(dutl_assign(&dst, &src, 0));
  EXPECT_TRUE(dval_is_set(&src));
  EXPECT_EQ(dval_get_ptr(&src), nullptr);
  EXPECT_EQ(dval_get_uval(&dst), pool);
  EXPECT_EQ(block(dst)->amtx, pool);
  mtx_close(other);
  // The moved block and its elements outlive the source's pool.
  EXPECT_EQ(write(dst), "m3,1Ll1,al2,bc");
  // Freeing the emptied source is harmless.
  EXPECT_TRUE(dutl_free(&src));
}

TEST_F(DaryTest, AssignWithCopyGivesIndependentArrays) {
  dval src = string_array({"a", "b"});
  dval dst = string_array({"old"});
  ASSERT_TRUE(dutl_assign(&dst, &src, 1));
  ASSERT_TRUE(dary_remove(pool, &src, 0, nullptr));
  dval c = str_cell("c");
  ASSERT_TRUE(dutl_assign(dary_elem(&dst, 1, 0), &c, 1));
  EXPECT_EQ(write(src), "m2,1Ll1,b");
  EXPECT_EQ(write(dst), "m3,1Ll1,al1,c");
}

TEST_F(DaryTest, AssigningAnElementToItsOwnArray) {
  for (int copy : {1, 0}) {
    // The outer array holds the arrays 1, 2 and 3 alone, and its own element 0 becomes its new
    // value. That source sits inside the contents being replaced, so it must be taken out before
    // they are freed, whether copied or moved.
    dval a = read("m3,1MAm3,1Aa1a2m2,1Aa3");
    ASSERT_TRUE(dutl_assign(&a, dary_elem(&a, 0, 0), copy)) << copy;
    EXPECT_EQ(write(a), "m3,1Aa1a2") << copy;
  }
}

TEST_F(DaryTest, CompareLooksAtTypesLengthsAndEverySlot) {
  struct Case {
    const char *a, *b;
    int result;
  };
  // The results here are 0 for equal and 2 for different, without an order. An unset array differs
  // from an empty set one (MA and m1,1A), and the template is compared too: 0 as template differs
  // from an unset one although the elements agree.
  const Case cases[] = {
      {"m3,1Aa1a2", "m3,1Aa1a2", 0},   {"m3,1Aa1a2", "m2,1Aa1", 2},   {"m3,1Aa1a2", "m3,1Aa1a3", 2},
      {"m2,1Aa1", "m2,1Ll1,1", 2},     {"MA", "MA", 0},               {"MA", "m1,1A", 2},
      {"m2,1a0a1", "m2,1Aa1", 2},      {"m2,4p2ALp2a5l2,ab", "m2,4p2ALp2a5l2,ab", 0},
      {"m2,4p2ALp2a5l2,ab", "m2,4p2ALp2a5l2,ac", 2},
  };
  for (const Case& c : cases) {
    dval a = read(c.a), b = read(c.b);
    EXPECT_EQ(dutl_compare(&a, &b), c.result) << c.a << " vs " << c.b;
  }
}

TEST_F(DaryTest, ConcatAppendsCopies) {
  dval a = string_array({"a"});
  dval b = string_array({"b", "c"});
  ASSERT_TRUE(dary_concat(&b, &a));
  EXPECT_EQ(write(a), "m4,1Ll1,al1,bl1,c");
  // Appending an array to itself has to stop at the count it started with: b, c becomes b, c, b, c
  // and does not run on into the new elements.
  ASSERT_TRUE(dary_concat(&b, &b));
  EXPECT_EQ(write(b), "m5,1Ll1,bl1,cl1,bl1,c");
  dval u = array_of(unset_of(BT_STRING, MTXID_BAD));
  emi_clear(0);
  EXPECT_FALSE(dary_concat(&u, &a));
  EXPECT_EQ(emi_top(0), 4400);
}

TEST_F(DaryTest, SortOrdersElementsAndLeavesTheTemplate) {
  struct Case {
    const char *before, *after;
  };
  // The first row has 9 as its template. Sorted along with the elements it would end up last, but
  // it stays in slot 0.
  const Case cases[] = {
      {"m4,1a9a3a1a2", "m4,1a9a1a2a3"},
      {"m4,1Ll1,cl2,bbl1,a", "m4,1Ll1,al2,bbl1,c"},
      {"m4,1Kk2.5k-1k0.5", "m4,1Kk-1k0.5k2.5"},
      {"m1,1A", "m1,1A"},
  };
  for (const Case& c : cases) {
    dval a = read(c.before);
    ASSERT_TRUE(dary_sort(&a));
    EXPECT_EQ(write(a), c.after);
  }
  dval comps = read("m2,3p1Ap1a1");
  EXPECT_FALSE(dary_sort(&comps));
}

TEST_F(DaryTest, ClearFreesElementsButKeepsATemplateWithStorage) {
  // The template here is the set string x, not an unset one. It survives the clearing, and writing
  // index 1 afterwards fills both new slots with x.
  dval a = read("m3,1l1,xl1,al1,b");
  ASSERT_TRUE(dary_clear(&a));
  EXPECT_EQ(dary_count(&a), 0);
  EXPECT_EQ(write(a), "m1,1l1,x");
  ASSERT_NE(dary_elem(&a, 1, 1), nullptr);
  EXPECT_EQ(write(a), "m3,1l1,xl1,xl1,x");
  // An unset array is realized empty.
  dval u = int_array();
  ASSERT_TRUE(dary_clear(&u));
  EXPECT_EQ(write(u), "m1,1A");
}

TEST_F(DaryTest, NewElementsDoNotShareTheTemplatesStorage) {
  dval a = read("m1,1l1,x");
  dval* e = dary_elem(&a, 0, 1);
  ASSERT_NE(e, nullptr);
  dval y = str_cell("yy");
  ASSERT_TRUE(dutl_assign(e, &y, 1));
  dval z = str_cell("z");
  ASSERT_TRUE(dary_insert(&a, 0, &z));
  EXPECT_EQ(write(a), "m3,1l1,xl1,zl2,yy");
}

TEST_F(DaryTest, DeepCopyOwnsEverything) {
  const char* text = "m3,1Oob1ol2,hi";
  mtxid other = MTX_OPEN(other);
  dval src = read(text, DUTL_TEXT, other);
  dval dst = zero_cell();
  ASSERT_TRUE(dutl_copy_into(pool, &src, &dst));
  mtx_close(other);
  EXPECT_EQ(write(dst), text);
  EXPECT_EQ(dval_get_uval(&dst), pool);
  EXPECT_EQ(mtx_parent(block(dst)->emtx), pool);
}

TEST_F(DaryTest, ArraysOfCompositesKeepTheirBodiesInPlace) {
  dval a = read("m2,4p2ALp2a5l2,ab");
  EXPECT_EQ(block(a)->esize, 4);
  EXPECT_EQ(dary_elem_type(&a), BT_COMP);
  dval member = comp({int_cell(6), str_cell("cd")});
  dval* e = dary_elem(&a, 1, 1);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(dutl_assign(e, &member, 1));
  EXPECT_EQ(write(a), "m3,4p2ALp2a5l2,abp2a6l2,cd");
  dval got = zero_cell();
  // The removed body has to be taken out whole, with its string, before the later element moves
  // down over its cells.
  ASSERT_TRUE(dary_remove(pool, &a, 0, &got));
  EXPECT_EQ(write(got), "p2a5l2,ab");
  EXPECT_EQ(write(a), "m2,4p2ALp2a6l2,cd");
}

TEST_F(DaryTest, FromCompositeCopiesMembersOfTheElementType) {
  dval c = comp({int_cell(1), int_cell(2), int_cell(3)});
  dval target = int_array();
  dval* r = dutl_cast(pool, &c, &target, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(write(*r), "m4,1Aa1a2a3");
  dval_reset_tmp();

  struct Case {
    dval target;
    const char* what;
  };
  dval mixed = comp({int_cell(1), str_cell("a")});
  // The second target is refused although mixed has the shape of one such element: its members are
  // what would become elements, and they are not composites.
  const Case bad[] = {
      {int_array(), "a string among integers"},
      {array_of(comp({int_cell(1), str_cell("a")})), "composite elements"},
  };
  for (const Case& b : bad) {
    emi_clear(0);
    dval t = b.target;
    EXPECT_EQ(dary_from_composite(pool, &mixed, &t), nullptr) << b.what;
    EXPECT_EQ(emi_top(0), 4403) << b.what;
  }
}

TEST_F(DaryTest, FromGenericListCarriesTheWordsWithTheirTypes) {
  // No count is passed, so the 0 word ends the list, and types has no entry for it. The word 7
  // comes out as the boolean 1.
  const uint32_t words[] = {5, 7, 12, 0};
  const int types[] = {BT_INTEGER, BT_BOOLEAN, BT_TIME};
  dval a = zero_cell();
  ASSERT_TRUE(dary_from_generic_list(pool, words, types, &a));
  EXPECT_EQ(dary_elem_type(&a), BT_GENERIC);
  EXPECT_EQ(write(a), "m4,1Ooa5ob1oj12");
}

TEST_F(DaryTest, ReferenceTrackingHearsOfMovedAndVanishingCells) {
  dval a = read("m4,1Aa1a2a3");
  dval_set_ref_hooks(recording_hooks());
  ref_calls().clear();
  // Removing element 0: its cell goes, elements 1 and 2 move down one slot.
  dval* e0 = dary_elem(&a, 0, 0);
  ASSERT_TRUE(dary_remove(pool, &a, 0, nullptr));
  // The vanishing cell is reported first, as a range from e0 to e0, and then the move of e0 + 1
  // through e0 + 2 down to e0. In the other order, a reference just moved to e0 would be dropped
  // along with the old one.
  ASSERT_EQ(ref_calls().size(), 2u);
  EXPECT_EQ(ref_calls()[0].kind, 'i');
  EXPECT_EQ(ref_calls()[0].a, e0);
  EXPECT_EQ(ref_calls()[0].b, e0);
  EXPECT_EQ(ref_calls()[1].kind, 'r');
  EXPECT_EQ(ref_calls()[1].a, e0 + 1);
  EXPECT_EQ(ref_calls()[1].b, e0 + 2);
  EXPECT_EQ(ref_calls()[1].c, e0);

  // Growing the block: every used cell is rebased onto the new block.
  ref_calls().clear();
  // The range starts at the template cell: 3 slots in use make it old_first to old_first + 2.
  // After the growth the old address is compared but not read through.
  const dval* old_first = block(a)->cells;
  int32_t used = block(a)->asize;
  ASSERT_NE(dary_elem(&a, 1000, 1), nullptr);
  const dval* new_first = block(a)->cells;
  // A block that was extended in place has moved no cells, so there is no rebase to look for.
  if (new_first != old_first) {
    ASSERT_EQ(ref_calls().size(), 1u);
    EXPECT_EQ(ref_calls()[0].kind, 'r');
    EXPECT_EQ(ref_calls()[0].a, old_first);
    EXPECT_EQ(ref_calls()[0].b, old_first + used - 1);
    EXPECT_EQ(ref_calls()[0].c, new_first);
  }
}

TEST_F(DaryTest, DumpAndSizeEstimate) {
  dval a = read("m3,1Ll1,al1,b");
  DARY* d = block(a);
  std::string text = dump_text(a);
  char line[128];
  snprintf(line, sizeof line, "   asize = 3, esize = 1, amtx = %d (%d), emtx = %d (%d)\n", d->amtx,
           mtx_parent(d->amtx), d->emtx, mtx_parent(d->emtx));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find("       len = 1, str = [a]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("       len = 1, str = [b]\n"), std::string::npos) << text;

  // 40, then every slot's first cell over the whole capacity.
  dval ints = read("m3,1Aa1a2");
  // Three slots are in use, but the capacity of 4 is what counts: 40 + 48 = 88.
  EXPECT_EQ(dutl_size(&ints), 40 + 4 * 12);
  // The same four slots with strings: 12 for the unset template, 28 for each of the two texts and
  // 12 for the spare slot, which with the 40 makes 120.
  EXPECT_EQ(dutl_size(&a), 40 + 12 + 2 * (8 + 20) + 12);
  EXPECT_EQ(std::string(dutl_type_name(&a)), "array(string)");
}

}  // namespace

// Appends that share one string's block: the texts outlive the source's
// pool, and changing one element in place leaves the others.
TEST_F(DaryTest, SharedAppendsOutliveTheSourcePool) {
  mtxid other = MTX_OPEN(other);
  dval a = string_array({});
  dval x = zero_cell();
  ASSERT_TRUE(dstr_make_value(other, &x, "same.c", 6));
  for (int i = 0; i < 100; i++) ASSERT_TRUE(dary_insert(&a, i, &x, DARY_SHARE));
  ASSERT_EQ(dary_count(&a), 100);
  EXPECT_EQ(dval_get_ptr(dary_elem(&a, 99, 0)), dval_get_ptr(&x));
  mtx_close(other);
  // The element needs a block of its own before the suffix is cut off; cutting in the shared block
  // would shorten the other 99 texts as well.
  dstr* w = dstr_writable(dary_elem(&a, 37, 0));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(dstr_remove_suffix(w, ".c", 0));
  for (int32_t i = 0; i < 100; i++) {
    const dval* c = dary_elem(&a, i, 0);
    EXPECT_EQ(str_of(c), i == 37 ? "same" : "same.c") << i;
    EXPECT_EQ(dval_get_uval(c), dary_mtxid(&a)) << i;
  }
}
