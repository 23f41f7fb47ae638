// The Env builtin table: its rows, and calls through the dispatcher that
// reach the platform's Env operations.
#include "kiv/mod_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/ccall_lists.h"
#include "platform/Env.h"
#include "tests/kiv/ccall_fixture.h"

using namespace ccalltest;

namespace {

// Checks the Env builtins in two ways: by walking their table directly, and by calling them
// through the dispatcher with a null-ended module list that holds this one table. The fixture's
// run() clears the link and the stack, pushes the arguments and makes the call, while text() and
// number() also expect success and read the result from the stack top. Variables and the path walk
// outlive a single call, so the order of calls inside a test matters.
const ccall_entry* const env_modules[] = {mod_env_table, nullptr};

TEST(ModEnv, RowsInTableOrder) {
  const std::string want =
      "Unset Set SetTraditional Get GetFirst GetNext PrependPath PostpendPath GetPathFirst "
      "GetPathNext GetOs GetOsSpecific GetOsVersionMajor GetOsVersionMinor Expand";
  const std::string prefix = "Env:Env_Ccall_";
  std::string got;
  int rows = 0;
  // Stops at the row with a null name, so rows ends as both the number of real rows and the index
  // of the closing row checked below.
  for (const ccall_entry* e = mod_env_table; e->name; e++, rows++) {
    EXPECT_NE(e->wrapper, nullptr) << e->name;
    // Must be fatal: the next statement skips prefix.size() characters of the name, which would
    // run past the end of a shorter one.
    ASSERT_EQ(std::string(e->name).substr(0, prefix.size()), prefix) << e->name;
    got += (got.empty() ? "" : " ") + std::string(e->name + prefix.size());
  }
  EXPECT_EQ(got, want);
  // The table ends with an empty row and is as long as the runner's list expects.
  EXPECT_EQ(mod_env_table[rows].wrapper, nullptr);
  for (const ccall_table_spec* t = ccall_layout(ccall_program::runner); t->module; t++) {
    if (strcmp(t->module, "Env") == 0) {
      EXPECT_EQ(t->rows, rows);
    }
  }
}

class ModEnvCall : public CcallTest {
 protected:
  void SetUp() override {
    CcallTest::SetUp();
    // Set after the base set-up, so this list is the one in force when the test body starts.
    ccall_set_modules(env_modules);
  }
  // Calls the builtin Env:Env_Ccall_<f> with the cells; each call uses a
  // fresh link, as separate call sites would.
  int run(const std::string& f, const std::vector<dval>& args, int mode) {
    link_clear_work(link);
    // Drops the previous call's result or refused arguments, so the stack top and size afterwards
    // belong to this call.
    xstk_set_size(stack, 0);
    for (const dval& a : args) push(a);
    return call(("Env:Env_Ccall_" + f).c_str(), int(args.size()), mode);
  }
  std::string text(const std::string& f, const std::vector<dval>& args = {}) {
    EXPECT_EQ(run(f, args, BT_STRING), 1) << f << ": " << message();
    dval* r = xstk_top(stack);
    // The marker keeps a missing or non-string result distinct from a valid empty text.
    return r && dval_get_basetype(r) == BT_STRING ? dstr_getstr(r) : "<no text>";
  }
  int32_t number(const std::string& f, const std::vector<dval>& args = {}) {
    EXPECT_EQ(run(f, args, BT_INTEGER), 1) << f << ": " << message();
    dval* r = xstk_top(stack);
    // An empty stack gives -999, which none of the fixed results expected here (0, 1, 100, 102)
    // can match.
    return r ? dval_get_ival(r) : -999;
  }
};

TEST_F(ModEnvCall, VariablesSetGetAndUnset) {
  EXPECT_EQ(number("Set", {str_cell("ZEP_MODENV_A"), str_cell("one")}), 1);
  EXPECT_EQ(text("Get", {str_cell("ZEP_MODENV_A")}), "one");
  EXPECT_EQ(text("Get", {str_cell("zep_modenv_a")}), "one");  // names ignore case
  // The single argument is split at its first '=', so the value keeps the second one: "two=2".
  EXPECT_EQ(number("SetTraditional", {str_cell("ZEP_MODENV_B=two=2")}), 1);
  EXPECT_EQ(text("Get", {str_cell("ZEP_MODENV_B")}), "two=2");
  EXPECT_EQ(text("Expand", {str_cell("<%ZEP_MODENV_A%,%ZEP_MODENV_B%>")}), "<one,two=2>");
  EXPECT_EQ(number("Unset", {str_cell("ZEP_MODENV_A")}), 1);
  EXPECT_EQ(text("Get", {str_cell("ZEP_MODENV_A")}), "");
  EXPECT_EQ(number("Unset", {str_cell("ZEP_MODENV_A")}), 0);  // already gone
}

// An unset variable is an empty text, not a failed call.
TEST_F(ModEnvCall, UnsetVariableAnswersEmptyText) {
  EXPECT_EQ(run("Get", {str_cell("ZEP_MODENV_NEVER_SET")}, BT_STRING), 1);
  EXPECT_EQ(emi_top(0), 0);
  EXPECT_EQ(dval_get_basetype(xstk_top(stack)), BT_STRING);
  EXPECT_STREQ(dstr_getstr(xstk_top(stack)), "");
}

TEST_F(ModEnvCall, PathListsAreBuiltAndWalked) {
  struct {
    const char* f;
    std::vector<std::string> args;
    // The rows run in order and depend on it: GetPathFirst starts on "x;y" and gives "x", then the
    // argument-less GetPathNext rows continue that walk with "y" and "". An empty list gains no
    // separator, hence "c" and not "c;".
    const char* want;
  } cases[] = {
      {"PrependPath", {"a;b", "c"}, "c;a;b"},
      {"PostpendPath", {"a;b", "c"}, "a;b;c"},
      {"PrependPath", {"", "c"}, "c"},
      {"GetPathFirst", {"x;y"}, "x"},
      {"GetPathNext", {}, "y"},
      {"GetPathNext", {}, ""},  // end of the list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    std::vector<dval> cells;
    for (const std::string& a : c.args) cells.push_back(str_cell(a));
    EXPECT_EQ(text(c.f, cells), c.want);
  }
  // Building a list sets nothing.
  EXPECT_EQ(text("Get", {str_cell("a;b")}), "");
}

TEST_F(ModEnvCall, EnvironmentWalkGivesNameValueEntries) {
  std::string first = text("GetFirst");
  EXPECT_NE(first.find('='), std::string::npos) << first;
  // Empty is accepted here because the environment may hold just one entry.
  std::string next = text("GetNext");
  EXPECT_TRUE(next.empty() || next.find('=') != std::string::npos) << next;
}

TEST_F(ModEnvCall, OperatingSystemIdentity) {
  EXPECT_EQ(number("GetOs"), 100);
  EXPECT_EQ(number("GetOsSpecific"), 102);
  EXPECT_EQ(number("GetOsVersionMajor"), Env_GetOsVersionMajor());
  EXPECT_EQ(number("GetOsVersionMinor"), Env_GetOsVersionMinor());
}

TEST_F(ModEnvCall, WrongCountOrKindIsRefused) {
  struct {
    const char* f;
    std::vector<dval> args;
    // The first three cases have a wrong argument count; the last two have the right count but an
    // integer where a text belongs, once as the second argument after a good first one.
    int32_t id;
  } cases[] = {
      {"Get", {}, CCALL_MSG_ARGCOUNT},
      {"Set", {str_cell("ZEP_MODENV_C")}, CCALL_MSG_ARGCOUNT},
      {"GetOs", {int_cell(1)}, CCALL_MSG_ARGCOUNT},
      {"Get", {int_cell(1)}, CCALL_MSG_ARGTYPE},
      {"Set", {str_cell("ZEP_MODENV_C"), int_cell(1)}, CCALL_MSG_ARGTYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(run(c.f, c.args, BT_INTEGER), 0);
    int32_t id = 0;
    std::string m = message(&id);
    EXPECT_EQ(id, c.id);
    EXPECT_NE(m.find(std::string("Env_Ccall_") + c.f), std::string::npos) << m;
    EXPECT_EQ(xstk_size(stack), int32_t(c.args.size()));  // the arguments stay
  }
  // Nothing was set by the refused call.
  EXPECT_EQ(text("Get", {str_cell("ZEP_MODENV_C")}), "");
}

}  // namespace
