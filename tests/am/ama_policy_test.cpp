// Attribute operations under a loaded policy: the attribute manager's
// access steps are access control's own, the rules and role definitions
// are attributes of the administrator object, and evaluation and audit
// code held there are compiled by the recording compiler and run through
// the attribute manager's method call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "acs/acs_rules.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "mgrs/mgrtx.h"
#include "tests/am/am_fixture.h"

namespace {

using Lines = std::vector<std::string>;

constexpr cvid ADMIN_CV = 502;  // KV/admin/default/1
// The numeric code for the status named "working". The tests store it on the object as decimal
// text, "199".
constexpr int32_t WORKING = 199;
constexpr int32_t DEVELOPER = 0x1, ADMIN = 0x2000;

const char* const ROLES = "dev PRIVILEGE_TRADITIONAL_DEVELOPER\n";
// For a developer, setting "own" meets rule 20 and is refused with its text, setting "loose" falls
// through to rule 40, and deleting goes to the code in rule 30. Rule 10 lets the administrator set
// even "own". The quoted text reappears in the expected messages below.
const char* const RULES =
    "10:*/PRIVILEGE_TRADITIONAL_ZEP_ADMIN:*::yes:always;\n"
    "20:*/PRIVILEGE_TRADITIONAL_DEVELOPER:attr_set_value:attribute=own:no:ifno:'own is kept';\n"
    "30:*/*:attr_delete::eval may_delete:always;\n"
    "40:*/*:*::yes:ifyes;\n";

// Evaluation code: yes for the attribute "loose", no for any other.
const char* const MAY_DELETE =
    ".module code\n"
    ".string comma \",\"\n"
    ".string loose \"loose\"\n"
    ".func integer may_delete(string op, compver cv, array of string names, array of string values)\n"
    "    PUSH SEG comma\n"
    "    ARRAY (12) FRM values\n"
    "    EQUAL SEG loose\n"
    "    JUMP (2) REL refuse\n"
    "    FRET IMM (integer) 1\n"
    "refuse:\n"
    "    FRET IMM (integer) 2\n"
    ".end\n";

// Audit code: prints "audit code: <op> <names>=<values> ok|failed" and
// refuses for the attribute "sealed".
const char* const AUDIT_CODE =
    ".module code\n"
    ".string head \"audit code: \"\n"
    ".string blank \" \"\n"
    ".string equals \"=\"\n"
    ".string comma \",\"\n"
    ".string ok_word \" ok\\n\"\n"
    ".string failed_word \" failed\\n\"\n"
    ".string sealed \"sealed\"\n"
    ".link CFUNC kivio:Kivio_print as print\n"
    ".func boolean audit(string op, compver cv, array of string names, array of string values, boolean ok)\n"
    "    PUSH SEG head\n"
    "    CONCAT FRM op\n"
    "    CONCAT SEG blank\n"
    "    PUSH SEG comma\n"
    "    ARRAY (12) FRM names\n"
    "    CONCAT STK 0\n"
    "    CONCAT SEG equals\n"
    "    PUSH SEG comma\n"
    "    ARRAY (12) FRM values\n"
    "    CONCAT STK 0\n"
    "    PUSH FRM ok\n"
    "    JUMP (2) REL failed\n"
    "    CONCAT SEG ok_word\n"
    "    JUMP (0) REL shown\n"
    "failed:\n"
    "    CONCAT SEG failed_word\n"
    "shown:\n"
    "    PCCALL (1) SEG (void) print\n"
    "    PUSH SEG comma\n"
    "    ARRAY (12) FRM values\n"
    "    EQUAL SEG sealed\n"
    "    JUMP (2) REL pass\n"
    "    FRET IMM (boolean) 0\n"
    "pass:\n"
    "    FRET IMM (boolean) 1\n"
    ".end\n";

// SetUp puts real access control behind the attribute manager and stores roles, rules and
// evaluation code on the administrator object. Each test then adds what else it needs, switches
// access on, and picks a status and role before it runs operations as alice.
class AmPolicy : public AmSandbox {
 protected:
  void SetUp() override {
    AmSandbox::SetUp();
    // A fatal failure in the base setup only returns from that function, so it is checked here
    // before its results are used.
    if (HasFatalFailure()) return;
    // Method code is compiled by the recording compiler, which runs ours.
    install_kiv_compiler(home_);
    setenv("ZEP_KIVREC_REAL", ZEP_KIV_PROG, 1);
    ama_set_acs(acs_ama_ops());
    // Both are created before access is switched on. They give the rules and the method code two
    // names to treat differently, each with the value "v".
    for (const char* name : {"loose", "sealed"}) {
      dval v = str("v");
      ASSERT_TRUE(ama_attr_create_setval(obj_, name, pool_, type("string"), &v)) << emi_gettop(0);
    }
    admin_attr("role_definitions", ROLES);
    admin_attr("security_root", RULES);
    admin_attr("may_delete", MAY_DELETE);
    set_user("alice");
  }
  void TearDown() override {
    unsetenv("ZEP_KIVREC_REAL");
    // Access control keeps its tables and rules outside the fixture object, so they are reset here
    // before the sandbox goes; otherwise they would carry over into the next test.
    acs_reset_all();
    AmSandbox::TearDown();
  }

  void admin_attr(const char* name, const char* text) {
    dval v = str(text);
    ASSERT_TRUE(ama_attr_create_setval(ADMIN_CV, name, pool_, type("string"), &v)) << emi_gettop(0);
  }
  // The status tables, the rules of the administrator object, access on.
  void load() {
    // A writable array, since the status names are passed as char** and a string literal would not
    // convert.
    char working[] = "working";
    char* names[] = {working, nullptr};
    const int32_t codes[] = {WORKING};
    // The one status name pairs with the one code by position. No transitions are given, as the
    // tests using this set the status directly.
    ASSERT_TRUE(acs_init_access(names, codes, 1, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(acs_init_secur(ADMIN_CV)) << emi_gettop(0);
    ASSERT_EQ(pushed_texts(), Lines{});
    // Switched on last, when the status table and the rules are in place and have loaded without
    // messages.
    ASSERT_TRUE(acs_enable(1));
  }
  // Writes the status straight to the object, without a transition check. Access control does not
  // see that write, so its status cache has to be reset or it would go on using the old code.
  void set_status(int32_t code) {
    int level = dbt_start();
    ASSERT_TRUE(dbcv_set_status(obj_, std::to_string(code).c_str()));
    ASSERT_TRUE(dbt_commit(level));
    acs_reset_status_cache();
  }
  static std::string name_of(cvid cv) {
    char name[512];
    acs_object_name(cv, name, sizeof name);
    return name;
  }
};

// Each operation under a role, on the object in a status: its outcome,
// what it pushed and what it printed.
TEST_F(AmPolicy, ProtectedWritesFollowTheStatusTheRulesAndTheRole) {
  load();
  const std::string obj = name_of(obj_);
  auto set_own = [&] {
    dval v = str("changed");
    return ama_attr_set_value(obj_, "own", pool_, &v, nullptr);
  };
  auto set_loose = [&] {
    dval v = str("changed");
    return ama_attr_set_value(obj_, "loose", pool_, &v, nullptr);
  };
  // Returns an operation for the given name. The name pointer is copied into the inner function,
  // which is needed because that function runs later, in the loop.
  auto del = [&](const char* n) { return [this, n] { return ama_attr_delete(obj_, n, pool_); }; };
  struct Case {
    const char* what;
    const char* role;
    int32_t privilege;
    int32_t status;
    std::function<int()> op;
    int ok;
    Lines pushed;
    std::string out;
  } cases[] = {
      {"no write bit", "dev", DEVELOPER, 0, set_own, 0,
       {"Don't have 'write' access to object version: " + obj + "."}, ""},
      {"administrator without the bit", "zep_admin", ADMIN, 0, set_own, 1, {},
       "AUDIT:  attr_set_value succeeded by alice as zep_admin.\n"},
      {"rule refuses own", "dev", DEVELOPER, WORKING, set_own, 0,
       {"Operation 'attr_set_value' on '" + obj + "' not allowed:\nown is kept"},
       "AUDIT:  attr_set_value attempt failed by alice as dev.\n"},
      {"rule allows another", "dev", DEVELOPER, WORKING, set_loose, 1, {},
       "AUDIT:  attr_set_value succeeded by alice as dev.\n"},
      {"evaluation code allows", "dev", DEVELOPER, WORKING, del("loose"), 1, {},
       "AUDIT:  attr_delete succeeded by alice as dev.\n"},
      {"evaluation code refuses", "dev", DEVELOPER, WORKING, del("sealed"), 0,
       {"Operation 'attr_delete' on '" + obj + "' not allowed:\nSecurity violation."}, ""},
  };
  // The cases share one object and are not rolled back, so their order counts: "loose" has to be
  // set before the case that deletes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_status(c.status);
    set_role(c.role, c.privilege);
    // Read afresh each round, because the administrator's case really changes "own" to "changed"
    // and the later refusals must be compared with that.
    std::string before = textval(obj_, "own");
    // Starts at a value that is neither success nor failure, so an operation that did not run
    // cannot pass for either.
    int ok = -1;
    // Audit lines are printed and not pushed, so standard output is captured around the operation
    // alone.
    std::string out = stdout_of([&] { ok = c.op(); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(pushed_texts(), c.pushed);
    EXPECT_EQ(out, c.out);
    if (!c.ok) {
      EXPECT_EQ(textval(obj_, "own"), before);
    }
  }
}

TEST_F(AmPolicy, AuditCodeSeesTheCallAndItsRefusalRollsTheChangeBack) {
  // Stored before load(), so that it is there when the administrator object's rules are read.
  admin_attr("audit", AUDIT_CODE);
  load();
  set_status(WORKING);
  set_role("dev", DEVELOPER);
  // Both lines end in "ok" because the set itself had worked when the audit code ran. For "sealed"
  // the code then answers 0, which turns the call into a failure and brings back "v".
  struct Case {
    const char* attr;
    int ok;
    std::string out;
    std::string value;  // the attribute's value afterwards
  } cases[] = {
      {"loose", 1, "audit code: attr_set_value attribute=loose ok\n", "changed"},
      {"sealed", 0, "audit code: attr_set_value attribute=sealed ok\n", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    dval v = str("changed");
    int ok = -1;
    std::string out = stdout_of([&] { ok = ama_attr_set_value(obj_, c.attr, pool_, &v, nullptr); });
    EXPECT_EQ(ok, c.ok) << emi_gettop(0);
    EXPECT_EQ(out, c.out);
    // Only the outcome matters here; the messages of the refused case are dropped so that they do
    // not reach the next one.
    emi_clear(0);
    EXPECT_EQ(textval(obj_, c.attr), text(str(c.value.c_str())));
  }
  // A value list that ends before the names gives the rest as empty texts.
  char attribute[] = "attribute", role[] = "role";
  char* names[] = {attribute, role, nullptr};
  char* values[] = {nullptr};
  std::string out = stdout_of([&] {
    EXPECT_TRUE(acs_chk_secur("cv_build", 0, names, values));
    // Two names without values: the names join to "attribute,role" and the two empty values to a
    // lone comma, giving "attribute,role=,". The final 0 reports the operation as failed.
    EXPECT_TRUE(acs_audit("cv_build", 0, names, values, 0));
  });
  EXPECT_EQ(out, "audit code: cv_build attribute,role=, failed\n");
}

// A status change through access control is a manager transaction: an
// outer rollback takes it back and empties the status cache with it.
TEST_F(AmPolicy, StatusChangesRunInManagerTransactions) {
  char working[] = "working", start[] = "start";
  char* names[] = {working, nullptr};
  char* trans[] = {start, nullptr};
  const int32_t codes[] = {WORKING}, from[] = {0}, to[] = {WORKING};
  // The single transition "start" leads from 0 to 199, so the change below is allowed only while
  // the object's status is 0.
  ASSERT_TRUE(acs_init_access(names, codes, 1, trans, from, to, 1));
  ASSERT_TRUE(acs_enable(1));
  set_role("dev", DEVELOPER);
  {
    MgrTx outer;
    ASSERT_TRUE(outer.ok());
    EXPECT_TRUE(acs_set_status(obj_, "working")) << emi_gettop(0);
    // Besides checking the change, this read can leave 199 in the status cache, which the cancel
    // then has to empty.
    EXPECT_EQ(acs_status_code(obj_), WORKING);
    // Only the outer level is still open, so the status change has closed the one it ran in.
    EXPECT_EQ(mgrs_in_tx(), 1);
    EXPECT_TRUE(outer.cancel());
  }
  EXPECT_EQ(acs_status_code(obj_), 0);
  // Works a second time only because the rollback really returned the object to status 0, where
  // the transition starts.
  EXPECT_TRUE(acs_set_status(obj_, "working"));
  EXPECT_EQ(mgrs_in_tx(), 0);
  EXPECT_EQ(std::string(dbcv_status(obj_)), std::to_string(WORKING));
  EXPECT_EQ(pushed_texts(), Lines{});
}

}  // namespace
