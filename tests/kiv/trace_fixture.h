// Shared set-up of the call trace and profiler tests: the object set loaded
// from the assembled trace library (ZEP_TRACE_TEST_LIB), the trace hooks
// installed with a fixed clock, a pool per test, the printed messages
// collected, and contexts placed on a function's instructions.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "tests/kiv/emi_lines.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/strs.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/prof.h"
#include "kiv/trace.h"
#include "kiv/exec.h"
#include "kiv/xstk.h"
#include "tests/kiv/lib_fixture.h"
#include "tests/support/capture.h"
#include "util/mtx.h"

namespace tracetest {

// 12/21/2026 10:00:00 UTC (the tests run with TZ=UTC).
constexpr time_t FIXED_NOW = 1797847200;
constexpr char STAMP[] = "12/21/2026 10:00:00";
inline time_t fixed_now() { return FIXED_NOW; }

// A trace line as written at an indent level: stamp, blank, "%*s" of " ".
inline std::string line(int indent, const std::string& text) {
  return std::string(STAMP) + " " + std::string(indent > 1 ? size_t(indent) : 1, ' ') + text +
         "\n";
}

using emilines::printed;

class TraceTest : public kivlib::LibTest {
 protected:
  TraceTest() : LibTest(ZEP_TRACE_TEST_LIB) {}
  void SetUp() override {
    LibTest::SetUp();
    exec_trace_set_clock(fixed_now);
  }

  void TearDown() override {
    exec_stop_profile();
    exec_trace_set_clock(nullptr);
    exec_trace_set_log(nullptr);
    LibTest::TearDown();
  }

  // A context with a stack of its own, on instruction index of the
  // function (the first instruction of the module when func is null).
  xcon* context(const char* module, const char* func = nullptr, int32_t index = 0) {
    int32_t m = omgr_findmodule(set_, module);
    EXPECT_NE(m, OBJID_BAD) << module;
    XSTK* s = xstk_create(pool_);
    xcon* x = exec_new_xcon(pool_, m, s);
    EXPECT_NE(x, nullptr);
    x->iseg = omgr_lockseg(set_, m, OSID_INST);
    auto* first = static_cast<INST*>(x->iseg->data);
    int32_t entry = 0;
    if (func) {
      OSEG* fsyms = omgr_lockseg(set_, m, OSID_FSYM);
      OSEG* strs = omgr_lockseg(set_, m, OSID_STRS);
      const FSYM* f = fsym_find(fsyms, strs, func, 1);
      EXPECT_NE(f, nullptr) << func;
      entry = f ? (f->inst & 0xFFFF) : 0;
      omgr_unlockseg(set_, m, OSID_STRS);
      omgr_unlockseg(set_, m, OSID_FSYM);
    }
    x->pc = first + entry + index;
    return x;
  }

  // A value read from its text form ("a5", "l3,abc", "m3,1Aa1a2").
  dval value(const char* text) {
    dval v{};
    v.uval = MTXID_BAD;
    EXPECT_NE(dutl_asc2dval(pool_, text, &v), nullptr) << text;
    return v;
  }

  dval text(const char* t) {
    return value(("l" + std::to_string(strlen(t)) + "," + t).c_str());
  }

  void push(xcon* x, const dval& cell) { ASSERT_EQ(xstk_push(x->stack, &cell, 1), 1); }

  // Runs module:function with the arguments; 1 or 0.
  int call(const char* module, const char* function, const std::vector<dval>& args = {}) {
    kivargs* a = interp_newargs(pool_);
    for (const dval& v : args) interp_dvalarg(a, &v);
    int ok = interp_call(pool_, set_, -1, module, function, a, 0, &result_);
    interp_freeargs(a);
    return ok;
  }

  // What f writes on standard error.
  template <class F>
  std::string stderr_of(F f) {
    Capture err(2);
    f();
    return err.take();
  }

  dval result_{};
};

}  // namespace tracetest
