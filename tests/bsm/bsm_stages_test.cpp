// The rebind in stages when the bind-site type has a "pre_rebind" method:
// the method answers a scheduler job, and the rebind runs only once that
// job has its result (true: rebound; false: nothing changes); a method
// that answers no job id is refused with 7800.  Method code is a listing in
// an attribute of the type, compiled by our zep_kiv at bin\zep_kiv.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "am/amd.h"
#include "bsm/bsm.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/mod_kivlib.h"
#include "tests/support/engine_fixture.h"

namespace {

// pre_rebind answers a new job of the scheduler, or (with "text") a text.
std::string pre_rebind(bool text) {
  std::string body = text ? "    PUSH SEG word\n    FRET STK 0\n"
                          : "    FCALL (0) SEG (integer) create_pseudo_job\n    FRET STK 0\n";
  return ".module code\n.string word \"no job\"\n.link FUNC scheduler:create_pseudo_job\n"
         ".func generic pre_rebind(bindsite bs, compver project, compver child)\n" +
         body + ".end\n";
}

class BsmStages : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    setenv("ZEP_KIVREC_REAL", ZEP_KIV_PROG, 1);
    install_kiv_compiler(home_);
    pool_ = mtx_open();
    // A bind-site type of its own for the method, under the test model.
    type_ = make_cv("tst", "bstype", "staged", 0, 0, 113, tm_.model);
  }
  void TearDown() override {
    unsetenv("ZEP_KIVREC_REAL");
    mtx_close(pool_);
    EngineSandbox::TearDown();
  }
  void method(const std::string& listing) {
    dval code{};
    ASSERT_TRUE(dstr_make_value(pool_, &code, listing.c_str(), int32_t(listing.size())));
    ASSERT_TRUE(amd_dflt_attr_create_setval(type_, "pre_rebind", pool_,
                                            ama_builtin_type_named("kiv_method")->type_cv, &code))
        << emi_gettop(0);
    emi_clear(0);
  }
  int bound(int bs, int project) {
    dbs_clear_caches();
    return dbbs_bound_cv(bs, project);
  }

  mtxid pool_ = MTXID_BAD;
  int type_ = 0;
};

TEST_F(BsmStages, TheRebindWaitsForThePreRebindJob) {
  method(pre_rebind(false));
  int f = make_cv("tst", "file", "g.c", 0, 0, tm_.file, tm_.model);
  int g = make_cv("tst", "file", "h.c", 0, 0, tm_.file, tm_.model);
  const struct {
    bool pre_result;
    int child_after;  // 0: the new one, else the old one
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pre_result ? "pre_rebind true" : "pre_rebind false");
    int bs = hold(tm_.P, tm_.D, type_, c.pre_result ? "t" : "f", f);
    int job = bsm_rebind_async(bs, tm_.P, g);
    ASSERT_GT(job, 0) << emi_gettop(0);
    EXPECT_EQ(bound(bs, tm_.P), f);  // nothing yet: the job of pre_rebind is pending
    dval yes{};
    dval_set(&yes, BT_BOOLEAN, INIT, MTXID_BAD, c.pre_result ? 1 : 0);
    ASSERT_TRUE(kivlib_set_result(job - 1, &yes)) << emi_gettop(0);
    dval r{};
    r.uval = pool_;
    ASSERT_TRUE(kivlib_wait_job(job, &r));
    EXPECT_EQ(dval_get_gnrcbt(&r), BT_BOOLEAN);
    EXPECT_EQ(dval_get_ival(&r), c.pre_result ? 1 : 0);
    EXPECT_EQ(bound(bs, tm_.P), c.child_after ? f : g);
  }
}

TEST_F(BsmStages, APreRebindWithoutAJobIsRefused) {
  method(pre_rebind(true));
  int f = make_cv("tst", "file", "i.c", 0, 0, tm_.file, tm_.model);
  int g = make_cv("tst", "file", "j.c", 0, 0, tm_.file, tm_.model);
  int bs = hold(tm_.P, tm_.D, type_, "i", f);
  EXPECT_EQ(bsm_rebind_async(bs, tm_.P, g), 0);
  EXPECT_EQ(emi_gettop(0), std::string("Binding site method 'pre_rebind' returned value of the wrong type."));
  EXPECT_EQ(bound(bs, tm_.P), f);
}

}  // namespace
