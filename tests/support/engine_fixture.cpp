/*
 * Builds a working engine around a fresh database and takes it down again. SetUp runs in a fixed
 * order: service table, interpreter with its libraries, database creation and opening, then the
 * small test model, which is written through make_cv and hold in committed transactions. Error
 * stack, captured messages and event log are emptied at the end, so that a test sees what it
 * causes itself. The session helpers change process-wide state, which TearDown resets before the
 * base class removes the database.
 */
#include "tests/support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <fstream>

#include "acs/acs.h"
#include "am/ama.h"
#include "cvm/cvm.h"
#include "am/ama_seams.h"
#include "bsm/bsm.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/ccall_lists.h"
#include "kiv/dval.h"
#include "kiv/interp.h"
#include "kiv/rfc/mod_rfc.h"
#include "kiv/rfc/rfc.h"
#include "mgrs/mgrs.h"
#include "acs/mod_acs.h"
#include "mgrs/mod_dbi.h"
#include "tests/support/capture.h"
#include "zepdb/dvndb.h"



std::vector<std::string> EngineSandbox::take_events() {
  std::vector<std::string> lines;
  std::ifstream in(events_log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  // Truncating makes the next call return just the newer events; a log that does not exist yet
  // reads as no lines.
  std::ofstream(events_log_, std::ios::trunc).close();
  return lines;
}

void EngineSandbox::SetUp() {
  DbiSandbox::SetUp();
  // A failed ASSERT in the base SetUp returns from that function alone, so it is tested for here.
  if (HasFatalFailure()) return;
  mgrs_reset_filter();
  mgrs_set_filter_reads(nullptr);
  // The engine's services, as the engine installs them.
  static engsvc services{};
  // The table is static because engsvc_set receives its address and the engine goes on using it
  // after SetUp returns.
  ama_fill_engsvc(&services);
  cvm_fill_engsvc(&services);
  bsm_fill_engsvc(&services);
  acs_fill_engsvc(&services);
  engsvc_set(&services);

  // The interpreter with the engine's builtins over the stand-in event
  // module, which records each call in the log.
  events_log_ = host("repevent.log");
  setenv("ZEP_REPEVENT_LOG", events_log_.c_str(), 1);
  set_ = omgr_newset(MTXID_BAD);
  ASSERT_NE(set_, nullptr);
  ASSERT_EQ(omgr_addlib(set_, ZEP_WIRELIB), 1) << emi_gettop(0);
  ASSERT_EQ(omgr_addlib(set_, ZEP_SERVLIB), 1) << emi_gettop(0);
  static const ccall_entry* const own[] = {mod_rfc_table, mod_dbi_table, mod_acs_table, nullptr};
  interp_start(set_, ccall_modules_for(ccall_program::engine, own));

  // The database directory, made as database creation makes it.
  std::ofstream(home_ + "/etc/release") << "7.2\n";
  write_file("dbs/zepdb/db/DBINFO", "DBPATH=T:\\dbs\\zepdb\nDBTYPE=dorvane\n");
  write_file("dbs/zepdb/db/dbmode.inf", "CASE=MIXED\nFILELIMIT=1024\n");
  ASSERT_EQ(Dvndbcr_create("srv", dbdir_.c_str(), nullptr, 0), 1) << ::testing::PrintToString(messages());
  ASSERT_TRUE(dbs_open((dbdir_ + "/db").c_str())) << emi_gettop(0);
  // Drops what creating and opening the database left behind.
  clear();
  emi_clear(0);

  // The test model, laid out as the root model lays out "KV".
  test_model& m = tm_;
  // The model has no model of its own at creation, hence the 0; the update below points has_model
  // at the row itself, once the id is known.
  m.model = make_cv("tst", "model", "tst", 1, 1, 107, 0);
  m.folder = make_cv("tst", "mcomp", "tst", 0, 0, 109, m.model);
  m.cvtypes = make_cv("tst", "mcomp", "cvtypes", 0, 0, 109, m.model);
  m.bstypes = make_cv("tst", "mcomp", "bstypes", 0, 0, 109, m.model);
  m.file = make_cv("tst", "cvtype", "file", 0, 0, 111, m.model);
  m.dir = make_cv("tst", "cvtype", "dir", 1, 0, 111, m.model);
  m.project = make_cv("tst", "cvtype", "project", 1, 0, 111, m.model);
  m.member = make_cv("tst", "bstype", "member", 0, 0, 113, m.model);
  sql("update compver set has_model = id where id = " + std::to_string(m.model));
  // The model's bind sites carry the four-part name as their descriptor.
  hold(m.model, m.model, 123, "tst", m.folder, "tst/mcomp/tst");
  hold(m.model, m.folder, 123, "cvtypes", m.cvtypes, "tst/mcomp/cvtypes");
  hold(m.model, m.folder, 123, "bstypes", m.bstypes, "tst/mcomp/bstypes");
  hold(m.model, m.cvtypes, 123, "file", m.file, "tst/cvtype/file");
  hold(m.model, m.cvtypes, 123, "dir", m.dir, "tst/cvtype/dir");
  hold(m.model, m.cvtypes, 123, "project", m.project, "tst/cvtype/project");
  hold(m.model, m.bstypes, 123, "member", m.member, "tst/bstype/member");
  // The members follow: the project holds src, and src holds a.c and b.c, all bound within project
  // P.
  m.P = make_cv("tst", "project", "demo", 1, 0, m.project, m.model);
  m.D = make_cv("tst", "dir", "src", 1, 0, m.dir, m.model);
  m.F1 = make_cv("tst", "file", "a.c", 0, 0, m.file, m.model);
  m.F2 = make_cv("tst", "file", "b.c", 0, 0, m.file, m.model);
  m.bs_D = hold(m.P, m.P, m.member, "src", m.D);
  m.bs_F1 = hold(m.P, m.D, m.member, "a.c", m.F1);
  m.bs_F2 = hold(m.P, m.D, m.member, "b.c", m.F2);
  // The update above went straight to the table, so cached rows could be out of date.
  dbs_clear_caches();
  emi_clear(0);
  clear();
  // Discards events logged during the set-up, so that a test's first take sees its own.
  take_events();
}

void EngineSandbox::TearDown() {
  // The services go before the base class tears down the database.
  engsvc_set(nullptr);
  ama_set_acs(nullptr);
  ama_set_cvm(nullptr);
  ama_reset();
  mgrs_set_filter_reads(nullptr);
  mgrs_reset_filter();
  Rfc_clear_privilege_ceiling();
  unsetenv("ZEP_REPEVENT_LOG");
  DbiSandbox::TearDown();
}

int EngineSandbox::make_cv(const char* subsystem, const char* cvtype, const char* name, int is_asm, int is_model,
                           int type, int model) {
  // Local copies, because dbcv_create is handed pointers to writable characters.
  std::string n = name, v = "1";
  int level = dbt_start();
  EXPECT_GT(level, 0);
  int id = dbcv_create(subsystem, cvtype, n.data(), v.data(), "zep_root", "0", 1000, is_asm, is_model, -1, type,
                       model, nullptr);
  EXPECT_TRUE(dbt_commit(level));
  EXPECT_GT(id, 0) << subsystem << "/" << cvtype << "/" << name;
  return id;
}

// Works in up to three steps: the site, its descriptor if one is given, then the binding, so the
// site exists before anything refers to it.
int EngineSandbox::hold(int project, int owner, int type, const char* tag, int child, const char* descriptor) {
  int bs = add_bsite(owner, tag, type);
  if (descriptor) {
    std::string d = descriptor;
    int level = dbt_start();
    EXPECT_TRUE(dbbs_set_descriptor(bs, d.data()));
    EXPECT_TRUE(dbt_commit(level));
  }
  bind(project, bs, owner, child);
  return bs;
}

void EngineSandbox::set_user(const char* user) { ASSERT_TRUE(Rfc_set_perm_user(user)); }
void EngineSandbox::set_role(const char* role, int32_t privilege) {
  // The role's privileges come from the test, not from an interpreted
  // security manager: what the look-up pushed is dropped.
  int tag = emi_tag_new();
  ASSERT_TRUE(Rfc_set_perm_role(role));
  emi_clear(tag);
  emi_tag_free(tag);
  // Must follow Rfc_set_perm_role, so that the given privilege is the one left in force.
  Rfc_set_active_privilege(privilege);
}
void EngineSandbox::set_privilege(int32_t privilege) { Rfc_set_active_privilege(privilege); }

std::vector<std::string> EngineSandbox::pushed_texts() {
  std::vector<std::string> texts;
  while (!emi_empty(0)) {
    texts.push_back(emi_gettop(0));
    emi_pop(0);
  }
  // Popping gives the newest message first; reversing restores the order in which they were
  // pushed.
  std::reverse(texts.begin(), texts.end());
  return texts;
}

std::string EngineSandbox::stdout_of(const std::function<void()>& f) {
  Capture out(1);
  f();
  return out.take();
}
