/*
 * Gives each engine test a clean session, recorded hooks and helpers that fill a scratch database
 * through the engine's own calls. SetUp resets the engine modules and installs the hooks; a test
 * then calls open_engine_db before add_cv, add_bsite or bind, which run one transaction per call.
 * The hook records are static because the hooks are plain functions with no object to write to, so
 * SetUp has to empty them.
 */
#include "tests/dbi/dbi_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "platform/FileSys.h"

namespace {

void rec_progress(const char* text, int pct) {
  DbiSandbox::hook_log().push_back("progress:" + std::string(text) + ":" + std::to_string(pct));
}
void rec_fatal() { DbiSandbox::fatal_calls()++; }
void rec_log(const char* text) { DbiSandbox::hook_log().push_back("log:" + std::string(text)); }
void rec_exit(int code) { DbiSandbox::hook_log().push_back("exit:" + std::to_string(code)); }

const dbs_hooks kHooks = {rec_progress, rec_fatal, rec_log, rec_exit, nullptr, nullptr, nullptr, nullptr};

}  // namespace

std::vector<std::string>& DbiSandbox::hook_log() {
  static std::vector<std::string> v;
  return v;
}

int& DbiSandbox::fatal_calls() {
  static int n = 0;
  return n;
}

// The hooks go in after dbs_reset and the base set-up, and the records are emptied after that, so
// a test starts with no hook calls from the set-up.
void DbiSandbox::SetUp() {
  dbs_reset();
  dbbs_reset();
  dbat_reset();
  dbcv_proj_reset();
  dbu_reset_acc_keys();
  DbuSandbox::SetUp();
  dbs_set_hooks(&kHooks);
  hook_log().clear();
  fatal_calls() = 0;
  FileSys_SetCaseMode(FILESYS_CASE_KEEP);
  emi_clear(0);
}

// Environment variables and injected faults outlive the fixture object, so one left behind by a
// test would change the next.
void DbiSandbox::TearDown() {
  for (const char* name :
       {"ZEP_LONG_TRANSACTION_WARNING", "ZEPDB_VERBOSE", "ZEPDB_NO_CASEMODE", "ZEP_ENG_DEBUG", "ZEPDB_EXPLAIN"})
    unsetenv(name);
  dv_fault_clear();
  emi_clear(0);
  dbs_reset();
  dbbs_reset();
  dbat_reset();
  dbcv_proj_reset();
  dbu_reset_acc_keys();
  dbs_set_hooks(nullptr);
  FileSys_SetCaseMode(FILESYS_CASE_KEEP);
  DbuSandbox::TearDown();
}

// Version and schema are written over the utility library's connection, which is closed before the
// session opens its own. The last clear drops the set-up statements, so tests count only their
// own.
void DbiSandbox::open_engine_db(const char* schema) {
  make_db(true, 1);
  ASSERT_TRUE(dbu_set_dbversion("7.2"));
  ASSERT_TRUE(dbu_set_schema_version(schema));
  ASSERT_TRUE(dbu_close());
  dbu_reset();
  ASSERT_TRUE(dbs_open((dbpath_ + "/db").c_str()));
  clear();
}

// Popping gives the newest first: 14517 pushed before 14510 comes off as 14510, 14517 and is
// turned round.
std::vector<int> DbiSandbox::pushed() {
  std::vector<int> ids;
  while (!emi_empty(0)) ids.push_back(emi_pop(0));
  std::reverse(ids.begin(), ids.end());
  return ids;
}

int DbiSandbox::add_cv(const char* subsystem, const char* cvtype, const char* name, const char* version,
                       const char* release) {
  // dbcv_create is given writable char pointers, so the const arguments are copied first.
  std::string n = name, v = version;
  int level = dbt_start();
  EXPECT_GT(level, 0);
  int id = dbcv_create(subsystem, cvtype, n.data(), v.data(), "alice", "0", 1000, 0, 0, -1, 0, 0, release);
  EXPECT_TRUE(dbt_commit(level));
  EXPECT_GT(id, 0);
  return id;
}

void DbiSandbox::sql(const std::string& text) {
  dv_exec_immediate(text.c_str());
  ASSERT_EQ(dv_sqlca.sqlcode, 0) << text;
}

int DbiSandbox::add_bsite(int owner, const char* tag, int type, int next) {
  int level = dbt_start();
  int bs = dbbs_create(owner, type, tag, next);
  EXPECT_TRUE(dbt_commit(level));
  EXPECT_GT(bs, 0);
  return bs;
}

// dbbs_bind takes the bind site before the project, the reverse of this helper.
void DbiSandbox::bind(int project, int bs, int parent, int child) {
  int level = dbt_start();
  EXPECT_TRUE(dbbs_bind(bs, project, parent, child));
  EXPECT_TRUE(dbt_commit(level));
}

DbiSandbox::model DbiSandbox::build_project() {
  model m{};
  m.P = add_cv("sys", "project", "p", "1");
  m.R = add_cv("sys", "dir", "root", "1");
  m.A = add_cv("sys", "dir", "a", "1");
  m.B = add_cv("sys", "dir", "b", "1");
  m.C = add_cv("sys", "file", "c", "1");
  m.p0 = add_bsite(m.P, "root");
  m.r1 = add_bsite(m.R, "r1");
  m.r2 = add_bsite(m.R, "r2");
  m.r3 = add_bsite(m.R, "r3");
  m.a1 = add_bsite(m.A, "a1");
  m.b1 = add_bsite(m.B, "b1");
  bind(m.P, m.p0, m.P, m.R);
  bind(m.P, m.r2, m.R, m.A);
  bind(m.P, m.r3, m.R, m.B);
  bind(m.P, m.a1, m.A, m.C);
  bind(m.P, m.b1, m.B, m.C);
  return m;
}

// A null sets the indicator below zero; a stored -1 gives the same result as a null.
int DbiSandbox::query_int(const std::string& text) {
  int v = 0, ind = 0;
  dv_var out[] = {dv_int(&v, &ind)};
  dv_select_into(text.c_str(), nullptr, 0, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0) << text;
  return ind < 0 ? -1 : v;
}

std::vector<int> dbi_ids(const int32_t* list) {
  std::vector<int> v;
  for (; list && *list; list++) v.push_back(*list);
  return v;
}
