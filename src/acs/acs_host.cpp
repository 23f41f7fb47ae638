// The default host of access control: the session from the remote-call
// layer, objects from the database layer, names, models and members from
// the engine services table.  Evaluation and audit code need the attribute
// manager's method call, which the engine installs in its own host.
#include <cstring>

#include "acs/acs.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "kiv/dstr.h"
#include "kiv/rfc/rfc.h"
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
  const dstr* s = dstr_of(&cell);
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
    dbt_start,
    dbt_commit,
    dbt_cancel,
    attr_exists,
    nullptr,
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
