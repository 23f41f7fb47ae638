// The bind-site manager: shared steps, creation, changes, deletion, the
// candidate and label queries, reads and times, and the service table.
#include "bsm/bsm.h"

#include <cstring>
#include <string>

#include "am/ama_seams.h"
#include "bsm/bsm_int.h"
#include "bsm/bsm_list.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_query.h"
#include "emi/emi.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

namespace bsm_int {

// Zero passes, because it stands for "none" in several calls, such as next in bsm_set_next.
// Callers that need a real object test for 0 themselves.
bool id_ok(int32_t id, const char* what) {
  if (id >= 0) return true;
  EMI_PUSH(2, 4301, std::string("invalid ") + what + " id " + std::to_string(id));
  return false;
}

// In bits, 0x1 asks for reading and 0x2 for writing.
bool access(cvid cv, int bits) { return ama_acs().chk_access(cv, bits) != 0; }
bool secur(const char* op, cvid cv) { return ama_acs().chk_secur(op, cv, nullptr) != 0; }
bool audit(const char* op, cvid cv) { return ama_acs().audit(op, cv, nullptr, 1) != 0; }

bool touch(cvid cv) {
  // The service table's entry is preferred when it is set, so the modify time goes through
  // whatever function was put there; otherwise the attribute seam does it.
  const engsvc* t = engsvc_get();
  if (t && t->cvm_update_modify_time) return t->cvm_update_modify_time(cv) != 0;
  return ama_cvm().update_modify_time(cv) != 0;
}

bool in_builtin_model(cvid cv) {
  const char* s = dbcv_subsystem(cv);
  // A subsystem that cannot be read counts as not built in.
  return s && strcmp(s, "KV") == 0;
}

bool project_ok(cvid project) {
  // Zero is refused here, unlike in project_arg, which lets it through to the database call.
  if (project <= 0 || !dbcv_is_asm(project)) {
    EMI_PUSH(2, 7804);
    return false;
  }
  if (in_builtin_model(project)) {
    EMI_PUSH(2, 7807);
    return false;
  }
  return true;
}

namespace {
// The order must be that of the method enum, because its values index this table and the cache
// below.
const char* const kMethodNames[M_COUNT] = {"bind", "pre_rebind", "rebind", "post_rebind"};
// Holds the methods of one type at a time; asking for another type replaces all four. The type -1
// matches no request, since method_of turns away types of 0 and below.
struct method_cache {
  cvid type = -1;
  atid at[M_COUNT] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
} g_methods;
}  // namespace

const char* method_name(method m) { return kMethodNames[m]; }

atid method_of(cvid type, method m) {
  if (type <= 0) return {-1, -1};
  if (g_methods.type != type) {
    // bsm_load_methods: the four of the new type; a failed lookup is not
    // kept, so the next call asks again.
    method_cache fresh;
    // The set is gathered in a local and copied to the cache only when complete, so the cache does
    // not hold a half-filled type.
    fresh.type = type;
    for (int i = 0; i < M_COUNT; i++) fresh.at[i] = ama_get_method(type, kMethodNames[i]);
    // One failure keeps all four out of the cache, yet the caller still gets the entry it asked
    // for. If the rebind lookup fails while bind was wanted, a good bind id is returned and the
    // next call looks up all four again.
    for (int i = 0; i < M_COUNT; i++)
      if (fresh.at[i].id < 0) return fresh.at[m];
    g_methods = fresh;
  }
  return g_methods.at[m];
}

int run(atid at, const char* name, const ama_arg* args, int nargs, mtxid pool, dval* result) {
  // The record is made in the caller's pool and freed after the run, whether that succeeded or
  // not.
  kivargs* a = ama_make_args(pool, args, nargs);
  if (!a) return 0;
  int ok = ama_run_guarded(at, name, a, pool, result);
  interp_freeargs(a);
  return ok;
}

}  // namespace bsm_int

using namespace bsm_int;

namespace {

mtxid g_pool = MTXID_BAD;
std::string g_ui_text;  // the reused ui_info text

// Changes to a bind site name the site itself. Creation and deletion use owner_event, which names
// the owner first and the site second.
void bs_event(int kind, bsid bs) { mgrs_send_event(kind, BT_BSITE, bs, BT_VOID, 0, nullptr); }
void owner_event(int kind, cvid owner, bsid bs) { mgrs_send_event(kind, BT_CV, owner, BT_BSITE, bs, nullptr); }

bool descriptor_fits(const char* descriptor) {
  // A null descriptor passes, and so does one of exactly DBBS_INFO_MAX characters. Callers test
  // this before opening a transaction, so a refusal has nothing to undo.
  if (!descriptor || strlen(descriptor) <= DBBS_INFO_MAX) return true;
  EMI_PUSH(2, 4301, "binding site descriptor longer than " + std::to_string(DBBS_INFO_MAX) + " characters");
  return false;
}

// The built-in store of a descriptor in its own level; an empty one
// stores nothing.
int store_descriptor(bsid bs, const char* descriptor) {
  if (!descriptor || !*descriptor) return 1;
  MgrTx tx;
  if (!tx.ok()) return 0;
  // The copy gives the database call a writable buffer, so the caller's constant text is not
  // handed over.
  std::string copy = descriptor;
  if (!dbbs_set_descriptor(bs, copy.data())) return 0;
  return tx.commit();
}

// bsm_set_descriptor_step: the type's set_descriptor method, else the
// built-in store unless the caller stored it already.
int set_descriptor_step(bsid bs, const char* descriptor, bool stored) {
  cvid type = dbbs_cached_bstype(bs);
  if (type <= 0) return 0;
  WorkPool work;
  // A null descriptor reaches the type's method as an empty string.
  ama_arg args[] = {arg_bs(bs), ama_arg_str(descriptor ? descriptor : "")};
  // A method of the type replaces the built-in store. It is run even when stored is true, as from
  // bsm_create_copy; only the fallback is then skipped, because dbbs_qcreate has already written
  // the text.
  return ama_dispatch_bool(type, "set_descriptor", args, 2, work.id,
                           [&] { return stored ? 1 : store_descriptor(bs, descriptor); });
}

// The checks of both creates: 1 to go on, 0 refused, -1 failed.
int create_checks(cvid owner, cvid type, bsid next) {
  // Negative ids count as failures (-1), while ids of 0, missing rights and broken rules count as
  // refusals (0). Both creates return this number unchanged, so their callers can tell the two
  // apart.
  if (!id_ok(owner, "owner") || !id_ok(type, "binding site type") || !id_ok(next, "binding site")) return -1;
  if (owner == 0 || type == 0) {
    EMI_PUSH(2, 4301, "a binding site needs an owner and a type");
    return 0;
  }
  if (!access(owner, 0x2) || !secur("bsite_create", owner)) return 0;
  // An owner that passes dbcv_is_asm may have one bind site only, so finding a last one refuses
  // the next with 7805.
  if (dbcv_is_asm(owner)) {
    int32_t last = dbbs_last(owner);
    if (last < 0) return -1;
    if (last > 0) {
      EMI_PUSH(2, 7805);
      return 0;
    }
  }
  // The new site can be placed only before a site of the same owner. A next of 0 names no
  // neighbour and skips the test.
  if (next != 0 && dbbs_owner(next) != owner) {
    EMI_PUSH(2, 7802);
    return 0;
  }
  return 1;
}

// Reads the owner of bs for a change: readable, writable, op passed.
cvid owner_for_change(bsid bs, const char* op, bool readable) {
  // Returns 0 or less for every refusal or failure, so callers need one test. Only bsm_set_tag
  // leaves out the read check; the write and operation checks apply to all.
  if (!id_ok(bs, "binding site") || bs == 0) return 0;
  cvid owner = dbbs_owner(bs);
  if (owner <= 0) return 0;
  if (readable && !access(owner, 0x1)) return 0;
  if (!access(owner, 0x2) || !secur(op, owner)) return 0;
  return owner;
}

// The value in the time result; 0 when the read failed.
int time_result(int32_t t, dval* result) {
  // Negative means failure, whereas 0 is passed on as a time. The result is left untouched on
  // failure.
  if (t < 0) return 0;
  dval_set(result, BT_TIME, INIT, MTXID_BAD, t);
  return 1;
}

// Only a negative project is refused; 0 goes on to the database call.
bool project_arg(cvid project) { return id_ok(project, "project"); }

// An array result of the method's code must hold elements of elem_bt.
bool array_of(const dval* v, int elem_bt) {
  if (!dval_is_set(v) || dval_get_gnrcbt(v) != BT_ARRAY) return false;
  int32_t n = dary_count(v);
  // An empty array passes whatever its element type, as it has no element that could be wrong.
  return n == 0 || dary_elem_type(v) == elem_bt;
}

// The four descriptor parts (missing parts empty).
void split_descriptor(const char* d, std::string parts[4]) {
  int n = 0;
  for (const char* p = d ? d : ""; *p; p++) {
    // Only the first three slashes separate; later ones stay in the last part. So "a/b/c/d/e"
    // gives "a", "b", "c" and "d/e", and "a//c" gives "a", "", "c" and "". The parts are appended
    // to, so they must be empty on entry.
    if (*p == '/' && n < 3)
      n++;
    else
      parts[n] += *p;
  }
}

// Dispatches a listing method on the bind site's type: the built-in form,
// or code whose result must be an array of elem_bt (7800 otherwise).
template <class F>
int list_method(mtxid pool, bsid bs, const char* name, int elem_bt, dval* result, F dflt) {
  if (!id_ok(bs, "binding site")) return 0;
  // Bind site 0 has no type to ask for a method, so it goes straight to the built-in form.
  if (bs == 0) return dflt();
  cvid type = dbbs_cached_bstype(bs);
  if (type <= 0) return 0;
  ama_arg args[] = {arg_bs(bs)};
  // A method that fails ends the call; the built-in form is used only when the type has no such
  // method, so it does not hide errors in code.
  switch (ama_dispatch(type, name, args, 1, pool, BT_VOID, result)) {
    case ama_ran::failed: return 0;
    case ama_ran::none: return dflt();
    case ama_ran::code: break;
  }
  if (!array_of(result, elem_bt)) {
    EMI_PUSH(2, 7800, name);
    return 0;
  }
  return 1;
}

int dflt_labels(mtxid pool, bsid bs, dval* result) {
  // The array is made first, so bind site 0 and a site without a descriptor both succeed with no
  // labels pushed. Otherwise four are pushed, empty ones included: "a/b" gives "a", "b", "" and
  // "".
  if (!dutl_strary_new(pool, result, 4)) return 0;
  if (bs == 0) return 1;
  const char* d = dbbs_descriptor(bs);
  if (!d) return 1;
  std::string parts[4];
  split_descriptor(d, parts);
  for (auto& p : parts)
    if (!dutl_strary_push(result, p.c_str(), int32_t(p.size()))) return 0;
  return 1;
}

}  // namespace

mtxid bsm_get_mtxid() {
  // The pool is opened on first use and then shared by later callers, so what is put in it
  // outlives single calls.
  if (g_pool == MTXID_BAD) g_pool = mtx_open();
  return g_pool;
}

void bsm_reset_cache() {
  // Puts the type back to -1, so the next method_of looks its methods up again. Without this,
  // methods added or removed on the cached type would go unnoticed.
  g_methods = {};
}

// --- Creation ------------------------------------------------------------------------

bsid bsm_create(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next) {
  if (!descriptor_fits(descriptor)) return 0;
  MgrTx tx;
  if (!tx.ok()) return -1;
  // The result is the new id, 0 when refused or -1 when failed; the number from the checks is
  // passed through as it is.
  int c = create_checks(owner, type, next);
  if (c <= 0) return c;
  bsid bs = dbbs_create(owner, type, tag ? tag : "", next);
  if (bs <= 0) return -1;
  // The descriptor step needs the row to exist, as it reads the site's type and may run code on
  // it. A failure here or in the audit returns before the commit, so no half-made site remains.
  if (!set_descriptor_step(bs, descriptor, false) || !touch(owner)) return -1;
  owner_event(MGRS_EV_BS_CREATED, owner, bs);
  if (!audit("bsite_create", owner)) return -1;
  return tx.commit() ? bs : -1;
}

bsid bsm_create_copy(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next) {
  if (!descriptor_fits(descriptor)) return 0;
  int c = create_checks(owner, type, next);
  if (c <= 0) return c;
  MgrTx tx;
  if (!tx.ok()) return -1;
  // The descriptor is written with the row itself, which is why the step below is told that it is
  // already stored.
  bsid bs = dbbs_qcreate(owner, type, tag ? tag : "", next, descriptor ? descriptor : "", 1);
  if (bs <= 0) return -1;
  if (!set_descriptor_step(bs, descriptor, true)) return -1;
  owner_event(MGRS_EV_BS_CREATED, owner, bs);
  if (!audit("bsite_create", owner)) return -1;
  return tx.commit() ? bs : -1;
}

// --- Changes -----------------------------------------------------------------------------

int bsm_set_descriptor(bsid bs, const char* descriptor) {
  if (!descriptor_fits(descriptor)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  cvid owner = owner_for_change(bs, "bsite_modify", true);
  if (owner <= 0) return 0;
  // The type's method or the built-in store, the owner's modify time and the audit entry share
  // this transaction, so a failed audit also drops the new descriptor.
  if (!set_descriptor_step(bs, descriptor, false) || !touch(owner) || !audit("bsite_modify", owner)) return 0;
  bs_event(MGRS_EV_DESCRIPTOR_SET, bs);
  return tx.commit();
}

int bsm_set_tag(bsid bs, const char* tag) {
  // Tags of exactly DBBS_TAG_MAX characters pass. A null tag is stored as an empty one.
  if (tag && strlen(tag) > DBBS_TAG_MAX) {
    EMI_PUSH(2, 4301, "binding site tag longer than " + std::to_string(DBBS_TAG_MAX) + " characters");
    return 0;
  }
  MgrTx tx;
  if (!tx.ok()) return 0;
  cvid owner = owner_for_change(bs, "bsite_modify", false);
  if (owner <= 0) return 0;
  if (!dbbs_set_tag(bs, tag ? tag : "") || !touch(owner) || !audit("bsite_modify", owner)) return 0;
  bs_event(MGRS_EV_TAG_SET, bs);
  return tx.commit();
}

int bsm_set_next(bsid bs, bsid next) {
  if (!id_ok(next, "binding site")) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  cvid owner = owner_for_change(bs, "bsite_modify", true);
  if (owner <= 0) return 0;
  // Naming the site as its own next moves nothing, but still updates the owner, writes the audit
  // entry and sends the event.
  if (next != bs) {
    if (next != 0) {
      // The other site's owner must be readable before it is compared, so a caller without that
      // right gets no 7802 telling that the owners differ.
      cvid other = dbbs_owner(next);
      if (other <= 0 || !access(other, 0x1)) return 0;
      if (other != owner) {
        EMI_PUSH(2, 7802);
        return 0;
      }
    }
    if (!dbbs_move(bs, next)) return 0;
  }
  if (!touch(owner) || !audit("bsite_modify", owner)) return 0;
  bs_event(MGRS_EV_NEXT_SET, bs);
  return tx.commit();
}

int bsm_set_ui_info(bsid bs, const dval* value) {
  if (!id_ok(bs, "binding site") || bs == 0 || !value) return 0;
  cvid owner = dbbs_owner(bs);
  if (owner <= 0 || !secur("bsite_modify", owner)) return 0;
  int bt = dval_get_gnrcbt(value);
  // These values are refused before any conversion: bad and pointer types, and a BT_COMP value
  // that is not set.
  if (bt == BT_BAD || bt == BT_POINTER || (bt == BT_COMP && !dval_is_set(value))) {
    EMI_PUSH(2, 4301, "a ui_info value of base type " + std::to_string(bt) + " cannot be stored");
    return 0;
  }
  WorkPool work;
  // The text is made before the transaction opens, so a value that cannot be converted writes
  // nothing. It is copied out of the work pool into the reused buffer.
  dstr* text = dutl_dval2asc(work.id, nullptr, value);
  if (!text) return 0;
  g_ui_text = dstr_text(text);
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (!dbbs_set_ui_info(bs, g_ui_text.c_str()) || !audit("bsite_modify", owner)) return 0;
  bs_event(MGRS_EV_BS_UI_INFO_SET, bs);
  return tx.commit();
}

int bsm_delete(bsid bs) {
  if (!id_ok(bs, "binding site") || bs == 0) return 0;
  cvid owner = dbbs_owner(bs);
  if (owner <= 0 || !access(owner, 0x1)) return 0;
  // This stands between the read and write checks: whoever may read a built-in owner is told 7807,
  // whatever the write rights are.
  if (in_builtin_model(owner)) {
    EMI_PUSH(2, 7807);
    return 0;
  }
  if (!access(owner, 0x2) || !secur("bsite_delete", owner)) return 0;
  // The unbinds and the delete share one level: a late failure keeps every
  // binding.
  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  // The list ends with 0, so an unbound site gives a list that starts with 0; null means that the
  // query failed.
  int32_t* projects = dbbs_bound_asms(bs, work.id);
  if (!projects) return 0;
  // Binding to 0 removes the binding in that project. This goes through bsm_bind for each project
  // and must come before the delete, while the site still exists.
  for (int32_t* p = projects; *p; p++)
    if (!bsm_bind(bs, *p, 0)) return 0;
  if (!dbbs_delete(bs) || !touch(owner) || !audit("bsite_delete", owner)) return 0;
  // The site is already deleted when this is sent, so its id serves only as a name; receivers
  // should rely on the owner.
  owner_event(MGRS_EV_BS_DELETED, owner, bs);
  return tx.commit();
}

// --- Queries ---------------------------------------------------------------------------

int bsm_dflt_candidates(mtxid pool, bsid bs, dval* result) {
  if (!id_ok(bs, "binding site")) return 0;
  // A list holding just the closing 0 becomes an empty array of the right element type.
  int32_t none[] = {0};
  if (bs == 0) return dutl_ary2dval(pool, reinterpret_cast<const uint32_t*>(none), BT_CV, result);
  const char* d = dbbs_descriptor(bs);
  std::string parts[4];
  split_descriptor(d, parts);
  // An empty part becomes "*" for the query: "a//c" asks for "a", "*", "c" and "*". A missing
  // descriptor has four empty parts and therefore asks with "*" throughout.
  for (auto& p : parts)
    if (p.empty()) p = "*";
  WorkPool work;
  int32_t* ids = dbcv_query_parts(parts[0].c_str(), parts[1].c_str(), parts[2].data(), parts[3].data(), work.id);
  if (!ids) return 0;
  // The ids live in the work pool, so the result is built in the caller's pool before that one
  // closes.
  return dutl_ary2dval(pool, reinterpret_cast<const uint32_t*>(ids), BT_CV, result);
}

int bsm_candidates(mtxid pool, bsid bs, dval* result) {
  return list_method(pool, bs, "candidates", BT_CV, result, [&] { return bsm_dflt_candidates(pool, bs, result); });
}

int bsm_labels(mtxid pool, bsid bs, dval* result) {
  return list_method(pool, bs, "labels", BT_STRING, result, [&] { return dflt_labels(pool, bs, result); });
}

int bsm_ui_info(mtxid pool, bsid bs, dval* result) {
  if (!id_ok(bs, "binding site")) return 0;
  const char* text = bs ? dbbs_ui_info(bs) : "";
  if (!text) return 0;
  // Bind site 0 and a site with nothing stored both read as a generic void value, which counts as
  // success.
  if (!*text) {
    dval_set(result, BT_VOID, INIT, MTXID_BAD, 0);
    dval_set_generic(result, 1);
    return 1;
  }
  // A stored text that does not parse reads as void.
  std::string copy = text;
  // The tag marks where the parse starts adding messages. When the parse fails they are cleared
  // back to it, because the call still succeeds and must not leave errors behind.
  int tag = emi_tag_new();
  if (!dutl_asc2dval(pool, copy.c_str(), result)) {
    emi_clear(tag);
    dval_set(result, BT_VOID, INIT, MTXID_BAD, 0);
  }
  emi_tag_free(tag);
  dval_set_generic(result, 1);
  return 1;
}

// --- Reads and times -----------------------------------------------------------------------

cvid bsm_type_cv(bsid bs) { return id_ok(bs, "binding site") ? dbbs_cached_bstype(bs) : -1; }
// The plain reads answer a negative id with -1, or null for texts, and otherwise pass on what the
// database call returns, failures included.
cvid bsm_owner(bsid bs) { return id_ok(bs, "binding site") ? dbbs_owner(bs) : -1; }
const char* bsm_tag(bsid bs) { return id_ok(bs, "binding site") ? dbbs_tag(bs) : nullptr; }
const char* bsm_descriptor(bsid bs) { return id_ok(bs, "binding site") ? dbbs_descriptor(bs) : nullptr; }
bsid bsm_next(bsid bs) {
  if (!id_ok(bs, "binding site") || bs == 0) return 0;
  bsid n = dbbs_next(bs);
  // Failure, a bad id and "no next site" all give 0, so a loop over the sites simply ends;
  // bsm_previous and bsm_last keep negative results apart.
  return n > 0 ? n : 0;
}
bsid bsm_previous(bsid bs) { return id_ok(bs, "binding site") ? dbbs_prev(bs) : -1; }
bsid bsm_last(cvid owner) { return id_ok(owner, "owner") ? dbbs_last(owner) : -1; }
int bsm_is_bound(bsid bs, cvid project) {
  // A failed lookup reads as not bound; bsm_binding is the call that can report -1.
  return id_ok(bs, "binding site") && project_arg(project) && dbbs_is_bound(bs, project) > 0;
}
cvid bsm_binding(bsid bs, cvid project) {
  return id_ok(bs, "binding site") && project_arg(project) ? dbbs_bound_cv(bs, project) : -1;
}

int bsm_get_bind_time(bsid bs, cvid project, dval* result) {
  if (!id_ok(bs, "binding site") || !project_arg(project)) return 0;
  return time_result(dbbs_get_bind_time(bs, project), result);
}
int bsm_get_sync_time(bsid bs, cvid project, dval* result) {
  if (!id_ok(bs, "binding site") || !project_arg(project)) return 0;
  return time_result(dbbs_get_sync_time(bs, project), result);
}
int bsm_get_wa_time(bsid bs, cvid project, dval* result) {
  if (!id_ok(bs, "binding site") || !project_arg(project)) return 0;
  return time_result(dbbs_get_wa_time(bs, project), result);
}
int bsm_set_bind_time(bsid bs, cvid project, int32_t time) {
  return id_ok(bs, "binding site") && project_arg(project) && dbbs_set_bind_time(bs, project, time);
}
int bsm_set_sync_time(bsid bs, cvid project, int32_t time) {
  return id_ok(bs, "binding site") && project_arg(project) && dbbs_set_sync_time(bs, project, time);
}
int bsm_set_wa_time(bsid bs, cvid project, int32_t time) {
  if (!id_ok(bs, "binding site") || !project_arg(project)) return 0;
  // This setter opens its own transaction level, while the bind and sync time setters write
  // directly in whatever level the caller has open.
  MgrTx tx;
  if (!tx.ok() || !dbbs_set_wa_time(bs, project, time)) return 0;
  return tx.commit();
}

// --- The service table -------------------------------------------------------------------

void bsm_fill_engsvc(engsvc* t) {
  // The method cache is emptied by the managers only once it is registered here, so filling the
  // table is also the set-up step for method_of.
  mgrs_register_cache(bsm_reset_cache);
  t->bsm_create = bsm_create;
  t->bsm_last = bsm_last;
  t->bsm_previous = bsm_previous;
  t->bsm_next = bsm_next;
  t->bsm_type_cv = bsm_type_cv;
  t->bsm_owner = bsm_owner;
  t->bsm_binding = bsm_binding;
  t->bsm_tag = bsm_tag;
  t->bsm_descriptor = bsm_descriptor;
  t->bsm_is_bound = bsm_is_bound;
  t->bsm_delete = bsm_delete;
  t->bsm_set_tag = bsm_set_tag;
  t->bsm_set_descriptor = bsm_set_descriptor;
  t->bsm_set_next = bsm_set_next;
  t->bsm_bind = bsm_bind;
  t->bsm_dflt_bind = bsm_dflt_bind;
  t->bsm_rebind = bsm_rebind;
  t->bsm_dflt_rebind = bsm_dflt_rebind;
  t->bsm_rebind_async = bsm_rebind_async;
  t->bsm_candidates = bsm_candidates;
  t->bsm_dflt_candidates = bsm_dflt_candidates;
  t->bsm_labels = bsm_labels;
  t->bsm_ui_info = bsm_ui_info;
  t->bsm_set_ui_info = bsm_set_ui_info;
  t->bsm_get_bind_time = bsm_get_bind_time;
  t->bsm_get_sync_time = bsm_get_sync_time;
  t->bsm_get_wa_time = bsm_get_wa_time;
  t->bsm_set_bind_time = bsm_set_bind_time;
  t->bsm_set_sync_time = bsm_set_sync_time;
  t->bsm_set_wa_time = bsm_set_wa_time;
}
