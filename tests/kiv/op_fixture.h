// Shared helpers of the operator tests: the assembled library of
// tests/kiv/listings/op_*.kvs loaded through the library loader, and calls
// of its functions with arguments and results in the value text form.
//
// op_run("op_int", "sub", {"a10", "a3"}) runs op_int:sub(10, 3) and gives
// its result as value text ("a7"), or the failure's top message.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/op_typed.h"
#include "kiv/xcon.h"
#include "tests/kiv/lib_fixture.h"

namespace optest {

// The process's object set with the operators' library, made once.
inline OSET* op_set() {
  static OSET* set = [] {
    OSET* s = kivlib::start(ZEP_OP_LIB);
    EXPECT_NE(s, nullptr) << emi_gettop(0);
    return s;
  }();
  return set;
}

// What a call gave: its result as value text, or the message on top of the
// error stack with the number of abort lines below it.
struct outcome {
  bool ok = false;
  std::string value;  // ok: the result's text form
  int32_t msg = 0;    // failed: the top message's number and text
  std::string text;
  int aborts = 0;     // "Kivran execution aborted ..." lines below it
  std::string first_abort;
};

inline std::ostream& operator<<(std::ostream& o, const outcome& r) {
  if (r.ok) return o << "ok " << r.value;
  return o << "failed " << r.msg << " \"" << r.text << "\" (" << r.aborts << " aborts)";
}

// A value from its text form, in pool.
inline dval op_value(mtxid pool, const std::string& text) {
  dval d = {};
  d.uval = MTXID_BAD;
  const char* end = dutl_asc2dval(pool, text.data(), text.data() + text.size(), &d);
  EXPECT_EQ(end, text.data() + text.size()) << "bad value text " << text;
  return d;
}

inline std::string op_text(const dval* d) {
  mtxid pool = mtx_open();
  dstr* s = dutl_dval2asc(pool, nullptr, d);
  std::string t = s ? std::string(dstr_text(s), size_t(dstr_length(s))) : "(none)";
  mtx_close(pool);
  return t;
}

// Runs module:fn with the arguments (value texts); on success the result is
// also left in *result (in pool) when both are given.
inline outcome op_run(const char* module, const char* fn, const std::vector<std::string>& args,
                      mtxid pool = MTXID_BAD, dval* result = nullptr) {
  OSET* set = op_set();
  mtxid own = mtx_open();
  kivargs* a = interp_newargs(own);
  for (const std::string& t : args) {
    dval d = op_value(interp_argspool(a), t);
    interp_dvalarg(a, &d);
  }
  dval r = {};
  outcome out;
  out.ok = interp_call(pool == MTXID_BAD ? own : pool, set, -1, module, fn, a, 1, &r) == 1;
  if (out.ok) {
    out.value = op_text(&r);
    if (result) *result = r;
  } else {
    out.msg = emi_top(0);
    out.text = emi_gettop(0);
    emi_pop(0);
    while (!emi_empty(0)) {
      std::string t = emi_gettop(0);
      if (emi_top(0) == EXEC_MSG_TEXT && t.rfind("Kivran execution aborted", 0) == 0) {
        if (out.aborts++ == 0) out.first_abort = t;
      }
      emi_pop(0);
    }
  }
  interp_freeargs(a);
  mtx_close(own);
  return out;
}

// One case of a table: function, arguments, expected result text.
struct op_case {
  const char* fn;
  std::vector<std::string> args;
  std::string want;
};

// One failing case: function, arguments, expected message number and text.
struct op_fail_case {
  const char* fn;
  std::vector<std::string> args;
  int32_t msg;
  std::string text;
};

inline void op_check(const char* module, const std::vector<op_case>& cases) {
  for (const op_case& c : cases) {
    outcome r = op_run(module, c.fn, c.args);
    EXPECT_TRUE(r.ok && r.value == c.want) << module << ":" << c.fn << " gave " << r << ", want " << c.want;
  }
}

inline void op_check_fail(const char* module, const std::vector<op_fail_case>& cases) {
  for (const op_fail_case& c : cases) {
    outcome r = op_run(module, c.fn, c.args);
    EXPECT_FALSE(r.ok) << module << ":" << c.fn << " gave " << r;
    EXPECT_EQ(r.msg, c.msg) << module << ":" << c.fn << " gave " << r;
    EXPECT_EQ(r.text, c.text) << module << ":" << c.fn;
    EXPECT_EQ(r.aborts, 1) << module << ":" << c.fn << " gave " << r;
  }
}

// Texts of values.
inline std::string ftext(float f) {
  char buf[64];
  snprintf(buf, sizeof buf, "k%.16g", double(f));
  return buf;
}
inline std::string stext(const std::string& s) { return "l" + std::to_string(s.size()) + "," + s; }
// Arrays of strings and of integers (templates: an unset string, integer).
inline std::string strings(const std::vector<std::string>& items) {
  std::string t = "m" + std::to_string(items.size() + 1) + ",1L";
  for (const std::string& s : items) t += stext(s);
  return t;
}
inline std::string ints(const std::vector<int>& v) {
  std::string t = "m" + std::to_string(v.size() + 1) + ",1A";
  for (int i : v) t += "a" + std::to_string(i);
  return t;
}

}  // namespace optest
