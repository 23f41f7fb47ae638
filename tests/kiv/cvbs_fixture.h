// Helpers of the operator tests: argument and row descriptions, running one
// assembled method function through interp_call, and results and messages
// as texts.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/op_cvbs.h"
#include "kiv/op_typed.h"
#include "kiv/xcon.h"
#include "kiv/xstk.h"

namespace cvbstest {

// One argument: s string, U unset string, c component version, b bind site,
// i integer, o boolean, t time, g generic integer, L string array, A empty
// generic array.
struct Arg {
  char kind;
  int32_t v = 0;
  std::string s;
  std::vector<std::string> list;
};
inline Arg S(const char* s) { return {'s', 0, s, {}}; }
inline Arg U() { return {'U', 0, "", {}}; }
inline Arg C(int32_t v) { return {'c', v, "", {}}; }
inline Arg B(int32_t v) { return {'b', v, "", {}}; }
inline Arg I(int32_t v) { return {'i', v, "", {}}; }
inline Arg O(int32_t v) { return {'o', v, "", {}}; }
inline Arg T(int32_t v) { return {'t', v, "", {}}; }
inline Arg G(int32_t v) { return {'g', v, "", {}}; }
inline Arg SL(std::vector<std::string> l) { return {'L', 0, "", std::move(l)}; }
inline Arg GA() { return {'A', 0, "", {}}; }

constexpr int32_t UNSET = INT32_MIN;  // an unset receiver
inline const std::string FAIL = "FAIL";

// A call of test function func ("cv_<code>", "bs_<code>", with "_recv" for
// the receiver) and what it should give.
struct Row {
  const char* func;
  int32_t recv;
  std::vector<Arg> args;
  std::string expect = {};
  const char* logged = nullptr;  // a call the fake model must have logged
};

struct Outcome {
  std::string result;             // the value as text, or FAIL
  std::vector<int32_t> messages;  // message ids, bottom of the stack first
  std::vector<int> severities;
  std::string texts;  // their texts, one line each
  bool has(int32_t id) const { return severity(id) >= 0; }
  // The severity of the first such message, -1 when none was pushed.
  int severity(int32_t id) const {
    for (size_t i = 0; i < messages.size(); i++)
      if (messages[i] == id) return severities[i];
    return -1;
  }
};

inline const char* elem_name(int bt) {
  switch (bt) {
    case BT_CV: return "cv";
    case BT_BSITE: return "bindsite";
    case BT_STRING: return "string";
    case BT_GENERIC: return "generic";
    default: return "other";
  }
}

// "true", "int:42", "cv:2", "bs:100", "time:5", "\"text\"", "void",
// "cv[cv:2,cv:3]"; "g:" before a generic; "unset".
inline std::string show(dval* c) {
  std::string g = dval_is_generic(c) ? "g:" : "";
  if (!dval_is_set(c)) return g + "unset";
  int32_t v = dval_get_ival(c);
  switch (dval_get_gnrcbt(c)) {
    case BT_BOOLEAN: return g + (v ? "true" : "false");
    case BT_INTEGER: return g + "int:" + std::to_string(v);
    case BT_CV: return g + "cv:" + std::to_string(v);
    case BT_BSITE: return g + "bs:" + std::to_string(v);
    case BT_TIME: return g + "time:" + std::to_string(v);
    case BT_VOID: return g + "void";
    case BT_STRING: return g + "\"" + dstr_getstr(c) + "\"";
    case BT_ARRAY: {
      std::string out = g + elem_name(dary_elem_type(c)) + "[";
      for (int32_t i = 0; i < dary_count(c); i++) out += (i ? "," : "") + show(dary_elem(c, i, 0));
      return out + "]";
    }
    default: return g + "bt" + std::to_string(dval_get_gnrcbt(c));
  }
}

inline dval blank(int bt) {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  dval_set(&c, bt, 0, MTXID_BAD, 0);
  return c;
}

inline void add_arg(kivargs* a, const Arg& arg) {
  mtxid p = interp_argspool(a);
  dval c = blank(BT_STRING);
  switch (arg.kind) {
    case 's': ASSERT_EQ(interp_strarg(a, arg.s.c_str()), 1); return;
    case 'U': break;
    case 'c': dval_set(&c, BT_CV, INIT, MTXID_BAD, arg.v); break;
    case 'b': dval_set(&c, BT_BSITE, INIT, MTXID_BAD, arg.v); break;
    case 'i': dval_set(&c, BT_INTEGER, INIT, MTXID_BAD, arg.v); break;
    case 'o': dval_set(&c, BT_BOOLEAN, INIT, MTXID_BAD, arg.v); break;
    case 't': dval_set(&c, BT_TIME, INIT, MTXID_BAD, arg.v); break;
    case 'g':
      dval_set(&c, BT_INTEGER, INIT, MTXID_BAD, arg.v);
      dval_set_generic(&c, 1);
      break;
    case 'L': {
      std::vector<const char*> texts;
      for (const std::string& s : arg.list) texts.push_back(s.c_str());
      texts.push_back(nullptr);
      ASSERT_EQ(dutl_strary2dval(p, texts.data(), &c), 1);
      break;
    }
    case 'A': ASSERT_EQ(dutl_strary2generic(p, nullptr, 0, &c), 1); break;
    default: FAIL() << "bad argument kind";
  }
  interp_dvalarg(a, &c);
}

// Pops every message into the outcome, first pushed first.
inline void take_messages(Outcome& o) {
  std::vector<int32_t> ids;
  std::vector<int> sevs;
  std::vector<std::string> texts;
  while (!emi_empty(0)) {
    sevs.push_back(emi_topsev(0));
    texts.push_back(emi_gettop(0));
    ids.push_back(emi_pop(0));
  }
  for (size_t i = ids.size(); i-- > 0;) {
    o.messages.push_back(ids[i]);
    o.severities.push_back(sevs[i]);
    o.texts += texts[i] + "\n";
  }
}

inline Outcome run_method(mtxid pool, OSET* set, const Row& r) {
  Outcome o;
  kivargs* a = interp_newargs(pool);
  EXPECT_NE(a, nullptr);
  if (!a) return o;
  bool bs = strncmp(r.func, "bs_", 3) == 0;
  dval self = blank(bs ? BT_BSITE : BT_CV);
  if (r.recv != UNSET) dval_set(&self, bs ? BT_BSITE : BT_CV, INIT, MTXID_BAD, r.recv);
  interp_dvalarg(a, &self);
  for (const Arg& arg : r.args) add_arg(a, arg);
  dval res = blank(BT_VOID);
  emi_clear(0);
  if (interp_call(pool, set, -1, "cvbs", r.func, a, 0, &res))
    o.result = show(&res);
  else
    o.result = FAIL;
  take_messages(o);
  interp_freeargs(a);
  return o;
}

// A call of every method with arguments of the right kinds.
inline std::vector<Row> all_method_calls() {
  std::vector<Row> out;
  static std::vector<std::string> names;
  names.clear();
  for (int bs = 0; bs < 2; bs++) {
    size_t n;
    const cvbs_row* rows = bs ? cvbs_bs_rows(&n) : cvbs_cv_rows(&n);
    for (size_t i = 0; i < n; i++)
      names.push_back((bs ? "bs_" : "cv_") + std::to_string(rows[i].code));
  }
  size_t k = 0;
  for (int bs = 0; bs < 2; bs++) {
    size_t n;
    const cvbs_row* rows = bs ? cvbs_bs_rows(&n) : cvbs_cv_rows(&n);
    for (size_t i = 0; i < n; i++) {
      Row r{names[k++].c_str(), bs ? 100 : 2, {}, ""};
      for (const char* p = rows[i].params; *p; p++) {
        switch (*p) {
          case 's': r.args.push_back(S("x")); break;
          case 'c': r.args.push_back(C(2)); break;
          case 'b': r.args.push_back(B(100)); break;
          case 'i': r.args.push_back(I(0)); break;
          case 'o': r.args.push_back(O(0)); break;
          case 't': r.args.push_back(T(0)); break;
          case 'g': r.args.push_back(G(0)); break;
          case 'S': r.args.push_back(SL({})); break;
          case 'G': r.args.push_back(GA()); break;
        }
      }
      out.push_back(r);
    }
  }
  return out;
}


}  // namespace cvbstest
