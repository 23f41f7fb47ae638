// Composites: texts, walking nested bodies, comparison, casts and their
// messages, copies, assignment and diagnostics.
#include "tests/kiv/container_fixture.h"

namespace {

// Exercises composites mostly through their text form: a text is read into a cell, an operation
// runs on it, and the result is written back or inspected. A composite's body is one run of cells
// whose first cell holds the size, itself included. A nested composite sits in place as a header
// cell followed by its own size cell and members. The number after "p" counts the cells behind the
// size cell, so it is one less than cpst_size and can exceed the number of direct members.
class CpstTest : public ValueTest {};

TEST_F(CpstTest, TextsOfComposites) {
  dval inner = comp({str_cell("in")});
  struct Case {
    dval value;
    const char* text;
  };
  // For two copies of inner, each takes a header, a size cell and one string, 3 cells in all,
  // hence p6. Wrapping inner once more adds a header and a size cell to those 3, hence p5p3p1.
  const Case cases[] = {
      {comp({int_cell(5), str_cell("ab")}), "p2a5l2,ab"},
      {comp({}), "p0"},
      {comp({int_cell(1), comp({int_cell(2)}), int_cell(3)}), "p5a1p1a2a3"},
      {comp({inner, inner}), "p6p1l2,inp1l2,in"},
      {comp({comp({inner})}), "p5p3p1l2,in"},
      {comp({bin_cell("\x01\xff"), scalar(BT_VOID, 0)}), "p2s2,01FFq"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.value), c.text);
    dval r = read(c.text);
    EXPECT_EQ(dutl_compare(&r, &c.value), 0) << c.text;
    EXPECT_EQ(write(r), c.text);
  }
}

TEST_F(CpstTest, ReadingCountsAndNestedBodies) {
  struct Case {
    std::string text;
    int32_t id;  // 0: accepted
  };
  // The largest accepted count is 997. A nested body must fit its parent's count exactly: p1a2
  // needs header, size cell and member, so p3 accepts it and p2 does not. Each p0 takes 2 cells,
  // so two of them need p4. A broken string inside keeps its own message, 5400.
  const Case cases[] = {
      {"p0", 0},
      {"P0", 0},
      {"p997" + std::string(997, 'A'), 0},
      {"p998" + std::string(998, 'A'), 4902},
      {"p", 4902},
      {"px", 4902},
      {"p-1", 4902},
      {"p2a1", 4902},
      {"p3p1a2", 0},
      {"p2p1a2", 4902},
      {"p1p5a1a2a3a4a5", 4902},
      {"p4p0p0", 0},
      {"p3p0p0", 4902},
      {"p1l3,ab", 5400},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.id) << c.text;
  dval e = read("p0");
  EXPECT_EQ(cpst_size(&e), 1);
  EXPECT_EQ(cpst_member_count(&e), 0);
}

TEST_F(CpstTest, WalkingStepsOverNestedBodies) {
  // (1, ((2), 3), 4)
  dval c = read("p8a1p4p1a2a3a4");
  EXPECT_EQ(cpst_size(&c), 9);
  EXPECT_EQ(cpst_member_count(&c), 3);
  dval* m = cpst_body(&c) + 1;
  EXPECT_EQ(dval_get_ival(m), 1);
  // The second member starts at cell 2 and covers 6 cells: its header and a body of 5. The next
  // step must therefore land on cell 8, which holds 4.
  m = cpst_next(m);
  ASSERT_TRUE(cpst_is_inplace(m));
  EXPECT_EQ(cpst_size(m), 5);
  EXPECT_EQ(cpst_member_count(m), 2);
  m = cpst_next(m);
  EXPECT_EQ(dval_get_ival(m), 4);
  // Stepping past the last member gives the body plus its size, which is the end bound for a loop
  // over members.
  EXPECT_EQ(cpst_next(m), cpst_body(&c) + 9);
}

TEST_F(CpstTest, CompareAndSameType) {
  struct Case {
    const char *a, *b;
    int compare;
    int same;
  };
  // Comparison yields 0 for equal and 2 for different, with no ordering. The type check ignores
  // values but not nesting: p4p1a1a2 and p4a1a2a3a4 both fill 5 cells yet differ in type.
  const Case cases[] = {
      {"p2a5l2,ab", "p2a5l2,ab", 0, 1},  {"p2a5l2,ab", "p2a5l2,ac", 2, 1},
      {"p2a5l2,ab", "p1a5", 2, 0},       {"p1a5", "p1l1,5", 2, 0},
      {"p4p1a1a2", "p4p1a1a2", 0, 1},    {"p4p1a1a2", "p4a1a2a3a4", 2, 0},
      {"p1a1", "p1a2", 2, 1},            {"p1A", "p1A", 0, 1},
  };
  for (const Case& c : cases) {
    dval a = read(c.a), b = read(c.b);
    EXPECT_EQ(dutl_compare(&a, &b), c.compare) << c.a << " vs " << c.b;
    EXPECT_EQ(dutl_same_type(&a, &b), c.same) << c.a << " vs " << c.b;
  }
}

TEST_F(CpstTest, CastsNeedTheSameSizeAndTypes) {
  struct Case {
    const char *src, *target;
    int32_t id;  // 0: the cast succeeds
  };
  // A different cell count gives 4900, and equal counts with cells that do not match give 4901.
  const Case cases[] = {
      {"p2a1a2", "p3AAA", 4900},  {"p3a1a2a3", "p2AA", 4900},   {"p2a1l1,x", "p2AA", 4901},
      {"p2a1l1,x", "p2AL", 0},    {"p4p1a1a2", "p5p2AAA", 4900}, {"p4p1a1a2", "p4p1AA", 0},
      // Cell types alike, nesting different: ((1),2) is not ((1,2)).
      {"p4p1a1a2", "p4p2AA", 4901},
  };
  for (const Case& c : cases) {
    // Without this, emi_top could report the message of an earlier case.
    emi_clear(0);
    dval src = read(c.src), target = read(c.target);
    dval* r = dutl_cast(pool, &src, &target, 0);
    EXPECT_EQ(r == nullptr ? emi_top(0) : 0, c.id) << c.src << " to " << c.target;
    if (r) {
      EXPECT_EQ(r, &src);
    }
    dval_reset_tmp();
  }
  // With the copy flag the result is a copy of its own.
  dval src = read("p2a1l1,x"), target = read("p2AL");
  dval* r = dutl_cast(pool, &src, &target, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, &src);
  // Freeing the source first shows that the copy does not lean on the source's string.
  ASSERT_TRUE(cpst_free(&src, 1));
  EXPECT_EQ(write(*r), "p2a1l1,x");
}

TEST_F(CpstTest, CopiesOwnTheirMembers) {
  mtxid other = MTX_OPEN(other);
  const char* text = "p5l1,am2,1Aa1n0,-1Qm1,1Lm1,1As1,FFoa3";
  dval src = read(text, DUTL_TEXT, other);
  dval dst = zero_cell();
  ASSERT_TRUE(dutl_copy_into(pool, &src, &dst));
  // The source pool is closed before the copy is written, so a member still pointing into it would
  // be exposed. The text mixes a string, array, table, binary and generic to cover each kind of
  // storage.
  mtx_close(other);
  EXPECT_EQ(write(dst), text);
  EXPECT_EQ(dval_get_uval(&dst), pool);
  for (dval* m = cpst_body(&dst) + 1; m < cpst_body(&dst) + cpst_size(&dst); m = cpst_next(m))
    EXPECT_EQ(dval_get_uval(m), pool) << write(*m);
}

TEST_F(CpstTest, AssignCopiesIntoTheExistingBodyOrANewOne) {
  dval dst = read("p2a1l3,old");
  dval* body = cpst_body(&dst);
  dval src = read("p2a2l3,new");
  ASSERT_TRUE(dutl_assign(&dst, &src, 1));
  EXPECT_EQ(cpst_body(&dst), body);
  EXPECT_EQ(write(dst), "p2a2l3,new");
  ASSERT_TRUE(cpst_free(&src, 1));
  EXPECT_EQ(write(dst), "p2a2l3,new");

  // Another size: a composite of its own gets a new body, one laid out in
  // place cannot grow.
  dval bigger = read("p3a1a2a3");
  ASSERT_TRUE(dutl_assign(&dst, &bigger, 1));
  EXPECT_EQ(write(dst), "p3a1a2a3");
  dval ary = read("m2,3p1Ap1a1");
  emi_clear(0);
  // Elements here are 3 cells wide: header, size cell and one member. The bigger value would need
  // 5, so the assignment must fail instead of running into what follows.
  EXPECT_FALSE(dutl_assign(dary_elem(&ary, 0, 0), &bigger, 1));
  EXPECT_EQ(emi_top(0), 4900);
}

TEST_F(CpstTest, ReleaseInvalidatesTheBody) {
  dval c = read("p2a1m2,1Aa1");
  // The hooks go in after the read, so only reports from the release are recorded. The list is
  // shared by the whole process and has to be emptied first.
  dval_set_ref_hooks(recording_hooks());
  ref_calls().clear();
  ASSERT_TRUE(dutl_release(&c));
  ASSERT_GE(ref_calls().size(), 1u);
  EXPECT_EQ(ref_calls()[0].kind, 'i');
  EXPECT_EQ(ref_calls()[0].a, cpst_body(&c));
  // The reported range ends at the last cell, not one past it: the size cell and two members
  // occupy cells 0 to 2.
  EXPECT_EQ(ref_calls()[0].b, cpst_body(&c) + 2);
}

TEST_F(CpstTest, TypeNameDumpAndSize) {
  dval c = read("p2a5l2,ab");
  EXPECT_EQ(std::string(dutl_type_name(&c)), "*composite*(integer,string)");
  dval nested = read("p5oa1p1l1,xs0,");
  EXPECT_EQ(std::string(dutl_type_name(&nested)), "*composite*(generic,*composite*(string),binary)");
  // Each plain cell counts 12 and a string or binary 28, whether it holds 2, 1 or 0 bytes. The
  // totals are 64 here and 116 for the nested value, whose inner composite adds 52.
  EXPECT_EQ(dutl_size(&c), 12 + 12 + 12 + 28);
  EXPECT_EQ(dutl_size(&nested), 12 + 12 + 12 + (12 + 12 + 28) + 28);

  std::string text = dump_text(c);
  // The cell, then its size cell and members one level deeper.
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 5) << text;
  EXPECT_NE(text.find("\n   dval("), std::string::npos) << text;
  EXPECT_NE(text.find("len = 2, str = [ab]"), std::string::npos) << text;
}

}  // namespace
