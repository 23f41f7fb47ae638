// Shared set-up of the executor tests: the interpreter over an assembled
// library (kivlib::LibTest), calls with integer arguments and their results.
//
// The library is a constructor argument of ExecBase, never a macro read in
// this header's inline code, so that test files naming different libraries
// can share it.  ExecRun is the fixture of the executor's own tests
// (ZEP_EXEC_OWN_LIB); ExecTest that of a test file whose ZEP_EXEC_TEST_LIB
// names its library.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv.obj/dsym.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/exec.h"
#include "tests/kiv/lib_fixture.h"
#include "util/mtx.h"

namespace exectest {

using emilines::printed;

class ExecBase : public kivlib::LibTest {
 protected:
  explicit ExecBase(const char* library, const ccall_entry* const* modules = nullptr)
      : LibTest(library, modules) {}

  // Runs module:function with integer arguments; its result in result_.
  int call(const char* module, const char* function, std::vector<int32_t> ints = {}) {
    kivargs* a = interp_newargs(pool_);
    for (int32_t v : ints) interp_intarg(a, v, BT_INTEGER);
    int ok = interp_call(pool_, set_, -1, module, function, a, 0, &result_);
    interp_freeargs(a);
    return ok;
  }

  int32_t result_int() const { return dval_get_ival(&result_); }
  std::string result_text() const {
    const char* t = dstr_getstr(&result_);
    return t ? t : "(null)";
  }

  // The cell of an exported data symbol of a module.
  dval* global(const char* module, const char* name) {
    int32_t m = omgr_findmodule(set_, module);
    OSEG* dsyms = omgr_lockseg(set_, m, OSID_DSYM);
    OSEG* strs = omgr_lockseg(set_, m, OSID_STRS);
    const DSYM* d = dsym_find(dsyms, strs, name);
    omgr_unlockseg(set_, m, OSID_STRS);
    omgr_unlockseg(set_, m, OSID_DSYM);
    return d ? static_cast<dval*>(omgr_addr(set_, m, d->loc)) : nullptr;
  }

  dval result_{};
};

#ifdef ZEP_EXEC_OWN_LIB
class ExecRun : public ExecBase {
 protected:
  ExecRun() : ExecBase(ZEP_EXEC_OWN_LIB) {}
};
#endif

#ifdef ZEP_EXEC_TEST_LIB
class ExecTest : public ExecBase {
 protected:
  explicit ExecTest(const ccall_entry* const* modules = nullptr)
      : ExecBase(ZEP_EXEC_TEST_LIB, modules) {}
};
#endif

}  // namespace exectest
