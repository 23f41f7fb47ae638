// The security check and the audit: merges of yes, no, use, maybe and the
// audit decisions, the recursive-use refusal, agent and target matching,
// audit lines on standard output before the refusal, evaluation code,
// nested checks, the administrator, the refusals of unusable checks and
// the privilege ceiling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "acs/acs_rules.h"
#include "emi/emi.h"
#include "kiv/rfc/rfc.h"
#include "tests/acs/acs_fake.h"
#include "tests/acs/acs_policy.h"
#include "tests/kiv/emi_lines.h"

namespace {

using namespace acsfake;
using Lines = std::vector<std::string>;

// Standard output and the error stack's printed messages, in the order
// they happen, in one file: the messages print as "sev:text\n".  The test
// framework's own reports land there too; once a test has failed they are
// passed on to the standard error stream.
class Output {
 public:
  // Flushing first sends text already buffered to the real standard output rather than into the
  // capture file. After dup2, descriptor 1 and file_ share one open file and one offset, which
  // text() relies on when it rewinds. The print handler goes on for every severity, so messages
  // and printf output land in the same stream in their true order.
  Output() {
    fflush(stdout);
    saved_ = dup(1);
    file_ = tmpfile();
    dup2(fileno(file_), 1);
    for (int sev = 0; sev < EMI_SEV_COUNT; ++sev) emi_hndl_push(sev, __FILE__, __LINE__, print, nullptr, nullptr);
  }
  // The order matters. The stack is cleared while the handlers are still on, then they are popped,
  // so text() has no leftover messages to print through them. Standard output is put back before
  // file_ is closed.
  ~Output() {
    emi_clear(0);
    for (int sev = 0; sev < EMI_SEV_COUNT; ++sev) emi_hndl_pop(sev);
    std::string rest = text();
    restore();
    fclose(file_);
    if (::testing::Test::HasFailure()) fputs(rest.c_str(), stderr);
  }
  // Flushes the stack; everything written so far.
  std::string text() {
    // The flush runs the print handler, which writes through printf, so the stack has to be
    // flushed before stdout is.
    emi_flush(0);
    fflush(stdout);
    std::string out;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    // Emptying the file and rewinding makes a call return only what was written since the previous
    // call. Without the second rewind the shared offset would stay at the old end, and the next
    // write would leave a gap of zero bytes in front of it.
    if (ftruncate(fileno(file_), 0) != 0) out += "<truncate failed>";
    rewind(file_);
    if (::testing::Test::HasFailure()) fputs(out.c_str(), stderr);
    return out;
  }

 private:
  // The unnamed integer is left out of the line, so expected texts hold just the severity and the
  // message, as in "2:earlier".
  static int print(int sev, int, const char* text) {
    printf("%d:%s\n", sev, text);
    return 0;
  }
  // Buffered text is flushed while descriptor 1 still points at the capture file; after dup2 it
  // would reach the real output. Setting saved_ to -1 turns a second call into a no-op.
  void restore() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
    }
  }
  // Duplicate of the original descriptor 1, owned by this object; -1 means there is nothing to put
  // back.
  int saved_ = -1;
  FILE* file_ = nullptr;
};

// Builds a null-terminated array of pointers into the strings of v. Nothing is copied, so v and
// out must both stay alive and unchanged while the result is in use. An empty v gives an array
// holding just the null.
char** texts(std::vector<std::string>& v, std::vector<char*>& out) {
  out.clear();
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out.data();
}

// Gives the tests object version 7, known in messages as KV/file/x/1, and wrappers around the
// check and the audit. The tests steer the fake host through world(), read the return value, and
// then compare the captured output with out.text().
class AcsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    install();
    add_file(7, WORK);
    world().priv = 0x9;
  }
  // The module, its host and the policy attributes are global, so what one test leaves behind
  // would otherwise be seen by the next.
  void TearDown() override {
    acs_reset_all();
    acs_set_host(nullptr);
    acspolicy::attrs().clear();
  }

  // Checks the operation with the named arguments.
  static int chk(const char* oper, cvid cv, std::vector<std::string> names = {},
                 std::vector<std::string> values = {}) {
    // The pointer arrays are locals and live until acs_chk_secur returns. Without names a null is
    // passed for them, while the values are still an array, holding a lone null if there are none.
    std::vector<char*> n, v;
    return acs_chk_secur(oper, cv, names.empty() ? nullptr : texts(names, n), texts(values, v));
  }
  static int audit(const char* oper, cvid cv, int success) {
    return acs_audit(oper, cv, nullptr, nullptr, success);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so output from both is
  // captured too.
  Output out;
};

// First line of a refusal, pushed at severity 1. The same message goes on with a second line: the
// deciding rule's quoted text, or "Security violation." when it has none.
const std::string REFUSED_ON = "1:Operation 'cv_delete' on 'KV/file/x/1' not allowed:\n";

// A rule reads order:user/privilege:operation:arguments:answer:audit:"message", with the trailing
// fields optional. The lowest order decides, and at equal order a no beats a yes whichever comes
// first. A used table adds the order of the use to its own: 5 + 3 = 8, so its no beats a yes at 9
// but loses to one at 7.
TEST_F(AcsCheck, MergesOfAnswersAndRecursiveUse) {
  struct Case {
    const char* what;
    // Table name to rule text. Evaluation starts at security_root, and other tables are reached by
    // a use.
    std::map<std::string, std::string> tables;
    int expect;
    std::string output;
  } cases[] = {
      {"no security_root: allowed", {}, 1, ""},
      {"yes and no at equal order: no wins",
       {{"security_root", "10:*/*:cv_delete::yes;\n10:*/*:cv_delete::no;\n"}}, 0,
       REFUSED_ON + "Security violation.\n"},
      {"no then yes at equal order: no stays",
       {{"security_root", "10:*/*:cv_delete::no;\n10:*/*:cv_delete::yes;\n"}}, 0,
       REFUSED_ON + "Security violation.\n"},
      {"lower yes beats a later no", {{"security_root", "5:*/*:cv_delete::yes;\n10:*/*:cv_delete::no;\n"}},
       1, ""},
      {"a no keeps its message", {{"security_root", "3:*/*:cv_delete::no:never:\"Frozen for release.\";\n"}},
       0, REFUSED_ON + "Frozen for release.\n"},
      {"maybe changes nothing", {{"security_root", "1:*/*:cv_delete::maybe;\n2:*/*:cv_delete::no;\n"}}, 0,
       REFUSED_ON + "Security violation.\n"},
      {"use: the used no counts at the sum of orders (8), a yes at 9 loses",
       {{"security_root", "5:*/*:cv_delete::use sub;\n9:*/*:cv_delete::yes;\n"},
        {"sub", "3:*/*:cv_delete::no:never:\"Sub says no.\";\n"}},
       0, REFUSED_ON + "Sub says no.\n"},
      {"use: a yes at 7 beats the used no at 8",
       {{"security_root", "5:*/*:cv_delete::use sub;\n7:*/*:cv_delete::yes;\n"},
        {"sub", "3:*/*:cv_delete::no;\n"}},
       1, ""},
      {"use of an empty table: yes at its default order",
       {{"security_root", "1:*/*:cv_delete::no;\n2:*/*:cv_delete::use sub;\n"}, {"sub", ""}}, 0,
       REFUSED_ON + "Security violation.\n"},
      {"a table used twice is evaluated once",
       {{"security_root", "1:*/*:cv_delete::use sub;\n2:*/*:cv_delete::use sub;\n"},
        {"sub", "1:*/*:cv_delete::no;\n"}},
       0, REFUSED_ON + "Security violation.\n"},
      {"recursive use refuses without the refusal message",
       {{"security_root", "1:*/*:cv_delete::use a;\n"}, {"a", "1:*/*:cv_delete::use security_root;\n"}}, 0,
       "1:Recursive 'use' detected in security table 'security_root'.\n"},
      {"use of itself", {{"security_root", "1:*/*:cv_delete::use security_root;\n"}}, 0,
       "1:Recursive 'use' detected in security table 'security_root'.\n"},
      {"a rule past the default orders is never reached",
       {{"security_root", "32768:*/*:cv_delete::no;\n"}}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install();
    add_file(7, WORK);
    ASSERT_EQ(load_policy(c.tables), 1);
    // Loading must be silent, or its text would be mixed into the output compared below.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(chk("cv_delete", 7), c.expect);
    // None of these rules asks for an audit line, so the audit succeeds and c.output is still just
    // what the check reported.
    EXPECT_EQ(audit("cv_delete", 7, 1), 1);
    EXPECT_EQ(out.text(), c.output);
  }
}

// The check settles the audit decision from its own answer and leaves a mark for the later audit
// call. With ifyes and a refusal there is no mark, so even an audit with success 1 writes nothing.
// With ifno and a refusal the check writes the failed line itself and leaves no mark. Equal-order
// ifyes and ifno combine to always, which defers the line to the audit even after a refusal.
TEST_F(AcsCheck, AuditDecisionsAndLinesBeforeTheRefusal) {
  const std::string ok = "AUDIT:  cv_delete succeeded by ann as dev.\n";
  const std::string failed = "AUDIT:  cv_delete attempt failed by ann as dev.\n";
  const std::string refused = REFUSED_ON + "Security violation.\n";
  struct Case {
    const char* what;
    std::string root;
    int expect;
    std::string checked;  // what the check wrote and reported
    std::string audited;  // what the manager's audit with success 1 then writes
  } cases[] = {
      {"always, allowed", "1:*/*:cv_delete::yes:always;\n", 1, "", ok},
      {"always, refused: marked all the same", "1:*/*:cv_delete::no:always;\n", 0, refused, ok},
      {"never", "1:*/*:cv_delete::yes:never;\n", 1, "", ""},
      {"ifyes, allowed", "1:*/*:cv_delete::yes:ifyes;\n", 1, "", ok},
      {"ifyes, refused", "1:*/*:cv_delete::no:ifyes;\n", 0, refused, ""},
      {"ifno, allowed", "1:*/*:cv_delete::yes:ifno;\n", 1, "", ""},
      {"ifno, refused: the line comes before the refusal", "1:*/*:cv_delete::no:ifno:\"No deletes.\";\n", 0,
       failed + REFUSED_ON + "No deletes.\n", ""},
      {"ifyes and ifno at equal order give always", "4:*/*:cv_delete::yes:ifyes;\n4:*/*:cv_delete::maybe:ifno;\n",
       1, "", ok},
      {"ifno and ifyes at equal order, refused: nothing written at once",
       "4:*/*:cv_delete::no:ifno;\n4:*/*:cv_delete::maybe:ifyes;\n", 0, refused, ok},
      {"never at a lower order wins", "1:*/*:cv_delete::maybe:never;\n2:*/*:cv_delete::yes:always;\n", 1, "", ""},
      {"always at equal order replaces never", "2:*/*:cv_delete::maybe:never;\n2:*/*:cv_delete::yes:always;\n",
       1, "", ok},
      {"never at equal order does not replace always",
       "2:*/*:cv_delete::yes:always;\n2:*/*:cv_delete::maybe:never;\n", 1, "", ok},
      {"ifno at equal order does not replace always",
       "2:*/*:cv_delete::yes:always;\n2:*/*:cv_delete::maybe:ifno;\n", 1, "", ok},
      {"ifno at a lower order replaces always", "1:*/*:cv_delete::maybe:ifno;\n2:*/*:cv_delete::yes:always;\n",
       1, "", ""},
      {"maybe changes nothing", "1:*/*:cv_delete::yes:maybe;\n", 1, "", ""},
      {"use passes the audit decision up", "1:*/*:cv_delete::use sub;\n", 1, "", ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install();
    add_file(7, WORK);
    // The sub table is loaded for every case, though just the last one uses it. Its always then
    // reaches the audit through a root rule that names no audit decision of its own.
    ASSERT_EQ(load_policy({{"security_root", c.root}, {"sub", "1:*/*:cv_delete::yes:always;\n"}}), 1);
    out.text();
    EXPECT_EQ(chk("cv_delete", 7), c.expect);
    EXPECT_EQ(out.text(), c.checked);
    EXPECT_EQ(audit("cv_delete", 7, 1), 1);
    EXPECT_EQ(audit("cv_delete", 7, 1), 1);  // the flag was cleared
    EXPECT_EQ(out.text(), c.audited);
  }
}

// When the administrator object has an "audit" attribute, a marked audit runs its code and writes
// no line. The audit succeeds only if the code ran and gave the boolean true; integer 1 is not
// enough here, although it counts as a yes from an evaluation attribute.
TEST_F(AcsCheck, AuditCode) {
  ASSERT_EQ(load_policy({{"security_root", "1:*/*:cv_delete::yes:always;\n"}}), 1);
  struct Case {
    const char* what;
    // With -1 the code is never called, yet the audit fails instead of falling back to the printed
    // line.
    int attr;  // the "audit" attribute: 0 absent, 1 present, -1 bad
    int ran;
    dval result;
    int expect;
  } cases[] = {
      {"true", 1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 1},
      {"false", 1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(0)), 0},
      {"an integer", 1, 1, *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(1)), 0},
      {"a failed run", 1, 0, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 0},
      {"a bad reference", -1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world().admin_attrs["audit"] = c.attr;
    std::vector<std::string> seen;
    // Records what the code was given. The expected "audit cv_delete 7 1 1" ends with with_success
    // and the success value; evaluation code gets with_success 0 instead.
    world().code = [&](const char* attr, const acs_call* call, int with_success, dval* result) {
      seen.push_back(std::string(attr) + " " + call->oper + " " + std::to_string(call->cv) + " " +
                     std::to_string(with_success) + " " + std::to_string(call->success));
      *result = c.result;
      return c.ran;
    };
    // The check has to run again for each case, because the audit before it used up the mark.
    EXPECT_EQ(chk("cv_delete", 7), 1);
    EXPECT_EQ(audit("cv_delete", 7, 1), c.expect);
    EXPECT_EQ(seen, c.attr == 1 ? std::vector<std::string>{"audit cv_delete 7 1 1"} : std::vector<std::string>{});
    EXPECT_EQ(out.text(), "");
  }
}

// The one rule is a no, so a match shows as a refusal and a mismatch as an allowed check. The user
// and the privilege must both match within one agent of the comma-separated list: bob with 0x8
// fails carl's entry but passes his own.
TEST_F(AcsCheck, AgentMatching) {
  struct Case {
    const char* agent;
    std::string user;
    // Active privilege bits. -1 stands for the role's own bits, here 0x9, and not for every bit:
    // the tester rule that matches 0x10 does not match -1.
    int32_t priv;
    bool matches;
  } cases[] = {
      {"*/*", "ann", 0, true},
      {"ann/PRIVILEGE_TRADITIONAL_WRITER", "ann", 0x8, true},
      {"ann/PRIVILEGE_TRADITIONAL_WRITER", "bob", 0x8, false},
      {"/PRIVILEGE_TRADITIONAL_WRITER", "bob", 0x9, true},
      {"*/PRIVILEGE_TRADITIONAL_TESTER", "bob", 0x9, false},
      {"*/PRIVILEGE_TRADITIONAL_TESTER", "bob", 0x10, true},
      {"*/PRIVILEGE_TRADITIONAL_DEVELOPER", "bob", -1, true},  // the role's 0x9
      {"*/PRIVILEGE_TRADITIONAL_TESTER", "bob", -1, false},
      {"*/NOT_A_PRIVILEGE", "bob", -1, false},
      {"carl/PRIVILEGE_TRADITIONAL_TESTER,bob/PRIVILEGE_TRADITIONAL_WRITER", "bob", 0x8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + std::string(" ") + c.user);
    install();
    add_file(7, WORK);
    ASSERT_EQ(load_policy({{"security_root", std::string("10:") + c.agent + ":cv_delete::no;\n"}}), 1);
    world().user = c.user;
    world().priv = c.priv;
    out.text();
    EXPECT_EQ(chk("cv_delete", 7), c.matches ? 0 : 1);
    // Drops the refusal text, which is not compared here, so that it does not pile up for the next
    // case.
    out.text();
  }
}

// As with the agents, a match shows as a refusal. For an operation on object 7 the name, status
// and owner come from the object, even when the caller supplies another value; with object 0 there
// are just the supplied arguments.
TEST_F(AcsCheck, TargetMatching) {
  struct Case {
    const char* what;
    const char* oper;
    const char* args;  // of the rule
    cvid cv;
    // The lists may differ in length. With three names and the single value KV, the value array
    // ends right after KV, so owner has no value and owner=ann cannot match.
    std::vector<std::string> names, values;
    bool matches;
  } cases[] = {
      {"the object's parts", "cv_delete", "cv_fullname=KV/*/x", 7, {}, {}, true},
      {"the object's parts, another name", "cv_delete", "cv_fullname=KV/*/y", 7, {}, {}, false},
      {"the object's parts win over a supplied one", "cv_delete", "name=x", 7, {"name"}, {"y"}, true},
      {"subsystem and version", "cv_delete", "subsystem=KV,version=1", 7, {}, {}, true},
      {"the object's status name", "cv_delete", "status=work", 7, {}, {}, true},
      {"the object's status name, another one", "cv_delete", "status=frozen", 7, {}, {}, false},
      {"the object's owner", "cv_delete", "owner=ann", 7, {}, {}, true},
      {"the owner is not the subsystem", "cv_delete", "owner=KV", 7, {}, {}, false},
      {"without an object, what was supplied", "cv_create", "subsystem=KV,cvtype=file", 0,
       {"subsystem", "cvtype", "name", "version"}, {"KV", "file", "x", "1"}, true},
      {"without an object, another value", "cv_create", "cvtype=dir", 0,
       {"subsystem", "cvtype", "name", "version"}, {"KV", "file", "x", "1"}, false},
      {"no value, no match", "cv_create", "owner=ann", 0, {"subsystem"}, {"KV"}, false},
      {"a star admits a missing value", "cv_create", "owner=*", 0, {}, {}, true},
      {"a value list shorter than its names", "cv_create", "owner=ann", 0, {"subsystem", "cvtype", "owner"},
       {"KV"}, false},
      {"comparison is case-sensitive", "cv_set_status", "new_status=Frozen", 7, {"new_status"}, {"frozen"},
       false},
      {"a supplied argument with an object", "cv_set_status", "new_status=frozen", 7, {"new_status"},
       {"frozen"}, true},
      {"target by parts", "cv_relate", "to_cv_fullname=A/*/c", 7, {"to_cv_fullname"}, {"A/b/c/1"}, true},
      {"target by parts, another name", "cv_relate", "to_cv_fullname=A/*/c", 7, {"to_cv_fullname"},
       {"A/b/d/1"}, false},
      {"a target rule does not constrain the source", "cv_relate", "to_cv_fullname=KV/file/x/1", 7,
       {"to_cv_fullname"}, {"B/dir/y/2"}, false},
      {"every argument must match", "cv_relate", "relationship=uses,to_status=work", 7,
       {"relationship", "to_status"}, {"uses", "frozen"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install();
    add_file(7, WORK);
    ASSERT_EQ(load_policy({{"security_root", std::string("10:*/*:") + c.oper + ":" + c.args + ":no;\n"}}), 1);
    out.text();
    EXPECT_EQ(chk(c.oper, c.cv, c.names, c.values), c.matches ? 0 : 1);
    out.text();
  }
}

// The starred rule refuses every operation, which leaves the wording as the thing under test.
// Object 0 drops the "on" part, and an object whose name is empty gets a general phrase. An
// unknown argument name is refused with a message of its own in place of the usual refusal.
TEST_F(AcsCheck, RefusalsAndTheirMessages) {
  ASSERT_EQ(load_policy({{"security_root", "1:*/*:*::no;\n"}}), 1);
  out.text();
  EXPECT_EQ(chk("cv_create", 0, {"subsystem"}, {"KV"}), 0);
  EXPECT_EQ(out.text(), "1:Operation 'cv_create' not allowed:\nSecurity violation.\n");
  world().objects[7].name.clear();
  EXPECT_EQ(chk("cv_delete", 7), 0);
  EXPECT_EQ(out.text(), "1:Operation 'cv_delete' on 'requested object version' not allowed:\nSecurity violation.\n");
  EXPECT_EQ(chk("cv_create", 0, {"subsystem", "colour"}, {"KV", "red"}), 0);
  EXPECT_EQ(out.text(), "1:Invalid argument in security check:  'colour'\n");
}

TEST_F(AcsCheck, UnusableChecksRefuseWith4301) {
  // With no security_root a usable check would be allowed, so each refusal below comes from the
  // unusable input itself.
  ASSERT_EQ(load_policy({}), 1);
  out.text();
  struct Case {
    const char* what;
    std::string user, role;
    const char* oper;
    cvid cv;
    std::string output;
  } cases[] = {
      {"no user", "", "dev", "cv_delete", 7, "2:Security check without a session user and role.\n"},
      {"no role", "ann", "", "cv_delete", 7, "2:Security check without a session user and role.\n"},
      {"the bad object", "ann", "dev", "cv_delete", -1, "2:Security check on the bad object version -1.\n"},
      {"an unknown operation", "ann", "dev", "cv_paint", 7, "2:Security check of an unknown operation.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world().user = c.user;
    world().role = c.role;
    EXPECT_EQ(chk(c.oper, c.cv), 0);
    EXPECT_EQ(out.text(), c.output);
  }
  // The reset drops the status tables. With checking switched on and a valid user and role again,
  // the missing tables are the only reason left to refuse.
  acs_reset_all();
  acs_enable(1);
  world().user = "ann";
  world().role = "dev";
  EXPECT_EQ(chk("cv_delete", 7), 0);
  EXPECT_EQ(out.text(), "2:Security check before the status tables are loaded.\n");
}

// Loading the status tables again makes the loaded rules unusable, and the check then refuses even
// though no rule says no. acs_init_secur reads the rules in again and lifts this.
TEST_F(AcsCheck, ReloadedStatusTablesRefuseUntilTheRulesAreLoadedAgain) {
  ASSERT_EQ(load_policy({}), 1);
  EXPECT_EQ(chk("cv_delete", 7), 1);
  ASSERT_EQ(load_tables(), 1);
  EXPECT_EQ(chk("cv_delete", 7), 0);
  EXPECT_EQ(out.text(), REFUSED_ON + "Security violation.\n");
  EXPECT_EQ(chk("cv_create", 0), 0);
  EXPECT_EQ(out.text(), "1:Operation 'cv_create' not allowed:\nSecurity violation.\n");
  ASSERT_EQ(acs_init_secur(acspolicy::ADMIN_CV), 1);
  EXPECT_EQ(chk("cv_delete", 7), 1);
  // The administrator bit 0x2000 is held just around acs_enable(0). Back at 0x9, the last check
  // can only be allowed because checking is off.
  world().priv = 0x2000;
  ASSERT_EQ(acs_enable(0), 1);
  world().priv = 0x9;
  EXPECT_EQ(load_tables(), 1);
  EXPECT_EQ(chk("cv_delete", 7), 1);  // disabled: allowed
}

// The rule refuses and audits everything, so an allowed and silent check shows that the rules were
// passed over. As zep_root that takes the 0x2000 bit, except for set_role, which is open with 0x9
// as well. With -1 the bits of role dev apply, which lack 0x2000, so the delete is refused.
TEST_F(AcsCheck, TheAdministrator) {
  ASSERT_EQ(load_policy({{"security_root", "1:*/*:*::no:always;\n"}}), 1);
  out.text();
  world().user = "zep_root";
  struct Case {
    int32_t priv;
    const char* oper;
    int expect;
  } cases[] = {{0x2000, "cv_delete", 1}, {0x9, "set_role", 1}, {0x9, "cv_delete", 0}, {-1, "cv_delete", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oper) + " " + std::to_string(c.priv));
    world().priv = c.priv;
    EXPECT_EQ(chk(c.oper, 7), c.expect);
    EXPECT_EQ(out.text(), c.expect ? "" : REFUSED_ON + "Security violation.\n");
    EXPECT_EQ(audit(c.oper, 7, 1), 1);
    // Only an evaluated check marks the audit.
    EXPECT_EQ(out.text(), c.expect ? "" : "AUDIT:  cv_delete succeeded by zep_root as dev.\n");
  }
  world().role = "zep_admin";  // the role's privileges hold 0x2000
  world().priv = -1;
  EXPECT_EQ(chk("cv_delete", 7), 1);
  EXPECT_EQ(audit("cv_delete", 7, 1), 1);
  EXPECT_EQ(out.text(), "");
}

// An evaluation attribute answers with a boolean or an integer: 1 is yes, 2 and 3 are no with the
// rule's message, and 6 is a no that reports nothing. An absent attribute, a bad reference or a
// failed run also refuses.
TEST_F(AcsCheck, EvaluationAttributes) {
  struct Case {
    const char* what;
    int attr;  // 0 absent, 1 present, -1 bad
    int ran;
    dval result;
    int expect;
    std::string output;
  } cases[] = {
      {"integer 1", 1, 1, *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(1)), 1, ""},
      {"integer 2", 1, 1, *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(2)), 0,
       REFUSED_ON + "Eval says no.\n"},
      {"integer 6: refused quietly", 1, 1, *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(6)), 0, ""},
      {"integer 3: no", 1, 1, *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(3)), 0,
       REFUSED_ON + "Eval says no.\n"},
      {"true", 1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 1, ""},
      {"false", 1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(0)), 0, REFUSED_ON + "Eval says no.\n"},
      // A flush prints from the top: the refusal, then what was pushed before it.
      {"a failed run keeps its messages", 1, 0, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 0,
       REFUSED_ON + "Eval says no.\n2:the code failed\n"},
      {"no such attribute", 0, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 0,
       REFUSED_ON + "Eval says no.\n2:Security evaluation attribute 'judge' does not exist.\n"},
      {"a bad reference", -1, 1, *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1)), 0,
       REFUSED_ON + "Eval says no.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install();
    add_file(7, WORK);
    // Set again because install() has just run after SetUp gave this value.
    world().priv = 0x9;
    ASSERT_EQ(load_policy({{"security_root", "5:*/*:cv_delete::eval judge:never:\"Eval says no.\";\n"}}), 1);
    out.text();
    // Indexing the map would create an entry even for 0, so the absent case must skip the
    // assignment to leave the attribute truly missing.
    if (c.attr) world().admin_attrs["judge"] = c.attr;
    std::vector<std::string> calls;
    world().code = [&](const char* attr, const acs_call* call, int with_success, dval* result) {
      std::string s = std::string(attr) + " " + call->oper + " " + std::to_string(call->cv) + " " +
                      std::to_string(call->nargs) + " " + std::to_string(with_success);
      calls.push_back(s);
      // Pushed on every run, but expected in the output of the failed run alone: messages from
      // code that ran to its end are dropped, whatever it answered.
      EMI_PUSH(2, 4301, "the code failed");
      *result = c.result;
      return c.ran;
    };
    EXPECT_EQ(chk("cv_delete", 7), c.expect);
    EXPECT_EQ(out.text(), c.output);
    // The code ran exactly once, with no arguments and with_success 0, or not at all when the
    // attribute was absent or bad.
    EXPECT_EQ(calls, c.attr == 1 ? std::vector<std::string>{"judge cv_delete 7 0 0"} : std::vector<std::string>{});
  }
}

// Order 1 settles both the answer and the audit decision, so the rule at 5 could change neither
// and its code must not run.
TEST_F(AcsCheck, RulesPastBothOrdersAreNotEvaluated) {
  ASSERT_EQ(load_policy({{"security_root", "1:*/*:cv_delete::yes:never;\n5:*/*:cv_delete::eval judge;\n"}}), 1);
  world().admin_attrs["judge"] = 1;
  // The return value alone could not show this, since a no at 5 would lose to the yes at 1 anyway.
  int runs = 0;
  world().code = [&](const char*, const acs_call*, int, dval* result) {
    ++runs;
    *result = *dval_make(BT_INTEGER, INIT, MTXID_BAD, int32_t(2));
    return 1;
  };
  EXPECT_EQ(chk("cv_delete", 7), 1);
  EXPECT_EQ(runs, 0);
}

// The outer check reaches the eval at 5, whose code starts a cv_create check. That one is refused
// by the rule at 3 and writes its failed line at once. The code then answers true, a yes at 5 that
// beats the no at 6, and the outer always mark must survive the inner check.
TEST_F(AcsCheck, NestedChecksLeaveTheOuterOneAsItWas) {
  ASSERT_EQ(load_policy({{"security_root",
                          "5:*/*:cv_delete::eval judge:always;\n"
                          "6:*/*:cv_delete::no:never:\"Outer no.\";\n"
                          "3:*/*:cv_create::no:ifno:\"Inner no.\";\n"}}),
            1);
  world().admin_attrs["judge"] = 1;
  std::vector<int> inner;
  world().code = [&](const char*, const acs_call*, int, dval* result) {
    // Code that calls a manager whose own check is refused and audited.
    inner.push_back(chk("cv_create", 0, {"subsystem"}, {"KV"}));
    *result = *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(1));
    return 1;
  };
  // The object's name comes from code that checks, too.
  world().on_objectname = [&](cvid) { inner.push_back(chk("cv_delete", 0)); };
  out.text();
  EXPECT_EQ(chk("cv_delete", 7), 1);
  // A single entry means that just the evaluation code checked; the object's name was never asked
  // for, as the outer check was not refused.
  EXPECT_EQ(inner, (std::vector<int>{0}));
  // The inner audit line stands; its refusal went with the code's messages.
  EXPECT_EQ(out.text(), "AUDIT:  cv_create attempt failed by ann as dev.\n");
  EXPECT_EQ(audit("cv_delete", 7, 1), 1);
  EXPECT_EQ(out.text(), "AUDIT:  cv_delete succeeded by ann as dev.\n");

  // Messages pushed while a refused check finds its object's name are dropped, and only those.
  world().admin_attrs.erase("judge");
  // Lies on the stack before the check begins, so it must still be there afterwards, below the
  // messages the check adds.
  EMI_PUSH(2, 4301, "earlier");
  world().on_objectname = [&](cvid) { EMI_PUSH(2, 4301, "from the name"); };
  EXPECT_EQ(chk("cv_delete", 7), 0);
  EXPECT_EQ(out.text(), REFUSED_ON + "Security violation.\n" +
                            "2:Security evaluation attribute 'judge' does not exist.\n2:earlier\n");
}

// The evaluation code checks the same operation again, which would recurse without end if nothing
// stopped it.
TEST_F(AcsCheck, NestingIsBounded) {
  ASSERT_EQ(load_policy({{"security_root", "5:*/*:cv_delete::eval judge;\n"}}), 1);
  world().admin_attrs["judge"] = 1;
  int deepest = 0, depth = 0;
  world().code = [&](const char*, const acs_call*, int, dval* result) {
    deepest = std::max(deepest, ++depth);
    // At the limit the innermost check returns 0 without running the code. That 0 goes back as a
    // boolean false at each level, so the outermost check is refused as well.
    int r = chk("cv_delete", 7);
    --depth;
    *result = *dval_make(BT_BOOLEAN, INIT, MTXID_BAD, int32_t(r));
    return 1;
  };
  EXPECT_EQ(chk("cv_delete", 7), 0);
  EXPECT_EQ(deepest, ACS_MAX_NESTING);
}

// A role check writes its own audit line with no separate acs_audit call, and an allowed role also
// sets the privilege ceiling. The refused zep_admin adds no ceiling, so the list stops at 0x9 and
// build's 0x30.
TEST_F(AcsCheck, RoleChecksAuditAndSetTheCeiling) {
  ASSERT_EQ(load_policy({{"security_root", "1:*/*:set_role:role=build:yes:always;\n2:*/*:set_role::no;\n"}}), 1);
  EXPECT_EQ(world().ceilings, (std::vector<int32_t>{0x9}));  // the session's role, once the rules are in
  out.text();
  EXPECT_EQ(acs_chk_role("build"), 1);
  EXPECT_EQ(acs_chk_role("zep_admin"), 0);
  EXPECT_EQ(world().ceilings, (std::vector<int32_t>{0x9, 0x30}));
  EXPECT_EQ(out.text(), "AUDIT:  set_role succeeded by ann as dev.\n"
                        "1:Operation 'set_role' not allowed:\nSecurity violation.\n");
  world().admin_attrs["audit"] = 1;  // audit code that fails refuses the role
  EXPECT_EQ(acs_chk_role("build"), 0);
  // Still the two earlier ceilings: a role whose audit fails must not have its privileges applied.
  EXPECT_EQ(world().ceilings.size(), 2u);
}

// A served request carrying privilege -1 runs within the ceiling, so a
// non-administrator cannot write what its status does not grant; the
// engine's own start-up code, outside any request, keeps every bit.
TEST_F(AcsCheck, ARequestWithPrivilegeMinusOneIsRefusedAWrite) {
  // A copy of the fake host with the real rfc functions for the active privilege and the ceiling,
  // so that the request below goes through the actual masking.
  acs_host h = host();
  h.active_privilege = Rfc_get_active_privilege;
  h.set_ceiling = Rfc_set_privilege_ceiling;
  acs_set_host(&h);
  Rfc_clear_privilege_ceiling();
  ASSERT_EQ(Rfc_set_perm_user("ann"), 1);
  Rfc_set_active_privilege(-1);
  world().objects[7].status = std::to_string(READONLY);
  ASSERT_EQ(load_policy({}), 1);
  EXPECT_EQ(out.text(), "");

  acs_set_host(&h);
  // Loading the rules sets the session's ceiling, so it is cleared to get back to the start-up
  // state, where -1 is not limited.
  Rfc_clear_privilege_ceiling();
  EXPECT_EQ(acs_chk_access(7, ACS_WRITE), 1);  // start-up: -1 holds every bit
  // Puts the ceiling of the session's role in place, so the -1 carried by the request is cut down
  // to 0x9 when the call is parsed.
  acs_session_ceiling();
  char payload[] = "0bmod,fn,-1,ann,";
  rfc_call_fields f;
  ASSERT_EQ(Rfc_parse_call(payload, int32_t(sizeof payload - 1), &f), 1);
  EXPECT_EQ(Rfc_get_active_privilege(), 0x9);
  EXPECT_EQ(acs_chk_access(7, ACS_WRITE), 0);
  EXPECT_EQ(out.text(), "2:Don't have 'write' access to object version: KV/file/x/1.\n");
  // This state belongs to the rfc module and is not among the things TearDown names, so it is put
  // back here for the tests that follow.
  Rfc_clear_privilege_ceiling();
  Rfc_set_active_privilege(-1);
}

}  // namespace
