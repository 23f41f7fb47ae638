// The engine's session start on the fixture's database: engine_startup:wait
// opens it through dbi, loads the status tables and the administrator
// object's rules, takes the session's user and role and switches access
// control on, so that served requests (the command words among them) run
// under that policy.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "crfc/crfc.h"
#include "crfc/kivrfc_posts.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/interp.h"
#include "platform/prodadm.h"
#include "tests/support/child_lines.h"
#include "tests/support/engine_fixture.h"

namespace {

constexpr cvid ADMIN_CV = 502;  // KV/admin/default/1

const char* const ROLES = "dev PRIVILEGE_TRADITIONAL_DEVELOPER PRIVILEGE_TRADITIONAL_WRITER\n";
const char* const RULES =
    "10:*/PRIVILEGE_TRADITIONAL_ZEP_ADMIN:*::yes:always;\n"
    "20:*/*:cv_create::no:ifno:'no new objects';\n"
    "30:*/*:set_role:role=intruder:no;\n";

const std::string kLibs = ZEP_KIVLIBS_DIR;

class EngineAccess : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    mtxid pool = mtx_open();
    for (auto [name, text] : {std::pair{"role_definitions", ROLES}, std::pair{"security_root", RULES}}) {
      dval v{};
      ASSERT_TRUE(dstr_make_value(pool, &v, text, int32_t(strlen(text))));
      ASSERT_TRUE(ama_attr_create_setval(ADMIN_CV, name, pool, ama_builtin_type_named("string")->type_cv, &v))
          << emi_gettop(0);
    }
    mtx_close(pool);
    // The engine opens the database itself.
    ASSERT_TRUE(dbs_close());
  }
  void TearDown() override {
    if (engine_) stop();
    router_.reset();
    crfc_reset_for_tests();
    Post_SetRouter(nullptr);
    EngineSandbox::TearDown();
  }

  // zep_eng_dvn on the fixture's database as the host service starts it,
  // for the user and the role.  The administrator account that opening the
  // database needs is posted with a router of the test's.
  void start(const char* user, const char* role) {
    if (!router_) {
      router_ = std::make_unique<ChildLines>(std::vector<std::string>{ZEP_ROUTER_PROG, "-home", home_, "-loopback"});
      ASSERT_FALSE(router_->after("address ", 20000).empty());
      kivrfc_install_posts();
      ASSERT_EQ(prodadm_SaveAdminUserInfo("", "zep_root", "pw"), 1);
    }
    engine_ = std::make_unique<ChildLines>(std::vector<std::string>{
        ZEP_ENG_PROG, "-d", dbdir_ + "\\db", "-l", kLibs + "/servlib.a", "-l", kLibs + "/wirelib.a", "-l",
        ZEP_ACS_PROBE_LIB, "engine_startup", "wait", user, "host", role});
    address_ = engine_->after("address ", 20000);
    ASSERT_FALSE(address_.empty());
    ASSERT_EQ(crfc_init(), 1);
    ASSERT_EQ(crfc_connect(address_.c_str(), nullptr, nullptr), 1);
  }
  // The exit code of wait, after stop.
  int stop() {
    crfc_call_by_name(address_.c_str(), BT_VOID, "engine_startup", "stop", BT_VOID, 10);
    int status = engine_->wait_exit(20000);
    engine_.reset();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int32_t privilege() {
    int32_t priv = 12345;
    EXPECT_EQ(crfc_call_by_name(address_.c_str(), BT_INTEGER, &priv, "engine_startup", "privilege", BT_VOID, 10),
              1);
    return priv;
  }
  std::string secur(const char* op) {
    char* out = nullptr;
    EXPECT_EQ(crfc_call_by_name(address_.c_str(), BT_STRING, &out, "acs_probe", "secur", BT_STRING, op, BT_VOID,
                                10),
              1);
    return out ? out : "<none>";
  }
  std::string access(cvid cv, int32_t bits) {
    char* out = nullptr;
    EXPECT_EQ(crfc_call_by_name(address_.c_str(), BT_STRING, &out, "acs_probe", "access", BT_INTEGER, cv,
                                BT_INTEGER, bits, BT_VOID, 10),
              1);
    return out ? out : "<none>";
  }

  // The answer of the command word served by the engine.
  std::string word(const char* name, const std::vector<std::string>& args) {
    std::vector<const char*> a(3, nullptr);
    for (size_t i = 0; i < args.size() && i < a.size(); i++) a[i] = args[i].c_str();
    char* out = nullptr;
    int ok = args.size() == 1 ? crfc_call_by_name(address_.c_str(), BT_STRING, &out, "cmdsrv", name, BT_STRING, a[0],
                                                  BT_VOID, 30)
             : args.size() == 2 ? crfc_call_by_name(address_.c_str(), BT_STRING, &out, "cmdsrv", name, BT_STRING,
                                                    a[0], BT_STRING, a[1], BT_VOID, 30)
                                : 0;
    return ok == 1 && out ? out : "<no answer>";
  }
  // The engine's next n "AUDIT:  " lines (fewer when no more come).
  std::vector<std::string> audits(size_t n) {
    std::vector<std::string> lines;
    while (lines.size() < n) {
      std::string line = engine_->after("AUDIT:  ", 5000);
      if (line.empty()) break;
      lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<ChildLines> router_, engine_;
  std::string address_;
};

// Per role: the privilege a request carrying none runs with, what a
// create check and a write check on a file of status 0 answer, and the
// audit line the engine prints.
TEST_F(EngineAccess, ServedRequestsRunUnderTheLoadedPolicyAndTheSessionsRole) {
  const std::string no_write = "Don't have 'write' access to object version: ";
  struct Case {
    const char* role;
    int32_t privilege;
    std::string create;
    std::string write;  // the answer's beginning
    std::string audit;  // the rest of the engine's first "AUDIT:  " line, "" for none
  } cases[] = {
      {"dev", 0x9, "Operation 'cv_create' not allowed:\nno new objects", no_write,
       "cv_create attempt failed by alice as dev."},
      {"zep_admin", 0x2000, "allowed", "allowed", ""},
      // A refused role leaves the session without one: nothing passes.
      {"intruder", 0, "Security check without a session user and role.", no_write, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    start("alice", c.role);
    if (HasFatalFailure()) return;
    EXPECT_EQ(privilege(), c.privilege);
    EXPECT_EQ(secur("cv_create"), c.create);
    EXPECT_EQ(access(tm_.F1, 0x2).substr(0, c.write.size()), c.write);
    if (!c.audit.empty()) {
      EXPECT_EQ(engine_->after("AUDIT:  ", 5000), c.audit);
    }
    EXPECT_EQ(stop(), 0);
  }
}

// The engine serves the command words under the policy: the administrator
// role makes a type (and the words' model) and a component version, each
// change audited on the engine's output, and finds it;
// the developer role is refused the create with its audit line.
TEST_F(EngineAccess, ServedWordsCreateAComponentVersionWithItsAuditLines) {
  start("alice", "zep_admin");
  if (HasFatalFailure()) return;
  EXPECT_EQ(word("mktype", {"widget"}), "zep/cvtype/widget/1\n");
  const std::string ok = " succeeded by alice as zep_admin.";
  // The model, its two folders, then each of the three entries of the
  // model; the type and its entry in the type folder.
  std::vector<std::string> made;
  for (const char* op : {"cv_create", "cv_create", "cv_create", "bsite_create", "bsite_bind", "bsite_create",
                         "bsite_bind", "bsite_create", "bsite_bind", "cv_create", "bsite_create", "bsite_bind"})
    made.push_back(op + ok);
  EXPECT_EQ(audits(made.size()), made);
  EXPECT_EQ(word("create", {"widget", "w.c"}), "zep/widget/w.c/1\n");
  EXPECT_EQ(engine_->after("AUDIT:  ", 5000), "cv_create" + ok);
  EXPECT_EQ(word("find", {"w.*"}), "zep/widget/w.c/1\n");
  EXPECT_EQ(stop(), 0);

  start("alice", "dev");
  if (HasFatalFailure()) return;
  EXPECT_EQ(word("create", {"widget", "x.c"}), "ERROR:  Operation 'cv_create' not allowed:\nno new objects\n");
  EXPECT_EQ(engine_->after("AUDIT:  ", 5000), "cv_create attempt failed by alice as dev.");
  EXPECT_EQ(word("find", {"*.c"}), "zep/widget/w.c/1\n");
  EXPECT_EQ(stop(), 0);

  // The database holds the one component version of the type, made by alice.
  ASSERT_TRUE(dbs_open((dbdir_ + "/db").c_str())) << emi_gettop(0);
  const cvid type = dbcv_identify("zep", "cvtype", "widget", "1");
  const cvid cv = dbcv_identify("zep", "widget", "w.c", "1");
  ASSERT_GT(type, 0);
  ASSERT_GT(cv, 0);
  EXPECT_EQ(dbcv_type(cv), type);
  EXPECT_STREQ(dbcv_owner(cv), "alice");
  EXPECT_EQ(query_int("select count(*) from compver where subsystem = 'zep' and cvtype = 'widget'"), 1);
}

// Interpreted code cannot open the session's database a second time.
TEST_F(EngineSandbox, DbiOpenOfAnOpenDatabaseIsRefused) {
  ASSERT_EQ(omgr_addlib(set_, ZEP_DBI_CALLS_LIB), 1) << emi_gettop(0);
  mtxid pool = mtx_open();
  int32_t result = -1;
  std::string path = dbdir_ + "/db";
  ASSERT_EQ(interp_call_by_name(pool, BT_INTEGER, &result, "dbi_calls", "Dbi_open", BT_STRING, path.c_str(),
                                BT_VOID),
            1);
  mtx_close(pool);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pushed_texts(), std::vector<std::string>{"Dbi_open: the session's database is already open"});
  EXPECT_TRUE(dbs_is_open());
}

}  // namespace
