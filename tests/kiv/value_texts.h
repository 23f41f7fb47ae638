// Value texts of call arguments and results for tests that call assembled
// code: an integer, a string as the system's own writer makes it, a list
// of strings, and an argument record made from such texts.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "util/mtx.h"

namespace modtest {

inline std::string I(int32_t v) { return "a" + std::to_string(v); }
inline std::string S(const std::string& s) {
  mtxid pool = mtx_open();
  dval d = {};
  std::string t = "(none)";
  if (dstr_make_value(pool, &d, s.data(), int32_t(s.size()))) {
    dstr* out = dutl_dval2asc(pool, nullptr, &d);
    if (out) t.assign(dstr_text(out), size_t(dstr_length(out)));
  }
  mtx_close(pool);
  return t;
}
inline std::string L(const std::vector<std::string>& items) {
  std::string t = "m" + std::to_string(items.size() + 1) + ",1L";
  for (const std::string& s : items) t += S(s);
  return t;
}

// An argument record in a pool below parent holding the values of texts.
inline kivargs* value_args(mtxid parent, const std::vector<std::string>& texts) {
  kivargs* a = interp_newargs(parent);
  for (const std::string& t : texts) {
    dval d = {};
    d.uval = MTXID_BAD;
    const char* end = t.data() + t.size();
    EXPECT_EQ(dutl_asc2dval(interp_argspool(a), t.data(), end, &d), end) << "bad value " << t;
    interp_dvalarg(a, &d);
  }
  return a;
}

}  // namespace modtest
