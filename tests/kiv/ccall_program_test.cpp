// Native calls made by assembled interpreted code through CCALL and PCCALL,
// loaded through the library loader (the library of the ccall listings,
// given as ZEP_EXEC_TEST_LIB) and run by the executor.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kiv/ccall_wrap.h"
#include "kiv/trace.h"
#include "tests/kiv/exec_fixture.h"
#include "tests/support/capture.h"

namespace {

// Neither number is reset between tests: the tests expect 1 and 2 from counter and 1 from told, so
// no earlier call in the process may have changed them.
int32_t counter = 0;
int told = 0;

int32_t ctest_next() { return ++counter; }
int32_t ctest_add(int32_t a, int32_t b) { return a + b; }
const char* ctest_shout(ccall_result* r, const char* s) {
  size_t n = strlen(s);
  char* out = static_cast<char*>(mtx_alloc(r->pool, n + 1));
  // Runs up to and including n to copy the terminator. The cast is needed because toupper is
  // undefined for negative char values.
  for (size_t i = 0; i <= n; i++) out[i] = char(toupper(static_cast<unsigned char>(s[i])));
  return out;
}
int32_t ctest_tell() { return ++told; }
// Returns the summed lengths, so a test can confirm that the real texts arrived without printing
// them: "alice" and "s3cret" give 5 + 6 = 11.
int32_t ctest_set_password(const char* user, const char* password) {
  return int32_t(strlen(user) + strlen(password));
}

const ccall_entry ctest_table[] = {
    CCALL_ROW("ctest:next", ctest_next),
    CCALL_ROW("ctest:add", ctest_add),
    CCALL_ROW("ctest:shout", ctest_shout),
    CCALL_ROW("ctest:tell", ctest_tell),
    CCALL_ROW("ctest:Ctest_set_password", ctest_set_password),
    CCALL_END,
};
const ccall_entry* const modules[] = {ctest_table, nullptr};

// Calls functions of the interpreted module ccall_prog through the executor, with the table above
// as the native builtins.
class Program : public exectest::ExecTest {
 protected:
  Program() : ExecTest(modules) {}
  // Frees args whether or not the call succeeded, so a list serves one call. With result false no
  // result cell is offered, as a function without a return value needs.
  int run(const char* function, kivargs* args = nullptr, bool result = true) {
    int ok =
        interp_call(pool_, set_, -1, "ccall_prog", function, args, 0, result ? &result_ : nullptr);
    if (args) interp_freeargs(args);
    return ok;
  }
};

TEST_F(Program, TwoCallsThroughOneCcallSearchTheTablesOnce) {
  int before = ccall_lookup_count();
  ASSERT_EQ(run("counter"), 1) << emi_gettop(0);
  EXPECT_EQ(dval_get_ival(&result_), 1);
  ASSERT_EQ(run("counter"), 1) << emi_gettop(0);
  EXPECT_EQ(dval_get_ival(&result_), 2);
  // Both runs execute the same CCALL, whose link keeps the entry found the first time.
  EXPECT_EQ(ccall_lookup_count(), before + 1);
}

TEST_F(Program, ArgumentsAndResultsPassThroughTheBuiltin) {
  kivargs* a = interp_newargs(pool_);
  interp_intarg(a, 40, BT_INTEGER);
  interp_intarg(a, 2, BT_INTEGER);
  ASSERT_EQ(run("sum", a), 1) << emi_gettop(0);
  EXPECT_EQ(dval_get_ival(&result_), 42);

  // A new list is needed, since run() has freed the first one.
  a = interp_newargs(pool_);
  interp_strarg(a, "quiet words");
  ASSERT_EQ(run("upper", a), 1) << emi_gettop(0);
  EXPECT_STREQ(dstr_getstr(&result_), "QUIET WORDS");
  // The text has to be in the caller's pool to remain readable after the interpreted function has
  // ended.
  EXPECT_EQ(dval_get_uval(&result_), pool_);
}

TEST_F(Program, PccallRunsTheBuiltinAndPushesNothing) {
  ASSERT_EQ(run("notify", nullptr, false), 1) << emi_gettop(0);
  // With no result to inspect, this counter is the proof that the builtin ran.
  EXPECT_EQ(told, 1);
}

TEST_F(Program, UnknownBuiltinFailsTheProgramWithAbortMessage) {
  EXPECT_EQ(run("unknown"), 0);
  std::vector<std::string> lines = flush();
  ASSERT_GE(lines.size(), 2u);
  std::string all;
  // Joined with newlines so that the search below can include the line end and match the complete
  // message.
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("1:unknown function in CCALL: ctest:missing\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Kivran execution aborted in module ccall_prog, file ccall_calls.kvs, line "),
            std::string::npos)
      << all;
}

TEST_F(Program, TraceMasksTheSecretsOfABuiltinCall) {
  exec_trace_install();
  exec_start_trace();
  kivargs* a = interp_newargs(pool_);
  interp_strarg(a, "alice");
  interp_strarg(a, "s3cret");
  // Standard error is captured just around the run, since the trace is written there.
  Capture err(2);
  int ok = run("set_password", a);
  std::string trace = err.take();
  // Tracing stops before the first ASSERT, whose early return would otherwise leave it on for
  // later tests.
  exec_stop_trace();
  ASSERT_EQ(ok, 1) << emi_gettop(0);
  EXPECT_EQ(dval_get_ival(&result_), 11);  // the builtin got the real texts
  EXPECT_NE(trace.find("calling C:Ctest_set_password(string(***), string(***))"), std::string::npos)
      << trace;
  // The newline directly after "()" shows that no result was printed.
  EXPECT_NE(trace.find("return from C:Ctest_set_password()\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
}

}  // namespace
