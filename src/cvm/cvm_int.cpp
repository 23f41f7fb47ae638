// The component-version manager's shared steps.
#include "cvm/cvm_int.h"

#include <cstring>

#include "acs/acs.h"
#include "am/ama.h"
#include "dbi/dbcv_cv.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/engsvc.h"
#include "kiv/rfc/rfc.h"
#include "mgrs/mgrs.h"

namespace {

// Holds the state and the small steps that the manager's operations are built from. One long-lived
// pool, opened on first use, is the parent of the work pools and takes the results of dispatched
// methods. One replaceable set of access-control functions stands behind the security and audit
// wrappers. The helpers for ids, method answers, bind-site calls and newline lists push a message
// when they refuse, so their callers only have to stop.
mtxid g_pool = MTXID_BAD;

const cvm_acs_ops kAcs = {acs_chk_access, acs_chk_secur,  acs_audit,      acs_chk_tran,
                          acs_status_code, acs_status_to_int, acs_status_name, acs_set_status};
cvm_acs_ops g_acs = kAcs;

}  // namespace

mtxid cvm_get_mtxid() {
  if (g_pool == MTXID_BAD) g_pool = mtx_open();
  return g_pool;
}

// The set is copied whole, so the caller's struct need not outlive the call. Nothing is merged
// with the defaults, so a test must fill each entry that the code under test will reach.
void cvm_set_acs(const cvm_acs_ops* ops) { g_acs = ops ? *ops : kAcs; }
const cvm_acs_ops& cvm_acs() { return g_acs; }

namespace cvm_int {

bool good_id(cvid cv, const char* what, bool zero_ok) {
  if (cv > 0 || (zero_ok && cv == 0)) return true;
  EMI_PUSH(2, 4301, std::string("bad component version id ") + std::to_string(cv) + " for " + what);
  return false;
}

std::string name_of(cvid cv) {
  const char* n = cv > 0 ? dbcv_four_part_name(cv) : nullptr;
  return n ? n : "";
}

const char* session_user() {
  const char* user = Rfc_get_user();
  if (user && *user) return user;
  EMI_PUSH(2, 4301, "no session user");
  return nullptr;
}

ama_ran dispatch_value(cvid holder, const char* method, const ama_arg* args, int nargs, int want, dval* result) {
  ama_ran ran = ama_dispatch(holder, method, args, nargs, cvm_get_mtxid(), BT_VOID, result);
  // Only an answer from method code is checked; none and failed pass through, so the caller runs
  // its built-in form or stops. With want BT_CV, a method that answers a string gives 7207 and is
  // never read as an id.
  if (ran == ama_ran::code && want != BT_VOID && (!dval_is_set(result) || dval_get_gnrcbt(result) != want)) {
    EMI_PUSH(2, 7207, method);
    return ama_ran::failed;
  }
  return ran;
}

bool hook(cvid holder, const char* method, const ama_arg* args, int nargs) {
  return ama_dispatch_bool(holder, method, args, nargs, cvm_get_mtxid(), [] { return 1; }) != 0;
}

// The pointers aim into the strings of names, so they are rebuilt on each call: a later add can
// move those strings and leave an older list dangling.
char** SecArgs::name_list() {
  n.clear();
  for (auto& s : names) n.push_back(s.data());
  n.push_back(nullptr);
  return n.data();
}
char** SecArgs::value_list() {
  v.clear();
  for (auto& s : values) v.push_back(s.data());
  v.push_back(nullptr);
  return v.data();
}

SecArgs create_args(const char* subsys, const char* cvtype, const char* name, const char* version) {
  SecArgs a;
  a.add("subsystem", subsys);
  a.add("cvtype", cvtype);
  a.add("name", name);
  a.add("version", version);
  return a;
}

int chk_secur(const char* op, cvid cv, SecArgs& args) {
  return cvm_acs().chk_secur(op, cv, args.name_list(), args.value_list());
}
// Success is fixed at 1, so call this only once the operation has succeeded.
int audit(const char* op, cvid cv, SecArgs& args) {
  return cvm_acs().audit(op, cv, args.name_list(), args.value_list(), 1);
}

void event_cv(int kind, cvid obj, cvid arg) { mgrs_send_event(kind, BT_CV, obj, BT_CV, arg, nullptr); }
void event_text(int kind, cvid obj, const char* text) { mgrs_send_event(kind, BT_CV, obj, BT_VOID, 0, text); }

namespace {
const engsvc* bsm_table(bool have) {
  const engsvc* s = engsvc_get();
  if (s && have) return s;
  EMI_PUSH(2, 4301, "the bind-site manager is not installed");
  return nullptr;
}
}  // namespace

bsid bsm_create(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next) {
  const engsvc* s = engsvc_get();
  // A missing manager answers -1 rather than 0, so that copy_bsites stops instead of skipping the
  // site as a refused one.
  if (!bsm_table(s && s->bsm_create)) return -1;
  return s->bsm_create(tag, owner, type, descriptor, next);
}

int bsm_delete(bsid bs) {
  const engsvc* s = engsvc_get();
  if (!bsm_table(s && s->bsm_delete)) return 0;
  return s->bsm_delete(bs);
}

bool newline_list(cvid type, const char* attr, std::vector<std::string>* names) {
  names->clear();
  WorkPool work;
  dval v{};
  if (!ama_attr_value(type, attr, work.id, 1, 1, &v)) return false;
  int bt = dval_is_set(&v) ? dval_get_gnrcbt(&v) : BT_VOID;
  if (bt == BT_VOID) return true;
  const char* text = bt == BT_STRING ? dstr_getstr(&v) : nullptr;
  size_t len = text ? strlen(text) : 0;
  bool ok = text && len <= static_cast<size_t>(CVM_LIST_TEXT_MAX);
  // Each round takes one line and steps over its newline; empty lines add nothing. For "a\n\nb"
  // the rounds start at 0, 2 and 3 and give a and b.
  for (size_t i = 0; ok && i < len;) {
    size_t end = i;
    while (end < len && text[end] != '\n') end++;
    if (end > i) names->emplace_back(text + i, end - i);
    i = end + 1;
  }
  // Both limits are inclusive: 1024 characters and 32 names pass, 1025 or 33 do not. A value that
  // is not a string also ends in 7211.
  if (ok && names->size() <= static_cast<size_t>(CVM_LIST_NAMES_MAX)) return true;
  const char* type_name = dbcv_name(type);
  EMI_PUSH(2, 7211, type_name ? type_name : "", attr);
  names->clear();
  return false;
}

// The text must not be null. The value goes into the long-lived pool, so it outlasts the caller's
// work pool.
int text_result(dval* result, const char* text) {
  return dstr_make_value(cvm_get_mtxid(), result, text, static_cast<int32_t>(strlen(text)));
}

}  // namespace cvm_int
