// The engine fixture itself: its database holds the root model exactly as
// the root model's statements write it, and the test model hangs together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "emi/emi.h"
#include "kiv/rfc/rfc.h"
#include "tests/support/engine_fixture.h"
#include "zepdb/dvn_rootmodel.h"

namespace {

class EngineFixture : public EngineSandbox {};

// Takes the statements' own text as the expected data: each one is parsed back with sscanf, and
// its values are compared with what the dbcv and dbbs readers return for the same ids.
TEST_F(EngineFixture, DatabaseMatchesTheRootModelStatements) {
  int cvs = 0, types = 0, sites = 0, binds = 0, n = 0;
  for (const char* const* s = dvn_root_model(); *s; ++s, ++n) {
    int id = 0, a = 0, b = 0, c = 0, d = 0;
    char cvtype[64] = "", name[200] = "";
    // sscanf returns the number of fields it filled, so a branch is taken only when every field of
    // its pattern was read. A pattern that fails midway may already have overwritten a or id,
    // which does no harm because the matching pattern sets every variable its branch uses. The
    // widths 63 and 199 leave one byte for the ending null in cvtype[64] and name[200].
    if (sscanf(*s,
               "insert into compver (id, is_asm, is_model, subsystem, cvtype, name, version) values (%d, %d, %d, "
               "'KV', '%63[^']', '%199[^']', '1')",
               &id, &a, &b, cvtype, name) == 5) {
      EXPECT_EQ(std::string(dbcv_four_part_name(id)), std::string("KV/") + cvtype + "/" + name + "/1") << *s;
      EXPECT_EQ(dbcv_is_asm(id), a) << *s;
      EXPECT_EQ(dbcv_is_model(id), b) << *s;
      EXPECT_EQ(dbcv_model(id), 101) << *s;
      cvs++;
    } else if (sscanf(*s, "update compver set has_cvtype = %d, has_super_type = %d where id = %d", &a, &b, &id) ==
               3) {
      EXPECT_EQ(dbcv_type(id), a) << *s;
      EXPECT_EQ(dbcv_supertype(id), b) << *s;
      types++;
    } else if (sscanf(*s, "update compver set has_cvtype = %d where id = %d", &a, &id) == 2) {
      EXPECT_EQ(dbcv_type(id), a) << *s;
      // The statement form without has_super_type must read back as supertype 0.
      EXPECT_EQ(dbcv_supertype(id), 0) << *s;
      types++;
    } else if (sscanf(*s, "insert into bsite values (%d, null, '%199[^']', null, %d, %d, %d)", &id, name, &a, &b,
                      &c) == 5) {
      EXPECT_STREQ(dbbs_descriptor(id), name) << *s;
      EXPECT_EQ(dbbs_owner(id), a) << *s;
      EXPECT_EQ(dbbs_cached_bstype(id), b) << *s;
      sites++;
    } else if (sscanf(*s, "insert into bind values (%d, %d, %d, %d, 0, 0, 0)", &a, &b, &c, &d) == 4) {
      // The first column is the assembly in which the site is bound, the second the site and the
      // third the bound component version. The fourth repeats the site's owner, so it has to agree
      // with the bsite row.
      EXPECT_EQ(dbbs_bound_cv(b, a), c) << *s;
      EXPECT_EQ(dbbs_owner(b), d) << *s;
      binds++;
    }
  }
  // n counts every statement, including those that no pattern recognises. The four counts below
  // catch a pattern that has stopped matching, which would otherwise skip its checks without a
  // failure.
  EXPECT_EQ(n, DVN_ROOT_MODEL_STATEMENTS);
  EXPECT_EQ(cvs, 25);
  EXPECT_EQ(types, 25);
  EXPECT_EQ(sites, 23);
  EXPECT_EQ(binds, 23);
  // The rest: status, times and owner of the base model.
  EXPECT_EQ(query_int("select count(*) from compver where id < 600 and owner = 'zep_root'"), 25);
  EXPECT_EQ(query_int("select count(*) from compver where id < 124 and status = '221'"), 23);
}

TEST_F(EngineFixture, DirectoryAndControlRowsAreThoseOfACreatedDatabase) {
  EXPECT_EQ(read_file("dbs/zepdb/db/dorvanedb"), "zepdb@srv\nturbo\ndvsoctcp\n");
  // rfind with start position 0 can only match at the very beginning, so this is a prefix test and
  // the rest of DBINFO is left open.
  EXPECT_EQ(read_file("dbs/zepdb/db/DBINFO").rfind("DBPATH=T:\\dbs\\zepdb\n", 0), 0u);
  EXPECT_FALSE(read_file("dbs/zepdb/db/dbmode.inf").empty());
  EXPECT_EQ(query_int("select count(*) from control where id = 1 and info = '7.2'"), 1);
  EXPECT_EQ(query_int("select count(*) from control where id = 3"), 1);
  EXPECT_EQ(query_int("select count(*) from control where id >= 10 and id < 50"), 9);
  EXPECT_GT(query_int("select count(*) from systables where tabname = 'compver'"), 0);
}

TEST_F(EngineFixture, TestModelHangsTogether) {
  const test_model& m = tm_;
  struct {
    int id;
    const char* name;
    // The literal types are ids below 600, thus from the base model. The last four rows are typed
    // by the test model's own types, for example P by m.project.
    int type;
  } cvs[] = {
      {m.model, "tst/model/tst/1", 107},       {m.folder, "tst/mcomp/tst/1", 109},
      {m.cvtypes, "tst/mcomp/cvtypes/1", 109}, {m.bstypes, "tst/mcomp/bstypes/1", 109},
      {m.file, "tst/cvtype/file/1", 111},      {m.dir, "tst/cvtype/dir/1", 111},
      {m.project, "tst/cvtype/project/1", 111}, {m.member, "tst/bstype/member/1", 113},
      {m.P, "tst/project/demo/1", m.project},  {m.D, "tst/dir/src/1", m.dir},
      {m.F1, "tst/file/a.c/1", m.file},        {m.F2, "tst/file/b.c/1", m.file},
  };
  for (const auto& c : cvs) {
    EXPECT_GE(c.id, 600) << c.name;  // above the base model
    EXPECT_STREQ(dbcv_four_part_name(c.id), c.name);
    EXPECT_EQ(dbcv_type(c.id), c.type) << c.name;
    EXPECT_EQ(dbcv_model(c.id), m.model) << c.name;
  }
  EXPECT_TRUE(dbcv_is_model(m.model));
  EXPECT_TRUE(dbcv_is_asm(m.P));
  // The reader takes the site first and the assembly second: bs_D, looked up in P, gives D.
  EXPECT_EQ(dbbs_bound_cv(m.bs_D, m.P), m.D);
  EXPECT_EQ(dbbs_bound_cv(m.bs_F1, m.P), m.F1);
  EXPECT_EQ(dbbs_bound_cv(m.bs_F2, m.P), m.F2);
  // The site of b.c is owned by the directory D, although its binding is looked up in the project
  // P.
  EXPECT_EQ(dbbs_owner(m.bs_F2), m.D);
  EXPECT_EQ(dbbs_cached_bstype(m.bs_F1), m.member);
  // A lookup by name needs both the parent D and the assembly P, since the sites of D are bound in
  // the context of P.
  EXPECT_EQ(dbcv_child_by_name(m.D, m.P, "a.c"), m.F1);
}

TEST_F(EngineFixture, SessionSeamsAndCaptures) {
  set_user("alice");
  set_role("zep_admin", 0x2000);
  EXPECT_STREQ(Rfc_get_user(), "alice");
  EXPECT_STREQ(Rfc_get_role(), "zep_admin");
  EXPECT_EQ(Rfc_get_active_privilege(), 0x2000);
  // set_role above set the role and the privilege together; this call must replace the privilege
  // it left.
  set_privilege(0x10);
  EXPECT_EQ(Rfc_get_active_privilege(), 0x10);
  EXPECT_EQ(stdout_of([] { printf("to stdout\n"); }), "to stdout\n");
  // Only the number is pushed; pushed_texts has to supply the wording.
  EMI_PUSH(2, 15400);
  const char* text = "Transaction canceled: Commit not allowed because nested transaction was canceled.";
  EXPECT_EQ(pushed_texts(), std::vector<std::string>{text});
}

}  // namespace
