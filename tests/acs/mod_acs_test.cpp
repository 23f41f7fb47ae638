// The acs builtins called from assembled code (listings/mod_acs.kvs) through
// the engine's builtin list, over the fake session and objects: each reaches
// access control, wrong counts and kinds fail the call, and lists shorter
// than their counts are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acs/acs.h"
#include "acs/mod_acs.h"
#include "tests/acs/acs_fake.h"
#include "tests/acs/acs_policy.h"
#include "tests/kiv/mod_fixture.h"

namespace {

using namespace modtest;
using namespace acsfake;

// An integer array's value text.
std::string IL(const std::vector<int32_t>& items) {
  // The leading count is one more than the number of items: two items start with "m3,1A" and an
  // empty list is "m1,1A".
  std::string t = "m" + std::to_string(items.size() + 1) + ",1A";
  for (int32_t v : items) t += I(v);
  return t;
}

const char REFUSED[] = "fail 4301: ";

class AcsMod : public ModTest {
 protected:
  void SetUp() override {
    install();
    // The list has no count, so a null pointer ends it. Being static, it stays valid after this
    // method returns.
    static const ccall_entry* const others[] = {mod_acs_table, nullptr};
    ccall_modules_for(ccall_program::engine, others);  // the list ModTest installs
    ModTest::SetUp();
  }
  void TearDown() override {
    // Access control is reset while its host is still set, and the host goes before the base
    // fixture takes the engine down.
    acs_reset_all();
    acs_set_host(nullptr);
    ModTest::TearDown();
  }
  // The message the last call left on the error stack, then an empty stack.
  static std::string top() {
    // An empty stack gives an empty text, so comparing with "" proves that no message was left.
    // Clearing afterwards keeps one call's message from being taken for the next one's.
    std::string t = emi_top(0) ? std::to_string(emi_top(0)) + ": " + emi_gettop(0) : "";
    emi_clear(0);
    return t;
  }
};

TEST_F(AcsMod, BuiltinsReachAccessControl) {
  ASSERT_EQ(load_policy({}), 1);
  add_file(7, WORK);
  add_file(8, READONLY);
  world().priv = 0x9;
  world().user = "bob";
  // Each row is a builtin, its arguments and the value text wanted back. Unknown names are answers
  // and not failures: status code 0 has the empty name, "nowhere" gives -1 and an unknown role
  // gives no privileges.
  check({
      {"Acs_chk_access", {I(7), I(ACS_WRITE)}, "a1"},
      {"Acs_chk_tran", {I(7), S("readonly")}, "a1"},
      {"Acs_int_to_status", {I(FROZEN)}, S("frozen")},
      {"Acs_int_to_status", {I(0)}, S("")},
      {"Acs_status_to_int", {S("done")}, I(DONE)},
      {"Acs_status_to_int", {S("nowhere")}, I(-1)},
      {"Acs_get_privileges_by_role", {S("build")}, I(0x30)},
      {"Acs_get_privileges_by_role", {S("nobody")}, I(0)},
  });
  EXPECT_EQ(top(), "");
  // Refusals are access control's own: the answer 0 with its message.
  EXPECT_EQ(run("Acs_chk_access", {I(8), I(ACS_WRITE)}), "a0");
  EXPECT_EQ(top(), "7115: Don't have 'write' access to object version: KV/file/x/1.");
  EXPECT_EQ(run("Acs_chk_tran", {I(8), S("frozen")}), "a0");
  // Only the presence of a message is required here, not its wording.
  EXPECT_NE(top(), "");
  EXPECT_EQ(run("Acs_chk_access", {I(-1), I(ACS_READ)}), "a0");
  EXPECT_EQ(top(), "4301: Access check on the bad object version -1.");
}

TEST_F(AcsMod, SecurityChecksAndRoles) {
  // The replaced security rules refuse cv_delete and nothing else that is tried here, so the two
  // checks below differ only in the operation's name.
  ASSERT_EQ(load_policy({{"security_root", "3:*/*:cv_delete::no:never:\"No deletes.\";\n"}}), 1);
  add_file(7, WORK);
  world().priv = 0x9;
  world().user = "bob";
  check({
      {"Acs_chk_secur", {S("cv_modify"), I(7), L({}), L({})}, "a1"},
      {"Acs_chk_secur", {S("cv_delete"), I(7), L({}), L({})}, "a0"},
  });
  // Reading the message also empties the stack, so the next text compared belongs to the next
  // refusal.
  EXPECT_NE(top(), "");
  check({{"Acs_chk_role", {S("dev")}, "a1"}});
  // One value for each name.
  EXPECT_EQ(run("Acs_chk_secur", {S("cv_modify"), I(7), L({"a", "b"}), L({"x"})}), "a0");
  EXPECT_EQ(top(), "4301: Fewer argument values than argument names.");
  // The rules load again from the administrator object, and need one.
  check({{"Acs_init_secur", {I(acspolicy::ADMIN_CV)}, "a1"}});
  EXPECT_EQ(run("Acs_init_secur", {I(0)}), "a0");
  EXPECT_EQ(top(), "4301: Security rules need an administrator object version.");
}

TEST_F(AcsMod, SwitchingOffNeedsTheAdministratorPrivilege) {
  ASSERT_EQ(load_tables(), 1);
  world().priv = 0x9;
  // The builtin answers 0 whether the switch took effect or not. The state therefore has to be
  // read through acs_enabled, and a refusal shows only in its message.
  check({{"Acs_enable", {I(1)}, "a0"}});
  ASSERT_EQ(acs_enabled(), 1);
  check({{"Acs_enable", {I(0)}, "a0"}});
  EXPECT_EQ(top(), "4301: Only the administrator privilege switches access control off.");
  EXPECT_EQ(acs_enabled(), 1);
  world().priv = 0x2000;
  check({{"Acs_enable", {I(0)}, "a0"}});
  EXPECT_EQ(acs_enabled(), 0);
  EXPECT_EQ(top(), "");
}

// Follows one text through the scanner: "1" and cv_delete both give kind 1, the colon 5, the
// quoted text 2 and the semicolon 6, after which 0 marks the end. The text of the quoted token
// keeps its quotes and its inner space. After the clean-up the scanner answers 0 again and does
// not fail.
TEST_F(AcsMod, TokenScanner) {
  check({
      {"Acs_token_init", {S("1 cv_delete: 'a b';")}, "a1"},
      {"Acs_token_get", {}, I(1)},
      {"Acs_token_text", {}, S("1")},
      {"Acs_token_get", {}, I(1)},
      {"Acs_token_get", {}, I(5)},
      {"Acs_token_get", {}, I(2)},
      {"Acs_token_text", {}, S("'a b'")},
      {"Acs_token_get", {}, I(6)},
      {"Acs_token_get", {}, I(0)},
      {"Acs_token_cleanup", {}, "a0"},
      {"Acs_token_get", {}, I(0)},
  });
}

// The status and transition lists against their counts: a count past any
// of its lists is refused before anything is loaded.
TEST_F(AcsMod, InitAccessChecksCountsAgainstLists) {
  // These lists fit the counts 2 and 1. Each case that expects the "shorter" message cuts down
  // just one of them, so every list is shown to be checked by itself.
  const std::string names = L({"work", "frozen"}), codes = IL({WORK, FROZEN});
  const std::string tnames = L({"freeze"}), from = IL({WORK}), to = IL({FROZEN});
  const std::string shorter = "Status or transition lists shorter than their counts.";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string want;
    std::string message;
  } cases[] = {
      {"counts within the lists", {names, codes, I(2), tnames, from, to, I(1)}, "a1", ""},
      {"counts below the lists", {names, codes, I(1), tnames, from, to, I(0)}, "a1", ""},
      {"status names short", {L({"work"}), codes, I(2), tnames, from, to, I(1)}, "a0", shorter},
      {"status codes short", {names, IL({WORK}), I(2), tnames, from, to, I(1)}, "a0", shorter},
      {"transition names short", {names, codes, I(2), L({}), from, to, I(1)}, "a0", shorter},
      {"from codes short", {names, codes, I(2), tnames, IL({}), to, I(1)}, "a0", shorter},
      {"to codes short", {names, codes, I(2), tnames, from, IL({}), I(1)}, "a0", shorter},
      {"negative count", {names, codes, I(-1), tnames, from, to, I(1)}, "a0", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run("Acs_init_access", c.args), c.want);
    std::string m = top();
    // The question mark accepts any wording as long as the message number is 4301.
    if (c.message == "?")
      EXPECT_EQ(m.substr(0, 6), "4301: ");
    else
      EXPECT_EQ(m, c.message.empty() ? "" : "4301: " + c.message);
  }
  // What stays is the last load: one status, no transitions.
  acs_enable(1);
  world().priv = 0x9;
  // The second case passed both names with a count of 1, so "frozen" was never loaded and gives
  // -1. The refused calls after it changed nothing, or "work" would be gone too.
  check({{"Acs_status_to_int", {S("work")}, I(WORK)}, {"Acs_status_to_int", {S("frozen")}, I(-1)}});
}

TEST_F(AcsMod, WrongCountsAndKindsFailTheCall) {
  // The names on the left are functions of the assembled listing, which make the faulty calls. A
  // wrong number of arguments fails with 3900, a wrong kind with 3901, and the message names the
  // builtin. Kinds are not converted: the text "7" is no integer, nor is the text "15" in a list
  // of codes.
  check({
      {"token_get_with_arg", {I(1)}, "fail 3900: argument count mismatch in CCALL: Acs_token_get"},
      {"chk_access_one_arg", {I(1)}, "fail 3900: argument count mismatch in CCALL: Acs_chk_access"},
      {"chk_role_int", {I(1)}, "fail 3901: argument type mismatch in CCALL: Acs_chk_role"},
      {"chk_access_text", {S("7"), I(1)}, "fail 3901: argument type mismatch in CCALL: Acs_chk_access"},
      {"chk_secur_ints", {S("cv_modify"), I(7), IL({1}), L({"x"})},
       "fail 3901: argument type mismatch in CCALL: Acs_chk_secur"},
      {"init_access_texts",
       {L({"work"}), L({"15"}), I(1), L({}), IL({}), IL({}), I(0)},
       "fail 3901: argument type mismatch in CCALL: Acs_init_access"},
  });
}

// A null text reaching a wrapper directly fails it with 3901, as a wrong kind does.
TEST_F(AcsMod, NullTextsFailWith3901) {
  const char* const empty[] = {nullptr};
  // A list value carries the address of its array as an integer. This one has a single entry,
  // which is null.
  const ccall_value list = {reinterpret_cast<intptr_t>(empty), 0};
  const ccall_value null_text = {0, 0}, seven = {7, 0};
  struct Case {
    const char* builtin;
    std::vector<ccall_kind> kinds;
    std::vector<ccall_value> values;
  } cases[] = {
      {"acs:Acs_chk_role", {CK_STRING}, {null_text}},
      {"acs:Acs_chk_secur", {CK_STRING, CK_INT, CK_STRARY, CK_STRARY}, {null_text, seven, list, list}},
      {"acs:Acs_chk_tran", {CK_INT, CK_STRING}, {seven, null_text}},
      {"acs:Acs_status_to_int", {CK_STRING}, {null_text}},
      {"acs:Acs_token_init", {CK_STRING}, {null_text}},
      {"acs:Acs_get_privileges_by_role", {CK_STRING}, {null_text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    uint32_t handle = 0;
    // Fetching the table row lets the test call the wrapper with values of its own making, without
    // going through assembled code. The lookup takes the name with its module, but the message
    // shows only the part after the colon.
    const ccall_entry* row = ccall_find(c.builtin, &handle);
    ASSERT_NE(row, nullptr);
    ccall_result r = {};
    r.pool = pool_;
    // A wrapper reports failure by returning 0; the reason is on the error stack.
    EXPECT_EQ(row->wrapper(&r, int(c.kinds.size()), c.kinds.data(), c.values.data()), 0);
    EXPECT_EQ(top(), std::string("3901: argument type mismatch in CCALL: ") + ccall_function_part(c.builtin));
  }
}

}  // namespace
