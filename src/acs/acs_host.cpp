// The default host of access control: the session from the remote-call
// layer, objects from the database layer, names, models and members from
// the engine services table, transactions as manager transactions, and
// evaluation and audit code run through the attribute manager's method
// call.
#include <cstring>

#include "acs/acs.h"
#include "am/ama.h"
#include "am/ama_disp.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cv.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/rfc/rfc.h"
#include "mgrs/mgrs.h"
#include "platform/prodadm.h"

namespace {

const char* admin_user() {
  const char* user = nullptr;
  if (prodadm_InfoUser(nullptr, &user) && user && *user) return user;
  return PRODADM_DEFAULT_USER;
}

const char* cv_part(cvid cv, int part) {
  switch (part) {
    case 0: return dbcv_subsystem(cv);
    case 1: return dbcv_cvtype(cv);
    case 2: return dbcv_name(cv);
    case 3: return dbcv_version(cv);
  }
  return nullptr;
}

int cv_is_asm(cvid cv) { return dbcv_exists(cv) > 0 ? dbcv_is_asm(cv) != 0 : -1; }

int cv_objectname(cvid cv, char* buf, size_t size) {
  const engsvc* svc = engsvc_get();
  dval cell;
  dval_set(&cell, BT_VOID, 0, MTXID_BAD, int32_t(0));
  if (!svc || !svc->cvm_objectname || !svc->cvm_objectname(cv, &cell) ||
      dval_get_gnrcbt(&cell) != BT_STRING)
    return 0;
  const dstr* s = dstr_read(&cell);
  if (!s || size == 0) return 0;
  size_t n = std::min(size - 1, size_t(dstr_length(s)));
  memcpy(buf, dstr_text(s), n);
  buf[n] = '\0';
  return 1;
}

cvid cv_model(cvid cv) {
  const engsvc* svc = engsvc_get();
  return svc && svc->cvm_model ? svc->cvm_model(cv) : -1;
}

cvid* cv_members(mtxid pool, cvid project) {
  const engsvc* svc = engsvc_get();
  return svc && svc->cvm_asm_members ? svc->cvm_asm_members(pool, project) : nullptr;
}

int cv_store_status(cvid cv, const char* text) { return dbcv_set_status(cv, text); }

int attr_exists(cvid cv, const char* name) {
  atid at = dbat_get_atid(cv, name);
  if (at.id == -1) return -1;
  return at.id != 0;
}

// A string array of n of the call's texts in pool.  A list may end (null)
// before n: nothing past its end is read, and the rest are "".
bool text_array(mtxid pool, const char* const* texts, int n, dval* out) {
  if (!dutl_strary_new(pool, out, n)) return false;
  bool ended = !texts;
  for (int i = 0; i < n; ++i) {
    const char* t = ended ? nullptr : texts[i];
    ended = ended || !t;
    if (!t) t = "";
    if (!dutl_strary_push(out, t, int32_t(strlen(t)))) return false;
  }
  return true;
}

// Runs func of the attribute's code on the call: operation, object,
// argument names and values (and the success flag for audit code).  Only
// an integer or boolean answer is handed back; the run's pool goes with it.
int run_code(cvid cv, const char* attr, const char* func, const acs_call* call, int with_success,
             dval* result) {
  dval_set(result, BT_VOID, 0, MTXID_BAD, int32_t(0));
  atid at = dbat_get_atid(cv, attr);
  if (at.id <= 0) return 0;
  mtxid pool = MTX_OPEN("acs code");
  if (pool == MTXID_BAD) return 0;
  dval names{}, values{};
  int ran = 0;
  if (text_array(pool, call->names, call->nargs, &names) &&
      text_array(pool, call->values, call->nargs, &values)) {
    ama_arg args[] = {ama_arg_str(call->oper), ama_arg_cv(call->cv), ama_arg_value(&names),
                      ama_arg_value(&values), ama_arg_bool(call->success)};
    if (kivargs* a = ama_make_args(pool, args, with_success ? 5 : 4)) {
      dval out{};
      ran = ama_call_method_value(at, func, a, pool, &out);
      int bt = dval_get_gnrcbt(&out);
      if (ran && dval_is_set(&out) && (bt == BT_INTEGER || bt == BT_BOOLEAN))
        dval_set(result, bt, INIT, MTXID_BAD, dval_get_ival(&out));
      interp_freeargs(a);
    }
  }
  mtx_close(pool);
  return ran;
}

const acs_host g_default = {
    Rfc_get_user,
    Rfc_get_role,
    Rfc_get_active_privilege,
    admin_user,
    Rfc_set_privilege_ceiling,
    dbcv_status,
    dbcv_owner,
    cv_part,
    cv_is_asm,
    cv_objectname,
    cv_model,
    cv_members,
    cv_store_status,
    mgrs_start_tx,
    mgrs_commit_tx,
    mgrs_cancel_tx,
    attr_exists,
    run_code,
};

const acs_host* g_host = &g_default;

}  // namespace

const acs_host* acs_default_host() { return &g_default; }

const acs_host* acs_set_host(const acs_host* host) {
  const acs_host* old = g_host;
  g_host = host ? host : &g_default;
  return old;
}

const acs_host* acs_get_host() { return g_host; }
