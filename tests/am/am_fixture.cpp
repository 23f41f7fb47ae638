/*
 * Puts recording fakes in place of the attribute manager's access-control and component-version
 * operations, and builds the two objects the tests work on. The fakes take their answers from the
 * one record behind am_state and write their log there, so a test steers them by changing its
 * fields. SetUp installs the fakes before it creates the objects, then empties the caches, errors,
 * events and log so that a test sees only what it caused itself.
 */
#include "tests/am/am_fixture.h"

#include <gtest/gtest.h>

#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv/dutl.h"

namespace {

int chk_access(cvid, int bits) {
  if (bits & am_state().refused_bits) {
    EMI_PUSH(2, 4301, "access " + std::to_string(bits) + " refused");
    return 0;
  }
  return 1;
}
int chk_secur(const char*, cvid, const char*) { return 1; }
int audit(const char* op, cvid, const char* name, int) {
  am_state().log.push_back(std::string("audit ") + op + " " + name);
  if (!am_state().audit_ok) EMI_PUSH(2, 4301, "audit refused");
  return am_state().audit_ok;
}
const char* user() { return "alice"; }

int touch(cvid cv) {
  am_state().log.push_back("touch " + std::to_string(cv));
  ama_cvm_ops plain = ama_cvm();
  // With the fake still installed, the call below would reach touch again and never end.
  ama_set_cvm(nullptr);
  int ok = ama_cvm().update_modify_time(cv);
  ama_set_cvm(&plain);
  return ok;
}

}  // namespace

am_fake& am_state() {
  static am_fake f;
  return f;
}

void AmSandbox::SetUp() {
  EngineSandbox::SetUp();
  // A fatal failure in the base SetUp only returns from that method, so it has to be tested here.
  if (HasFatalFailure()) return;
  am_state() = am_fake{};
  static ama_acs_ops acs;
  acs = ama_acs();
  acs.chk_access = chk_access;
  acs.chk_secur = chk_secur;
  acs.audit = audit;
  acs.session_user = user;
  ama_set_acs(&acs);
  static ama_cvm_ops cvm;
  ama_set_cvm(nullptr);
  cvm = ama_cvm();
  cvm.update_modify_time = touch;
  ama_set_cvm(&cvm);
  pool_ = mtx_open();
  super_ = make_cv("tst", "file", "super.c", 0, 0, tm_.file, tm_.model);
  obj_ = make_cv("tst", "file", "obj.c", 0, 0, tm_.file, tm_.model);
  int level = dbt_start();
  ASSERT_TRUE(dbcv_set_supertype(obj_, super_));
  ASSERT_TRUE(dbt_commit(level));
  dval inh = str("from super"), own = str("mine");
  ASSERT_TRUE(ama_attr_create_setval(super_, "inh", pool_, type("string"), &inh)) << emi_gettop(0);
  ASSERT_TRUE(ama_attr_create_setval(obj_, "own", pool_, type("string"), &own)) << emi_gettop(0);
  dbs_clear_caches();
  ama_uncache();
  emi_clear(0);
  take_events();
  take_log();
}

std::string AmSandbox::text(const dval& d) {
  if (dval_get_gnrcbt(&d) == BT_VOID) return "void";
  // The generic mark is cleared on a copy, which leaves the caller's value as it was.
  dval plain = d;
  dval_set_generic(&plain, 0);
  dstr* t = dutl_dval2asc(pool_, nullptr, &plain);
  return t ? dstr_text(t) : "?";
}

std::string AmSandbox::textval(cvid cv, const char* name) {
  atid at = dbat_get_atid(cv, name);
  const char* t = at.id > 0 ? dbat_textval(at) : nullptr;
  return t ? t : "<none>";
}

std::vector<std::string> AmSandbox::take_log() {
  std::vector<std::string> l;
  l.swap(am_state().log);
  return l;
}
