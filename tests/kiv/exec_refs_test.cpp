// References into array elements: rebased when the array grows, cleared
// when it is released, and the registry's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/exec.h"
#include "kiv/dary.h"
#include "tests/kiv/exec_fixture.h"
#include "tests/support/capture.h"

namespace exectest {
namespace {

OSET* g_set = nullptr;
mtxid g_pool = MTXID_BAD;

dval* arr_cell() {
  int32_t m = omgr_findmodule(g_set, "refs");
  OSEG* dsyms = omgr_lockseg(g_set, m, OSID_DSYM);
  OSEG* strs = omgr_lockseg(g_set, m, OSID_STRS);
  const DSYM* d = dsym_find(dsyms, strs, "arr");
  omgr_unlockseg(g_set, m, OSID_STRS);
  omgr_unlockseg(g_set, m, OSID_DSYM);
  return static_cast<dval*>(omgr_addr(g_set, m, d->loc));
}

// The test's builtins: test:release_arr frees the array's storage;
// test:grow_elsewhere grows it from a separate top-level call.
int test_ccall(xcon*, LINK*, const char* module, const char* func) {
  EXPECT_STREQ(module, "test");
  dval* arr = arr_cell();
  if (strcmp(func, "release_arr") == 0) {
    dutl_release(arr);
    dutl_free(arr);
    return 1;
  }
  kivargs* a = interp_newargs(g_pool);
  interp_intarg(a, 500, BT_INTEGER);
  int ok = interp_call(g_pool, g_set, -1, "refs", "grow", a, 0, nullptr);
  interp_freeargs(a);
  return ok;
}

class RefsTest : public ExecRun {
 protected:
  void SetUp() override {
    ExecRun::SetUp();
    g_set = set_;
    g_pool = pool_;
    exec_set_ccall(test_ccall);
  }
};

// The reference follows the element while the array moves, whether the
// array grows on the reference's own stack or under another top-level call.
TEST_F(RefsTest, ReferenceFollowsGrowingArray) {
  const std::pair<const char*, int32_t> cases[] = {{"follow_growth", 42},
                                                   {"follow_growth_elsewhere", 43}};
  for (const auto& [function, value] : cases) {
    SCOPED_TRACE(function);
    dval* arr = arr_cell();
    if (dval_is_set(arr)) dary_clear(arr);
    ASSERT_EQ(call("refs", function), 1) << flush().front();
    EXPECT_EQ(result_int(), value);
    EXPECT_EQ(dary_count(arr), 501);
    EXPECT_EQ(dval_get_ival(dary_elem(arr, 0, 0)), value);
    EXPECT_EQ(exec_ref_count(), 0);
  }
}

// Releasing the array clears the registered reference (with a line on
// stdout); following it is 4308.
TEST_F(RefsTest, ReferenceIsRefusedAfterRelease) {
  Capture out(1);
  EXPECT_EQ(call("refs", "follow_release"), 0);
  EXPECT_EQ(out.take(), "exec: invalidating pointer due to global data modification\n");
  EXPECT_EQ(flush(), (std::vector<std::string>{
                         "1:Attempt to de-reference an invalidated pointer",
                         "4:Kivran execution aborted in module refs, file exec_refs.kvs, line 52"}));
}

// The registry holds 100 references; the 101st is refused with 4310.
TEST_F(RefsTest, RegistryLimit) {
  ASSERT_EQ(call("refs", "many_refs", {EXEC_MAX_REFS}), 1) << flush().front();
  EXPECT_EQ(exec_ref_count(), 0);
  EXPECT_EQ(call("refs", "many_refs", {EXEC_MAX_REFS + 1}), 0);
  EXPECT_EQ(emi_top(0), 4310);  // the abort line lies below the failure
  std::vector<std::string> lines = flush();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("1:This session cannot obtain needed virtual memory", 0), 0u);
}

}  // namespace
}  // namespace exectest
