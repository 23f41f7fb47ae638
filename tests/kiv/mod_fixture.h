// Shared fixture of the native-module tests: a sandbox (drive T:), the
// process's object set loaded from the assembled callers of
// tests/kiv/listings/mod_calls.kvs, the engine's builtin list (it holds
// every table built), and calls of
// those callers with arguments and results in the value text form.
//
// run("Unix_access", {S("T:\\f"), I(0)}) runs mods:Unix_access, whose CCALL
// goes through the real dispatcher to unix:Unix_access; it gives the
// result's value text ("a0"), or "fail <message id>: <text>".
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/ccall_lists.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "tests/kiv/emi_lines.h"
#include "tests/kiv/value_texts.h"
#include "tests/support/sandbox.h"
#include "util/mtx.h"

namespace modtest {

// Value texts of arguments and results (I, S, L in value_texts.h).
inline std::string B(const std::string& hex) {
  return "s" + std::to_string(hex.size() / 2) + "," + hex;
}
// A table from string keys to string values, without a default.
inline std::string Tab(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string keys = "m" + std::to_string(entries.size() + 1) + ",1L";
  std::string values = keys;
  for (auto& [k, v] : entries) {
    keys += S(k);
    values += S(v);
  }
  return "n0,-1Q" + keys + values;
}

// True when text has the shape of pattern: '#' stands for one digit, every
// other character for itself.
inline bool shaped(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); i++)
    if (pattern[i] == '#' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i])
      return false;
  return true;
}

// One case: the caller, its arguments, the result's value text.
struct call_case {
  const char* fn;
  std::vector<std::string> args;
  std::string want;
};

// The process's object set with the callers' library, made once (the
// executor takes one object set per process).
inline OSET* mod_set() {
  static OSET* set = [] {
    OSET* s = omgr_newset(MTXID_BAD);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(omgr_addlib(s, ZEP_MOD_LIB), 1) << emi_gettop(0);
    interp_start(s, nullptr);
    return s;
  }();
  return set;
}

class ModTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(emilines::start());
    pool_ = mtx_open();
    set_ = mod_set();
    ASSERT_NE(set_, nullptr);
    ccall_set_modules(ccall_modules_for(ccall_program::engine));
  }
  void TearDown() override {
    emilines::stop();
    mtx_close(pool_);
    Sandbox::TearDown();
  }

  // Runs mods:fn with the arguments given as value texts: 1 with the
  // result in *r (in pool_), or 0 with the top message in *fail.
  int call(const char* fn, const std::vector<std::string>& args, dval* r, std::string* fail) {
    kivargs* a = value_args(pool_, args);
    int ok = interp_call(pool_, set_, -1, "mods", fn, a, 1, r) == 1;
    if (!ok) {
      *fail = "fail " + std::to_string(emi_top(0)) + ": " + emi_gettop(0);
      emi_clear(0);
    }
    interp_freeargs(a);
    return ok;
  }
  // The result's value text, or "fail <id>: <text>".
  std::string run(const char* fn, const std::vector<std::string>& args = {}) {
    dval r = {};
    std::string fail;
    if (!call(fn, args, &r, &fail)) return fail;
    dstr* s = dutl_dval2asc(pool_, nullptr, &r);
    return s ? std::string(dstr_text(s), size_t(dstr_length(s))) : "(none)";
  }
  // The text of a string result.
  std::string text(const char* fn, const std::vector<std::string>& args = {}) {
    dval r = {};
    std::string fail;
    if (!call(fn, args, &r, &fail)) return "<" + fail + ">";
    if (dval_get_basetype(&r) != BT_STRING) return "<not a string>";
    const char* t = dstr_getstr(&r);
    return t ? t : "";
  }
  // The texts of a string-array result.
  std::vector<std::string> texts(const char* fn, const std::vector<std::string>& args = {}) {
    dval r = {};
    std::string fail;
    std::vector<std::string> out;
    if (!call(fn, args, &r, &fail)) return {"<" + fail + ">"};
    for (int32_t i = 0; i < dary_count(&r); i++) {
      const dval* e = dary_elem(&r, i, 0);
      const char* t = e && dval_is_set(e) ? dstr_getstr(e) : nullptr;
      out.push_back(t ? t : "");
    }
    return out;
  }
  void check(const std::vector<call_case>& cases) {
    for (const call_case& c : cases) EXPECT_EQ(run(c.fn, c.args), c.want) << c.fn;
  }

  mtxid pool_ = MTXID_BAD;
  OSET* set_ = nullptr;
};

}  // namespace modtest
