// Shared fixture of the native-call tests: a context with its own stack and
// activation pool, a CCALL instruction, a link entry, cell builders and a
// recording trace writer.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/bnry.h"
#include "kiv/ccall.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/trace_policy.h"
#include "kiv/exec.h"
#include "kiv/xstk.h"
#include "tests/kiv/container_fixture.h"
#include "tests/kiv/kiv_fixture.h"
#include "util/mtx.h"

namespace ccalltest {

inline dval blank() { return kivtest::cell(); }

// The value form the recording trace writer uses.
inline std::string shown(const dval* c) {
  // Takes the type held inside a generic, so a generic integer 9 is shown as "generic:int(9)".
  int bt = dval_get_gnrcbt(c);
  std::string g = dval_is_generic(c) ? "generic:" : "";
  // Checked before any value is read, because an unset cell has a type but no usable value.
  if (!dval_is_set(c)) return g + "unset";
  // The whole range of integral types prints as "int", which is why BT_TIME elements are also
  // expected as "int(3)".
  if (bt >= BT_INTEGER && bt <= BT_TIME) return g + "int(" + std::to_string(dval_get_ival(c)) + ")";
  if (bt == BT_STRING) return g + "string(" + dstr_getstr(c) + ")";
  if (bt == BT_ARRAY) return g + "array";
  // Floats and binaries end here without their value; elements() therefore formats those two
  // itself.
  return g + "other";
}

// Everything the recording trace writer wrote.
inline std::string& trace_log() {
  // A static inside an inline function is one object for the whole program. It outlives each test,
  // so SetUp clears it.
  static std::string log;
  return log;
}

// The hooks are lambdas without captures, as plain function pointers require, and so they reach
// the log through trace_log(). The table is static and stays valid for as long as it is installed.
inline const exec_trace_hooks* recording_trace() {
  static const exec_trace_hooks hooks = [] {
    exec_trace_hooks h{};
    // active and applies agree to everything, so a line missing from the log was held back by the
    // calling code and not by this writer.
    h.active = [] { return 1; };
    h.applies = [](const char*, const char*) { return 1; };
    h.call = [](xcon* x, const char* m, const char* f, int n) {
      std::string& out = trace_log();
      out += std::string("calling ") + m + ":" + f + "(";
      // The last argument is on top of the stack, so counting i down from n - 1 prints them in
      // call order: for n = 2, the cell one below the top and then the top.
      for (int i = n - 1; i >= 0; i--) {
        out += shown(exec_deref(x, xstk_cell_below(exec_get_xstk(x), i)));
        if (i) out += ", ";
      }
      out += ")\n";
    };
    // Leaves the line open; the result hook completes it with the value, if there is one, and the
    // newline.
    h.ret = [](xcon*, const char* m, const char* f, int) {
      trace_log() += std::string("return from ") + m + ":" + f + "()";
    };
    h.result = [](xcon* x, int has_result) {
      if (has_result) trace_log() += ": " + shown(xstk_top(exec_get_xstk(x)));
      trace_log() += "\n";
    };
    h.profiling = [] { return 0; };
    h.to_stderr = [] { return 1; };
    return h;
  }();
  return &hooks;
}

// The pool of ValueTest holds the test's own storage.
class CcallTest : public ValueTest {
 protected:
  mtxid act = MTXID_BAD;  // the context's activation pool
  XSTK* stack = nullptr;
  xcon x{};
  INST inst{};
  LINK* link = nullptr;

  void SetUp() override {
    ValueTest::SetUp();
    // A pool separate from the test's own, so that a test can tell by the pool id where a result
    // was made.
    act = MTX_OPEN(activation);
    stack = xstk_create(pool);
    ASSERT_NE(stack, nullptr);
    // Built after the stack and the pool, whose values it copies. It keeps the address of inst, so
    // later changes by set_inst reach the dispatcher without rebuilding x.
    x = xcon{nullptr, 0, stack, -1, nullptr, &inst, act, nullptr, XCON_SIGNATURE};
    link = link_new(pool, LT_CFUNC, -1, -1);
    ASSERT_NE(link, nullptr);
    emi_clear(0);
    trace_log().clear();
  }
  void TearDown() override {
    // The hooks are global and would otherwise stay installed for the tests that follow.
    exec_set_trace_hooks(nullptr);
    mtx_close(act);
    ValueTest::TearDown();
  }

  // Sets the instruction: CCALL (or PCCALL) of n arguments with mode adm.
  void set_inst(int n, int adm, int opcode = OP_CCALL) {
    inst_set_opcode(&inst, opcode);
    inst_set_arg(&inst, n);
    inst_set_admode(&inst, inst_admode(AMT_SEGMENT, 0));
    inst_set_adm(&inst, adm);
    inst_set_operand(&inst, 0);
  }
  // A failed ASSERT_TRUE returns from push() alone; the test that called it goes on.
  void push(const dval& c) { ASSERT_TRUE(xstk_push(stack, &c, 1)); }
  // Calls key ("module:function") with the cells pushed before.
  int call(const char* key, int n, int adm, int opcode = OP_CCALL) {
    set_inst(n, adm, opcode);
    std::string k = key;
    // The key must contain a colon: the part before the first one is the module, the rest is the
    // function.
    size_t colon = k.find(':');
    std::string m = k.substr(0, colon), f = k.substr(colon + 1);
    return ccall_dispatch(&x, link, m.c_str(), f.c_str());
  }
  // The top message's text and id; the stack is then emptied.
  std::string message(int32_t* id = nullptr) {
    // The id and the text are both taken before emi_clear empties the message stack, so a caller
    // who needs the id must ask for it in the same call.
    if (id) *id = emi_top(0);
    std::string text = emi_gettop(0);
    emi_clear(0);
    return text;
  }

  dval int_cell(int32_t v, int bt = BT_INTEGER) { return kivtest::int_cell(bt, v); }
  dval float_cell(float f) { return kivtest::float_cell(f); }
  // An array of elem_bt; elements set by set(element, i).
  template <class Set>
  dval array_cell(int elem_bt, int32_t n, Set set) {
    dval a = blank();
    uint32_t none[] = {0};
    if (elem_bt == BT_STRING) {
      EXPECT_TRUE(dutl_strary_new(pool, &a, n));
    } else if (elem_bt == BT_BINARY) {
      // The element type of a binary array is described by an unset binary cell, which is interned
      // and then becomes the array cell's pointer before dary_realize makes the n elements.
      dval templ = blank();
      dval_set(&templ, BT_BINARY, 0, MTXID_BAD, nullptr);
      dval* t = dutl_intern_template(&templ, nullptr);
      dval_set(&a, BT_ARRAY, ABSP, pool, t);
      EXPECT_TRUE(dary_realize(&a, n));
    } else {
      // The array starts without elements; the loop below adds them one at a time.
      EXPECT_TRUE(dutl_ary2dval(pool, none, elem_bt, &a));
    }
    for (int32_t i = 0; i < n; i++) {
      // The final 1 lets an element be created when it is not there yet; elements(), which just
      // reads, passes 0.
      dval* e = dary_elem(&a, i, 1);
      // ASSERT_NE cannot be used in a function that returns a value, so the null case is also
      // tested by hand.
      EXPECT_NE(e, nullptr);
      if (e) set(e, i);
    }
    return a;
  }
  dval int_array(const std::vector<int32_t>& v) {
    return array_cell(BT_INTEGER, int32_t(v.size()), [&](dval* e, int32_t i) {
      dval_set(e, BT_INTEGER, INIT, MTXID_BAD, v[size_t(i)]);
    });
  }
  dval float_array(const std::vector<float>& v) {
    return array_cell(BT_FLOAT, int32_t(v.size()), [&](dval* e, int32_t i) {
      // Sets the type and the INIT mark first; the float value is then stored by its own setter.
      dval_set(e, BT_FLOAT, INIT, MTXID_BAD, 0);
      dval_set_float(e, v[size_t(i)]);
    });
  }
  dval str_array(const std::vector<std::string>& v) {
    return array_cell(BT_STRING, int32_t(v.size()), [&](dval* e, int32_t i) {
      const std::string& s = v[size_t(i)];
      // Uses the pool the element already names, so that the text lives in the same place as the
      // array.
      dstr_make_value(dval_get_uval(e), e, s.data(), int32_t(s.size()));
    });
  }
  dval bin_array(const std::vector<std::string>& v) {
    return array_cell(BT_BINARY, int32_t(v.size()), [&](dval* e, int32_t i) {
      const std::string& s = v[size_t(i)];
      bnry_make_value(dval_get_uval(e), e, reinterpret_cast<const unsigned char*>(s.data()),
                      int32_t(s.size()));
    });
  }
};

// The elements of an array cell in the recording form.
inline std::vector<std::string> elements(dval* a) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < dary_count(a); i++) {
    dval* e = dary_elem(a, i, 0);
    int bt = dval_get_gnrcbt(e);
    // shown() would reduce floats and binaries to "other". Binaries are returned as raw bytes
    // without a wrapper, so "x\0" stays two bytes long.
    if (bt == BT_FLOAT)
      out.push_back(std::to_string(dval_get_float(e)));
    else if (bt == BT_BINARY)
      out.push_back(std::string(reinterpret_cast<const char*>(bnry_getbytes(e)),
                                size_t(bnry_length(bnry_of(e)))));
    else
      out.push_back(shown(e));
  }
  return out;
}

}  // namespace ccalltest
