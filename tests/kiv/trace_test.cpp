// The call trace: exact call and return lines of assembled programs with a
// fixed clock, the choice of what is traced, the trace form of values, the
// names accepted, ZEP_TRACE, the signal toggle and masked secrets.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kiv/exec.h"
#include "kiv/op_cvbs.h"
#include "norvale/src/norvale.h"
#include "tests/kiv/trace_fixture.h"
#include "tests/support/capture.h"

namespace tracetest {
namespace {

// --- Lines of interpreted calls ----------------------------------------------------

// Each form of name that selects trcb:echo traces it with the exact lines;
// a name of another function does not.
TEST_F(TraceTest, TracedFunctionPrintsExactCallAndReturnLines) {
  const std::string both = line(1, "calling trcb:echo(int(7), string(abc))") +
                           line(1, "return from trcb:echo(int(7), string(abc)): int(7)");
  struct name_case {
    const char* name;
    bool traced;
  } cases[] = {{"trcb:echo", true}, {"echo", true}, {"trcb", true}, {"trcb:lines", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(exec_start_ftrace(c.name), 1) << flush().front();
    std::string err = stderr_of([&] {
      ASSERT_EQ(call("trcb", "echo", {value("a7"), text("abc")}), 1) << flush().front();
    });
    EXPECT_EQ(err, c.traced ? both : "");
    EXPECT_EQ(dval_get_ival(&result_), 7);
    EXPECT_EQ(exec_trace_indent(), 0);
    exec_stop_ftrace(c.name);
  }
  EXPECT_TRUE(flush().empty());
}

// With trace-all, nested calls indent by one more blank; a PFCALL's return
// line has no result, the top-level FCALL's shows the void result.
TEST_F(TraceTest, TraceAllIndentsNestedCalls) {
  exec_start_trace();
  std::string err = stderr_of([&] { ASSERT_EQ(call("trcb", "lines"), 1) << flush().front(); });
  EXPECT_EQ(err, line(1, "calling trcb:lines()") + line(2, "calling trcb:step()") +
                     line(2, "return from trcb:step()") + line(2, "calling trcb:step()") +
                     line(2, "return from trcb:step()") +
                     line(1, "return from trcb:lines(): generic(void)"));
  EXPECT_EQ(exec_trace_indent(), 0);
}

// A function traced by module name and called through a link from another
// module: its two lines have the same indent; the caller is not traced.
TEST_F(TraceTest, LinkedCallTracedByModuleName) {
  ASSERT_EQ(exec_start_ftrace("trcb"), 1);
  std::string err =
      stderr_of([&] { ASSERT_EQ(call("trca", "main", {value("a4"), text("x")}), 1); });
  EXPECT_EQ(err, line(1, "calling trcb:echo(int(4), string(x))") +
                     line(1, "return from trcb:echo(int(4), string(x)): int(4)"));
}

// A function whose name says it carries a password shows its arguments as
// "***" and no result, even with trace-all; the secret never appears.
TEST_F(TraceTest, SensitiveArgumentShowsAsMask) {
  exec_start_trace();
  std::string err = stderr_of(
      [&] { ASSERT_EQ(call("trcb", "check_password", {text("hunter2")}), 1) << flush().front(); });
  EXPECT_EQ(err, line(1, "calling trcb:check_password(string(***))") +
                     line(1, "return from trcb:check_password(string(***))"));
  EXPECT_EQ(err.find("hunter2"), std::string::npos);
  EXPECT_STREQ(dstr_getstr(&result_), "hunter2");
}

// The calls a masked call makes are masked too: the secret it hands on
// appears in no line.
TEST_F(TraceTest, CallsOfAMaskedCallAreMasked) {
  exec_start_trace();
  std::string err = stderr_of(
      [&] { ASSERT_EQ(call("trcb", "set_Password", {text("hunter2")}), 1) << flush().front(); });
  EXPECT_EQ(err, line(1, "calling trcb:set_Password(string(***))") +
                     line(2, "calling trcb:keep(string(***))") +
                     line(2, "return from trcb:keep(string(***))") +
                     line(1, "return from trcb:set_Password(string(***))"));
  EXPECT_EQ(err.find("hunter2"), std::string::npos);
  // Once it has returned, calls show their values again.
  err = stderr_of([&] { ASSERT_EQ(call("trcb", "keep", {text("plain")}), 1); });
  EXPECT_NE(err.find("keep(string(plain)): string(plain)"), std::string::npos) << err;
}

// --- What is traced -------------------------------------------------------------------

TEST_F(TraceTest, NeverTracedCallsStayOutEvenWithTraceAll) {
  exec_start_trace();
  struct applies_case {
    const char* module;
    const char* func;
    int traced;
  } cases[] = {
      {"ciutil", "quiet_read_password", 0}, {"zeputil", "quiet_read_password", 0},
      {"ciutil", "quiet_readline", 0},      {"zeputil", "quiet_readline", 0},
      {"Net_Kwrap", "anything", 0},         {"tokens", "next", 0},
      {"ciutil", "other", 1},               {"m", "f", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exec_trace_applies(c.module, c.func), c.traced) << c.module << ":" << c.func;
}

TEST_F(TraceTest, TraceTableSelectsByModuleFunctionOrBoth) {
  EXPECT_FALSE(exec_trace_active());
  EXPECT_EQ(exec_trace_applies("trcb", "echo"), 0);
  ASSERT_EQ(exec_start_ftrace("trca:main"), 1);
  ASSERT_EQ(exec_start_ftrace("lines"), 1);
  ASSERT_EQ(exec_start_ftrace("trca"), 1);
  EXPECT_TRUE(exec_trace_active());
  EXPECT_EQ(exec_trace_applies("trca", "main"), 1);
  EXPECT_EQ(exec_trace_applies("zz", "lines"), 1);  // the function name alone
  EXPECT_EQ(exec_trace_applies("trca", "zz"), 1);   // the module name alone
  EXPECT_EQ(exec_trace_applies("trcb", "echo"), 0);
  // "module:function" is only looked for while the two are under 256.
  std::string long_module(250, 'm');
  EXPECT_EQ(exec_trace_applies(long_module.c_str(), "main"), 0);

  mtxid p = MTX_OPEN(names);
  char** names = exec_traced_funcs(p);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (char** n = names; *n; ++n) got.push_back(*n);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"lines", "trca", "trca:main"}));
  mtx_close(p);

  EXPECT_EQ(exec_stop_ftrace("lines"), 1);
  EXPECT_FALSE(exec_ftrace_is_set("lines"));
  EXPECT_TRUE(exec_ftrace_is_set("trca"));
  exec_start_trace();
  exec_stop_trace();  // also empties the table
  EXPECT_FALSE(exec_trace_is_set());
  EXPECT_FALSE(exec_ftrace_is_set("trca"));
  EXPECT_FALSE(exec_trace_active());
}

// --- Names ------------------------------------------------------------------------------

TEST_F(TraceTest, NamesAreCheckedAgainstModulesFunctionsAndMethods) {
  struct name_case {
    std::string name;
    int ok;
  } cases[] = {
      {"trcb", 1},          {"echo", 1},        {"trca:main", 1},   {"trcb:loop", 1},
      {"array", 1},         {"compver", 1},     {"bindsite", 1},    {"table", 1},
      {"nosuch", 0},        {"trcb:nosuch", 0}, {"nosuch:echo", 0}, {"trca:echo", 1},
      {"array:nosuch", 0},  {"trcb:", 0},       {std::string(256, 'x'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(exec_start_ftrace(c.name.c_str()), c.ok);
    EXPECT_EQ(exec_ftrace_is_set(c.name.c_str()), c.ok);
    std::vector<std::string> msgs = flush();
    if (c.ok) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0], "2:Unknown module/function name (" + c.name + ") in start_trace");
    }
  }
}

// "type:method" is accepted for a method of that receiver type only.
TEST_F(TraceTest, MethodNamesOfReceiverTypes) {
  struct type_case {
    const char* type;
    int bt;
  } types[] = {{"compver", BT_CV}, {"bindsite", BT_BSITE}, {"array", BT_ARRAY}, {"table", BT_TABLE}};
  int checked = 0;
  for (const auto& t : types) {
    const char* method = nullptr;
    for (int code = 0; code < 256 && !method; ++code)
      exec_method_info(t.bt, code, nullptr, &method, nullptr);
    if (!method) continue;  // no method rows for this type in this build
    std::string name = std::string(t.type) + ":" + method;
    EXPECT_EQ(exec_start_ftrace(name.c_str()), 1) << name;
    ++checked;
  }
  const char* push = nullptr;
  for (int code = 0; code < 256; ++code) {
    const char* m = nullptr;
    exec_method_info(BT_ARRAY, code, nullptr, &m, nullptr);
    if (m && strcmp(m, "push") == 0) push = m;
  }
  if (push) {
    EXPECT_EQ(exec_start_ftrace("array:push"), 1);
  }
  EXPECT_EQ(exec_start_ftrace("compver:push_nowhere"), 0);
  EXPECT_GT(checked, 0) << "no receiver type has method rows";
}

// --- Trace form of values ------------------------------------------------------------------

std::string form(const dval& cell) {
  return stream_text([&](FILE* out) { exec_trace_value(out, &cell); });
}

dval scalar(int bt, uint32_t flags, int32_t v) {
  dval c{};
  dval_set(&c, bt, flags, MTXID_BAD, v);
  return c;
}

TEST_F(TraceTest, ValueFormsByType) {
  dval f = scalar(BT_FLOAT, INIT, 0);
  dval_set_float(&f, 1.5f);
  dval generic_int = scalar(BT_INTEGER, INIT, 3);
  dval_set_generic(&generic_int, 1);
  dval generic_void = scalar(BT_VOID, INIT, 0);
  dval_set_generic(&generic_void, 1);
  std::string long_text(300, 'q');
  struct form_case {
    dval cell;
    std::string text;
  } cases[] = {
      {scalar(BT_INTEGER, INIT, -4), "int(-4)"},     {scalar(BT_INTEGER, 0, 0), "int(?)"},
      {scalar(BT_BOOLEAN, INIT, 1), "bool(TRUE)"},   {scalar(BT_BOOLEAN, INIT, 0), "bool(FALSE)"},
      {scalar(BT_BOOLEAN, 0, 0), "bool(?)"},         {scalar(BT_ENUM, INIT, 2), "enum(2)"},
      {scalar(BT_ENUM, 0, 0), "enum(?)"},            {scalar(BT_BSITE, INIT, 12), "bsite(12)"},
      {scalar(BT_BSITE, 0, 0), "bsite(?)"},          {scalar(BT_CV, INIT, 9), "cv(9)"},
      {scalar(BT_CV, 0, 0), "cv(?)"},                {scalar(BT_TIME, INIT, 86400), "time(86400)"},
      {scalar(BT_TIME, 0, 0), "time(?)"},            {f, "float(1.500000)"},
      {scalar(BT_FLOAT, 0, 0), "float(?)"},          {text("a b"), "string(a b)"},
      {scalar(BT_STRING, ABSP, 0), "string(?)"},     {scalar(BT_STRING, INIT | ABSP, 0), "string(?)"},
      {text(long_text.c_str()), "string(" + long_text.substr(0, 256) + ")"},
      {generic_int, "generic(int(3))"},              {generic_void, "generic(void)"},
      {scalar(BT_COMP, INIT | RELP, 1), "composite"}, {scalar(BT_VOID, INIT, 0), "void"},
      {scalar(BT_BINARY, INIT | ABSP, 0), "binary"},  {scalar(BT_POINTER, INIT | RELP, 1), ""},
      {scalar(BT_PRODUCT, INIT, 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form(c.cell), c.text);
}

TEST_F(TraceTest, ArraysAndTablesShowTraceLengthElements) {
  dval four = value("m5,1Aa1a2a3a4");
  dval two = value("m3,1Aa1a2");
  dval empty = value("m1,1A");
  dval table = value("n0,-1Qm3,1Ll1,xl1,ym3,1Aa1a2");
  dval nested = value("m3,1MAm2,1Aa5m1,1A");
  EXPECT_EQ(exec_get_trace_length(), 3);
  struct length_case {
    int length;
    std::string four, two, table;
  } cases[] = {
      {3, "array[int(1), int(2), int(3), ...]", "array[int(1), int(2)]",
       "table[string(x) -> int(1), string(y) -> int(2)]"},
      {1, "array[int(1), ...]", "array[int(1), ...]", "table[string(x) -> int(1), ...]"},
      {0, "array[int(1), ...]", "array[int(1), ...]", "table[string(x) -> int(1), ...]"},
      {4, "array[int(1), int(2), int(3), int(4)]", "array[int(1), int(2)]",
       "table[string(x) -> int(1), string(y) -> int(2)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(exec_set_trace_length(c.length), c.length);
    EXPECT_EQ(form(four), c.four);
    EXPECT_EQ(form(two), c.two);
    EXPECT_EQ(form(table), c.table);
    EXPECT_EQ(form(empty), "array[]");
  }
  exec_set_trace_length(3);
  EXPECT_EQ(form(nested), "array[array[int(5)], array[]]");
}

// --- Methods and remote calls ----------------------------------------------------------------

TEST_F(TraceTest, MethodAndRemoteCallLines) {
  xcon* x = context("trcb", "echo");
  dval receiver = value("m3,1Aa1a2");
  push(x, value("a9"));
  std::string err = stderr_of([&] {
    exec_trace_method_call(x, "array", "push", &receiver, 1);
    exec_trace_method_return(x, "array", "push", &receiver, 1);
    push(x, value("a3"));
    exec_trace_result(x, 1);
    exec_trace_remote_call(x, "srv", "get", 2);  // int(9) and the result int(3)
    exec_trace_remote_return(x, "srv", "get", 1);
    exec_trace_remote_call(x, "srv", "put", 0);
    exec_trace_remote_return(x, "srv", "put", 0);
  });
  EXPECT_EQ(err, line(1, "calling array[int(1), int(2)]:push(int(9))") +
                     line(1, "return from array[int(1), int(2)]:push(int(9)): int(3)") +
                     line(1, "calling remote srv:get(int(9), int(3))") +
                     line(1, "return from get: int(3)") + line(1, "calling remote srv:put()") +
                     line(1, "return from put"));
  EXPECT_EQ(exec_trace_indent(), 0);
}

// An RFCALL of an assembled program writes the remote call lines; the
// port answers every call with the wire text of the integer 5.
char* port_prefix(mtxid pool, int, int, const char*, const char*) {
  return static_cast<char*>(mtx_copy(pool, "p", 2));
}
int port_call(mtxid, const char*, int, const char*, int32_t, char** reply, int32_t* reply_len) {
  dval five{};
  dval_set(&five, BT_INTEGER, INIT, MTXID_BAD, 5);
  mtxid p = MTX_OPEN(wire);
  dstr* t = dutl_dval2wire(p, nullptr, &five);
  *reply_len = dstr_length(t);
  *reply = static_cast<char*>(malloc(size_t(*reply_len) + 1));
  memcpy(*reply, dstr_text(t), size_t(*reply_len) + 1);
  mtx_close(p);
  return 1;
}
const exec_rfc_port five_port = {port_prefix, port_call};

TEST_F(TraceTest, RemoteCallOfProgramIsTraced) {
  exec_set_rfc_port(&five_port);
  ASSERT_EQ(exec_start_ftrace("trca:remote"), 1);
  ASSERT_EQ(exec_start_ftrace("get"), 1);
  std::string err = stderr_of([&] {
    ASSERT_EQ(call("trca", "remote", {text("host:1:127.0.0.1"), value("a4")}), 1) << flush().front();
  });
  exec_set_rfc_port(nullptr);
  EXPECT_EQ(err, line(1, "calling trca:remote(string(host:1:127.0.0.1), int(4))") +
                     line(2, "calling remote srv:get(int(4))") +
                     line(2, "return from get: generic(int(5))") +
                     line(1, "return from trca:remote(string(host:1:127.0.0.1), int(4)): generic(int(5))"));
}

// A remote call's arguments are followed through pointers; one that
// carries a password is masked, and so is its result.
TEST_F(TraceTest, RemoteCallFollowsPointersAndMasksSecrets) {
  xcon* x = context("trcb", "echo");
  push(x, text("pw"));
  dval ptr{};
  dval_set(&ptr, BT_POINTER, INIT | RELP, MTXID_BAD, -1);  // the cell below
  push(x, ptr);
  std::string err = stderr_of([&] {
    exec_trace_remote_call(x, "login", "check", 2);
    push(x, value("a5"));
    exec_trace_remote_return(x, "login", "check", 1);
    push(x, text("pw"));
    exec_trace_remote_call(x, "login", "set_password", 1);
    exec_trace_remote_return(x, "login", "set_password", 1);
  });
  EXPECT_EQ(err, line(1, "calling remote login:check(string(pw), string(pw))") +
                     line(1, "return from check: int(5)") +
                     line(1, "calling remote login:set_password(string(***))") +
                     line(1, "return from set_password"));
  EXPECT_EQ(err.find("(pw)", err.find("set_password")), std::string::npos);
}

// --- Stream and stamp ---------------------------------------------------------------------------

// With a personal log the lines (and the executor's abort line) go there,
// stamped in UTC with " GMT".
TEST_F(TraceTest, PersonalLogGetsGmtStampedLines) {
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  exec_trace_set_log(log);
  EXPECT_EQ(exec_trace_stream(), log);
  EXPECT_STREQ(exec_trace_stamp(stderr), STAMP);
  EXPECT_STREQ(exec_trace_stamp(log), "12/21/2026 10:00:00 GMT");
  ASSERT_EQ(exec_start_ftrace("trcb:echo"), 1);
  std::string err = stderr_of([&] { ASSERT_EQ(call("trcb", "echo", {value("a1"), text("")}), 1); });
  EXPECT_EQ(err, "");
  xcon* x = context("trcb", "echo");
  exec_abort_message(x);
  EXPECT_TRUE(flush().empty());
  rewind(log);
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf, log);
  fclose(log);
  exec_trace_set_log(nullptr);
  EXPECT_EQ(std::string(buf, n),
            "12/21/2026 10:00:00 GMT  calling trcb:echo(int(1), string())\n"
            "12/21/2026 10:00:00 GMT  return from trcb:echo(int(1), string()): int(1)\n"
            "12/21/2026 10:00:00 GMT Kivran execution aborted in module trcb, file trcb.kv, line 5\n");
}

// --- Set-up, ZEP_TRACE and the signal ----------------------------------------------------------

class ZepTraceAllTest : public TraceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZepTraceAllTest, EmptyOrAllTracesEverything) {
  setenv("ZEP_TRACE", GetParam(), 1);
  EXPECT_EQ(exec_trace_setup(), 1);
  EXPECT_TRUE(exec_trace_is_set());
  EXPECT_EQ(exec_get_trace_length(), 3);
}
INSTANTIATE_TEST_SUITE_P(Values, ZepTraceAllTest, ::testing::Values("", "all", "ALL", "aLl"));

// Three names (two blanks between two of them), the last unknown: the two
// known ones are traced, the third is reported and start-up goes on.
TEST_F(TraceTest, ZepTraceNamesWithOneUnknown) {
  setenv("ZEP_TRACE", "trcb:echo  lines nosuch", 1);
  xcon* x = context("trcb");  // the first context runs the set-up
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "2:Unknown module/function name (nosuch) in start_trace"}));
  EXPECT_FALSE(exec_trace_is_set());
  EXPECT_TRUE(exec_ftrace_is_set("trcb:echo"));
  EXPECT_TRUE(exec_ftrace_is_set("lines"));
  EXPECT_FALSE(exec_ftrace_is_set("nosuch"));
  EXPECT_EQ(exec_trace_setup(), 1);  // once only
  EXPECT_EQ(printed().size(), 1u);
}

TEST_F(TraceTest, StartupTraceNameComesBeforeZepTrace) {
  unsetenv("ZEP_TRACE");
  exec_trace_request_startup("trcb:lines");
  exec_set_trace_length(7);
  EXPECT_EQ(exec_trace_setup(), 1);
  EXPECT_TRUE(exec_ftrace_is_set("trcb:lines"));
  EXPECT_FALSE(exec_trace_is_set());
  EXPECT_EQ(exec_get_trace_length(), 3);
}

// A real SIGUSR1 toggles trace-all only at the next polling point, on this
// thread; switching it off also empties the trace table.
TEST_F(TraceTest, SignalTogglesTraceAllAtNextPollingPoint) {
  unsetenv("ZEP_TRACE");
  ASSERT_EQ(exec_trace_setup(), 1);
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_FALSE(exec_trace_is_set());  // not yet delivered
  nrv_DeliverSignals();
  EXPECT_TRUE(exec_trace_is_set());
  std::string err = stderr_of([&] { ASSERT_EQ(call("trcb", "echo", {value("a2"), text("s")}), 1); });
  EXPECT_EQ(err, line(1, "calling trcb:echo(int(2), string(s))") +
                     line(1, "return from trcb:echo(int(2), string(s)): int(2)"));

  ASSERT_EQ(exec_start_ftrace("trcb"), 1);
  ASSERT_EQ(nrv_raise(NRV_SIGUSR1), 0);  // the emulated signal alike
  EXPECT_TRUE(exec_trace_is_set());
  nrv_DeliverSignals();
  EXPECT_FALSE(exec_trace_is_set());
  EXPECT_FALSE(exec_ftrace_is_set("trcb"));
  err = stderr_of([&] { ASSERT_EQ(call("trcb", "echo", {value("a2"), text("s")}), 1); });
  EXPECT_EQ(err, "");

  // Still installed: the next signal switches it on again.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  nrv_DeliverSignals();
  EXPECT_TRUE(exec_trace_is_set());
}

}  // namespace
}  // namespace tracetest
