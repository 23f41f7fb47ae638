// Types and models: lookups through the type cache (emptied by an
// outermost rollback), super types with the assembly flag carried down and
// loops refused, and ids from interpreted code checked.
#include "mgrs/mgrs.h"
#include "tests/cvm/cvm_fixture.h"

namespace {

// Adds to the sandbox model in two ways that differ in their transactions: add_type writes within
// whatever level the caller has open, while set_super opens and commits its own.
class CvmTypes : public CvmSandbox {
 protected:
  // A type named name in the test model's cvtypes folder, in the current
  // level.
  cvid add_type(const char* name, int is_asm) {
    std::string nm = name, v = "1";
    cvid t = dbcv_create("tst", "cvtype", nm.data(), v.data(), "zep_root", "0", 1000, is_asm, 0, -1, 111,
                         tm_.model, nullptr);
    // The new row does not place the type in the folder by itself. A bind site of the same name
    // under tm_.cvtypes, bound to t in the context of tm_.model, does that, and lookups by name
    // then find it.
    bsid bs = dbbs_create(tm_.cvtypes, 123, name, 0);
    EXPECT_TRUE(t > 0 && bs > 0 && dbbs_bind(bs, tm_.model, tm_.cvtypes, t));
    return t;
  }
  // Stores the link through dbcv_set_supertype and not cvm_set_supertype, so the loop check and
  // the passing down of the assembly flag do not run. The loop test below relies on this to store
  // a loop.
  void set_super(cvid type, cvid super) {
    int level = dbt_start();
    ASSERT_TRUE(dbcv_set_supertype(type, super));
    ASSERT_TRUE(dbt_commit(level));
  }
};

TEST_F(CvmTypes, LookupsAndSuperTypes) {
  EXPECT_EQ(cvm_type_by_name(tm_.model, "cvtypes", "dir"), tm_.dir);
  EXPECT_EQ(cvm_type_by_name(tm_.model, "cvtypes", "nosuch"), 0);
  EXPECT_EQ(cvm_type_by_name(0, "cvtypes", "dir"), 0);
  cvid* types = cvm_model_types(pool_, tm_.model, "cvtypes");
  ASSERT_NE(types, nullptr);
  // A set is compared because the order in the returned array does not matter here.
  std::set<cvid> got(types, types + 3);
  EXPECT_EQ(got, (std::set<cvid>{tm_.file, tm_.dir, tm_.project}));
  EXPECT_EQ(cvm_model_types(pool_, tm_.F1, "cvtypes"), nullptr);
  EXPECT_EQ(pushed_texts(), Lines{"Non-project object version referenced as an project."});
  EXPECT_EQ(cvm_super_type(tm_.F1), tm_.file);  // an object: its type
  EXPECT_EQ(cvm_super_type(tm_.file), 0);       // a type without super type
  EXPECT_EQ(cvm_super_type(111), 0);            // a meta type
  EXPECT_STREQ(cvm_type_name(tm_.F1), "file");
}

TEST_F(CvmTypes, TheTypeCacheIsEmptiedByAnOutermostRollback) {
  mgrs_tx outer = mgrs_start_tx();
  ASSERT_GT(outer, 0);
  cvid t = add_type("tmp", 0);
  // Finding the type before the cancel gives the cache a chance to hold t. Had the rollback left
  // such an entry in place, the same lookup after it would still answer t instead of 0.
  EXPECT_EQ(cvm_type_by_name(tm_.model, "cvtypes", "tmp"), t);
  ASSERT_TRUE(mgrs_cancel_tx(outer));
  EXPECT_EQ(cvm_type_by_name(tm_.model, "cvtypes", "tmp"), 0);
  // A type made afterwards is found (the rolled-back row's id may be
  // given out again: it never existed).
  int level = dbt_start();
  cvid again = add_type("tmp", 0);
  ASSERT_TRUE(dbt_commit(level));
  EXPECT_EQ(cvm_type_by_name(tm_.model, "cvtypes", "tmp"), again);
}

TEST_F(CvmTypes, ASuperTypeCarriesTheAssemblyFlagDownAndLoopsAreRefused) {
  int level = dbt_start();
  // All three start with is_asm 0 and are chained as c below b below a, so a flag on c can only
  // have come down through both links.
  cvid a = add_type("a", 0), b = add_type("b", 0), c = add_type("c", 0);
  ASSERT_TRUE(dbt_commit(level));
  set_super(b, a);
  set_super(c, b);
  ASSERT_TRUE(cvm_set_supertype(a, "dir")) << emi_gettop(0);
  // The events run from the changed type downwards: a first, then its subtype b, then c.
  EXPECT_EQ(take_events(), (Lines{"Queue_event 3 " + cv(a) + " is_asm true", "Queue_event 3 " + cv(b) + " is_asm true",
                                  "Queue_event 3 " + cv(c) + " is_asm true", "Dequeue_events"}));
  EXPECT_EQ(dbcv_is_asm(c), 1);
  // c below a: making a a subtype of c is refused without a message.
  EXPECT_EQ(cvm_set_supertype(a, "c"), 0);
  EXPECT_EQ(dbcv_supertype(a), tm_.dir);
  EXPECT_EQ(pushed_texts(), Lines{});
  // A loop already stored is stopped.
  set_super(tm_.dir, c);
  EXPECT_EQ(cvm_set_supertype(tm_.file, "a"), 0);
  EXPECT_EQ(pushed_texts(), Lines{"the super types of " + std::string(dbcv_four_part_name(a)) + " form a loop"});
  EXPECT_EQ(cvm_set_supertype(tm_.F1, "dir"), 0);
  EXPECT_EQ(pushed_texts(), Lines{"Object version must be a type to have a 'super_type' attribute."});
  EXPECT_EQ(cvm_set_supertype(a, "nosuch"), 0);
  EXPECT_EQ(pushed_texts(), Lines{"Specified super type does not exist."});
}

TEST_F(CvmTypes, IdsFromInterpretedCodeAreChecked) {
  dval r{};
  // The calls run while the array is being filled, in the order of its rows, so their messages are
  // already waiting when the loop compares the answers.
  struct Case {
    const char* what;
    // Actions answer 0 when refused. The two type queries answer -1, since 0 from them already
    // means no super type or no type of that name.
    int answer, want;
  } cases[] = {
      {"delete", cvm_delete(-1), 0},
      {"relate", cvm_relate(-3, "uses", tm_.F1), 0},
      {"relate", cvm_relate(tm_.F1, "uses", -3), 0},
      {"add_predecessor", cvm_add_predecessor(tm_.F1, -1), 0},
      {"super_type", cvm_super_type(-5), -1},
      {"type_by_name", cvm_type_by_name(-2, "cvtypes", "dir"), -1},
      {"set_ui_info", cvm_set_ui_info(-1, &r), 0},
      {"derive", cvm_derive(-1, tm_.model, "tst", "file", "z", "1", 0), 0},
      {"objectname", cvm_objectname(-4, &r), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, c.want) << c.what;
  }
  Lines msgs = pushed_texts();
  ASSERT_EQ(msgs.size(), 9u) << ::testing::PrintToString(msgs);
  // The expected prefix ends with the minus sign of the id, and rfind from position 0 makes this a
  // test of how the message starts.
  for (size_t i = 0; i < msgs.size(); i++)
    EXPECT_EQ(msgs[i].rfind("bad component version id -", 0), 0u) << msgs[i];
  EXPECT_EQ(take_events(), Lines{});
}

TEST_F(CvmTypes, NamesAndUiInfo) {
  dval r{};
  ASSERT_TRUE(cvm_objectname(tm_.F1, &r));
  EXPECT_STREQ(dstr_getstr(&r), "tst/file/a.c/1");
  EXPECT_EQ(cvm_identify_fullname("tst/file/a.c/1"), tm_.F1);
  EXPECT_EQ(cvm_identify_fullname("tst/file/a.c"), 0);
  dval info{};
  dval_set(&info, BT_INTEGER, INIT, MTXID_BAD, 42);
  ASSERT_TRUE(cvm_set_ui_info(tm_.F1, &info));
  EXPECT_EQ(take_events(), (Lines{"Queue_event 10 " + cv(tm_.F1) + " void true", "Dequeue_events"}));
  ASSERT_TRUE(cvm_ui_info(pool_, tm_.F1, &r));
  EXPECT_EQ(dval_get_ival(&r), 42);
  // r still holds the 42 of F1 here. F2 was given no info, so the call must succeed and overwrite
  // r with a void value.
  ASSERT_TRUE(cvm_ui_info(pool_, tm_.F2, &r));
  EXPECT_EQ(dval_get_gnrcbt(&r), BT_VOID);
}

}  // namespace

namespace {

class CvmSuperAttr : public CvmSandbox {};

TEST_F(CvmSuperAttr, TheSuperTypeAttributeNamesATypeOfTheSameFolder) {
  dval text{};
  ASSERT_TRUE(dstr_make_value(pool_, &text, "dir", 3));
  ASSERT_TRUE(amd_dflt_attr_create_setval(tm_.file, "super_type", pool_, ama_builtin_type_named("string")->type_cv,
                                          &text))
      << emi_gettop(0);
  // Setting the attribute changes the type itself: its super type becomes dir and it takes over
  // dir's assembly flag. Deleting the attribute below must undo both.
  EXPECT_EQ(dbcv_supertype(tm_.file), tm_.dir);
  EXPECT_EQ(dbcv_is_asm(tm_.file), 1);
  EXPECT_EQ(cvm_super_type(tm_.file), tm_.dir);
  ASSERT_TRUE(amd_dflt_attr_delete(tm_.file, "super_type")) << emi_gettop(0);
  EXPECT_EQ(dbcv_supertype(tm_.file), 0);
  EXPECT_EQ(dbcv_is_asm(tm_.file), 0);
}

}  // namespace
