// The component-version manager's fixture: the engine fixture with the
// session user "alice", an access-control fake that writes each security
// check and audit into the event log (so checks, audits and events read in
// one order) and refuses what a test asks, bind-site steps over the
// database layer, and method attributes compiled by our zep_kiv.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "am/ama_bltin.h"
#include "am/amd.h"
#include "cvm/cvm.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "mgrs/mgrtx.h"
#include "tests/support/engine_fixture.h"

using Lines = std::vector<std::string>;

struct cvm_fake {
  std::string log;                  // the event log's host path
  std::set<std::string> refuse;     // security checks and audits answering no
  int32_t refused_bits = 0;         // access bits refused
};
inline cvm_fake& fake() {
  static cvm_fake f;
  return f;
}

namespace cvm_fx {

inline void note(const std::string& line) { std::ofstream(fake().log, std::ios::app) << line << "\n"; }
inline int answer(const std::string& what) {
  if (!fake().refuse.count(what)) return 1;
  EMI_PUSH(2, 4301, what + " refused");
  return 0;
}
inline int chk_access(cvid, int32_t bits) {
  if (!(bits & fake().refused_bits)) return 1;
  EMI_PUSH(2, 4301, "access " + std::to_string(bits) + " refused");
  return 0;
}
inline std::string args_text(char** names, char** values) {
  std::string s;
  for (int i = 0; names && names[i]; i++) s += std::string(" ") + names[i] + "=" + values[i];
  return s;
}
inline int chk_secur(const char* op, cvid cv, char** names, char** values) {
  note(std::string("secur ") + op + " " + std::to_string(cv) + args_text(names, values));
  return answer(std::string("secur ") + op);
}
inline int audit(const char* op, cvid cv, char**, char**, int) {
  note(std::string("audit ") + op + " " + std::to_string(cv));
  return answer(std::string("audit ") + op);
}
inline int chk_tran(cvid, const char*) { return 1; }
// Status names are their codes written in decimal.
inline int32_t status_code(cvid cv) {
  const char* s = dbcv_status(cv);
  return s ? atoi(s) : -1;
}
inline int32_t status_to_int(const char* name) { return atoi(name); }
inline const char* status_name(cvid cv) { return dbcv_status(cv); }
inline int set_status(cvid cv, const char* name) { return dbcv_set_status(cv, name); }

// The bind-site manager's creation and deletion, over the database layer.
inline bsid bs_create(const char* tag, cvid owner, cvid type, const char* descr, bsid next) {
  MgrTx tx;
  bsid bs = tx.ok() ? dbbs_create(owner, type, tag, next) : 0;
  std::string d = descr ? descr : "";
  if (bs <= 0 || (!d.empty() && !dbbs_set_descriptor(bs, d.data()))) return -1;
  return tx.commit() ? bs : -1;
}
inline int bs_delete(bsid bs) {
  MgrTx tx;
  return tx.ok() && dbbs_delete(bs) && tx.commit();
}

}  // namespace cvm_fx

class CvmSandbox : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    fake() = cvm_fake{};
    fake().log = events_log_;
    static const cvm_acs_ops acs = {cvm_fx::chk_access,    cvm_fx::chk_secur,  cvm_fx::audit,
                                    cvm_fx::chk_tran,      cvm_fx::status_code, cvm_fx::status_to_int,
                                    cvm_fx::status_name,   cvm_fx::set_status};
    cvm_set_acs(&acs);
    static engsvc services;
    services = *engsvc_get();
    services.bsm_create = cvm_fx::bs_create;
    services.bsm_delete = cvm_fx::bs_delete;
    engsvc_set(&services);
    set_user("alice");
    pool_ = mtx_open();
    // Method code is compiled by our zep_kiv at bin\zep_kiv of the home.
    setenv("ZEP_KIVREC_REAL", ZEP_KIV_PROG, 1);
    install_kiv_compiler(home_);
    emi_clear(0);
    take_events();
  }
  void TearDown() override {
    mtx_close(pool_);
    cvm_reset();
    unsetenv("ZEP_KIVREC_REAL");
    EngineSandbox::TearDown();
  }

  static std::string cv(int id) { return "compver#" + std::to_string(id); }
  static std::string n(int id) { return std::to_string(id); }

  // A method attribute named method on holder: a function of that name
  // taking params and answering the boolean answer.
  void method(cvid holder, const char* name, const char* params, bool answer) {
    std::string code = std::string(".module code\n.data boolean answer = ") + (answer ? "true" : "false") +
                       "\n.func boolean " + name + "(" + params + ")\n    FRET SEG answer\n.end\n";
    dval text{};
    ASSERT_TRUE(dstr_make_value(pool_, &text, code.c_str(), static_cast<int32_t>(code.size())));
    ASSERT_TRUE(amd_dflt_attr_create_setval(holder, name, pool_, ama_builtin_type_named("kiv_method")->type_cv,
                                            &text))
        << emi_gettop(0);
    take_events();
  }
  // A string attribute in its own level, without events kept.
  void text_attr(cvid holder, const char* name, const char* value) {
    dval text{};
    ASSERT_TRUE(dstr_make_value(pool_, &text, value, static_cast<int32_t>(std::string(value).size())));
    ASSERT_TRUE(
        amd_dflt_attr_create_setval(holder, name, pool_, ama_builtin_type_named("string")->type_cv, &text))
        << emi_gettop(0);
    take_events();
  }
  int relations(const std::string& where) { return query_int("select count(*) from relate where " + where); }

  mtxid pool_ = MTXID_BAD;
};
