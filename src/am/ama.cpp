// The attribute manager: lookup and its cache, methods, access, the
// owner's modify time, and the attribute operations.
#include "am/ama.h"

#include <cstring>
#include <string>
#include <vector>

#include "am/ama_bltin.h"
#include "am/ama_disp.h"
#include "am/ama_seams.h"
#include "am/amac.h"
#include "am/amd.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/interp.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_words.h"
#include "mgrs/mgrtx.h"

namespace {

// --- Lookup cache ------------------------------------------------------------
struct cache_entry {
  // An id of 0 records a known absence, so repeated lookups of a missing attribute stay out of the
  // database.
  atid at;
  cvid object;
  // Part of the key: 0 for the object's own attributes, 1 for a lookup along its chain. The same
  // object and name can have a different answer for each.
  int inherited;
  char name[DBAT_NAME_MAX + 1];
};
cache_entry g_cache[AMA_CACHE_SIZE];
int g_used = 0;  // entries filled
int g_next = 0;  // the entry overwritten next once full

int g_copying = 0;  // nested attribute copies in progress

const atid kFailed{-1, -1};
const atid kNone{0, 0};

// Scans linearly and compares inherited exactly, so callers must pass 0 or 1. The pointer leads
// into g_cache and holds only until the next cache_put or ama_uncache; copy the atid at once.
const atid* cache_find(cvid object, int inherited, const char* name) {
  for (int i = 0; i < g_used; i++) {
    const cache_entry& e = g_cache[i];
    if (e.object == object && e.inherited == inherited && strcmp(e.name, name) == 0) return &e.at;
  }
  return nullptr;
}

void cache_put(cvid object, int inherited, const char* name, atid at) {
  // Failures must not be remembered, and a name too long for the entry would be stored truncated
  // and could then match another name.
  if (at.id < 0 || strlen(name) > DBAT_NAME_MAX) return;
  int slot;
  if (g_used < AMA_CACHE_SIZE) {
    slot = g_used++;
  } else {
    // Once full, entries are replaced in turn whatever their use: slot 0 first, then 1, up to 511,
    // then 0 again.
    slot = g_next;
    g_next = (g_next + 1) % AMA_CACHE_SIZE;
  }
  cache_entry& e = g_cache[slot];
  e.at = at;
  e.object = object;
  e.inherited = inherited;
  snprintf(e.name, sizeof e.name, "%s", name);
}

using WorkPool = MtxScope;

// Removes exactly what was pushed since it was made, when asked.
class MsgMark {
 public:
  MsgMark() : tag_(emi_tag_new()) {}
  // Frees the tag only. Messages pushed since then stay unless drop() was called, so leaving a
  // scope early keeps them.
  ~MsgMark() { emi_tag_free(tag_); }
  void drop() { emi_clear(tag_); }

 private:
  int tag_;
};

const char* fullname(cvid cv) {
  // Message arguments get an empty text in place of a null name.
  const char* n = ama_cvm().fullname(cv);
  return n ? n : "";
}

// The attribute found for an operation; 13506 when absent.  {-1,-1} for
// failure and absence alike.
atid found_attr(cvid cv, const char* name, int inherited) {
  atid at = ama_find_attr(cv, name, inherited);
  // Only absence gets the message here; a failed lookup passes through with its negative id.
  // Callers therefore need to test only for id <= 0.
  if (at.id == 0) {
    EMI_PUSH(2, 13506, name, fullname(cv));
    return kFailed;
  }
  return at;
}

// The found attribute must be owned by cv itself (13502 otherwise).
atid own_for_change(cvid cv, const char* name) {
  // Looks along the chain on purpose: an inherited attribute then gets 13502 for its foreign
  // owner, and only one found nowhere gets 13506.
  atid at = found_attr(cv, name, 1);
  if (at.id <= 0) return kFailed;
  int32_t owner = dbat_owner(at);
  if (owner <= 0) return kFailed;
  if (owner != cv) {
    EMI_PUSH(2, 13502, name);
    return kFailed;
  }
  return at;
}

// The access rule comes first, and the security check runs only if it passes. Auditing is left to
// the caller, once the operation has succeeded.
int checks(cvid cv, const char* name, int bits, const char* op) {
  return ama_chk_attr_access(cv, name, bits) && ama_acs().chk_secur(op, cv, name);
}

// Touches the owner unless told not to, audits, and commits.
int finish_change(MgrTx& tx, cvid cv, const char* name, bool touch, const char* op, const char* op2 = nullptr) {
  // Each step that fails returns before the commit, so the caller's change is never committed
  // without its touch and audit entries.
  if (touch && !ama_touch_owner(cv, name)) return 0;
  if (!ama_acs().audit(op, cv, name, 1)) return 0;
  if (op2 && !ama_acs().audit(op2, cv, name, 1)) return 0;
  return tx.commit();
}

// A flag of an attribute type: the built-in type's, else the type's
// attribute of that name (void or a non-boolean counts as true).
int type_flag(cvid attype, const char* flag, int32_t bad_msg) {
  // An absent attribute (type 0) or a failed type lookup (-1) counts as flagged, so for
  // is_protected the object's access bits stay decisive.
  if (attype <= 0) return 1;
  if (const ama_bltin_type* t = ama_builtin_type(attype))
    return strcmp(flag, "is_protected") == 0 ? t->is_protected : t->is_dependency;
  WorkPool work;
  dval v{};
  // This is an ordinary checked read on the type's own object, so it can come back through
  // ama_chk_attr_access for the flag attribute. If it fails, the flag counts as true.
  if (!ama_attr_value(attype, flag, work.id, 1, 0, &v)) return 1;
  int bt = dval_get_gnrcbt(&v);
  // Tested before the boolean check so that a type without the flag gives true silently, while a
  // value of a wrong type gives true and also leaves bad_msg.
  if (bt == BT_VOID || !dval_is_set(&v)) return 1;
  if (bt != BT_BOOLEAN) {
    EMI_PUSH(2, bad_msg);
    return 1;
  }
  return dval_get_ival(&v) != 0;
}

// Having no value is a successful read: the result is typed void, marked generic, and 1 is
// returned.
int set_void(dval* result) {
  dval_set(result, BT_VOID, INIT, MTXID_BAD, 0);
  dval_set_generic(result, 1);
  return 1;
}

// Counts rather than sets a flag, so that the end of an inner copy does not end the outer one. The
// destructor also covers the early returns of the copy loop.
struct CopyScope {
  CopyScope() { g_copying++; }
  ~CopyScope() { g_copying--; }
};

// The read handed to the managers' filter in ama_init: with inheritance, without running code.
int filter_read(int32_t cv, const char* name, mtxid pool, dval* value) {
  return ama_attr_value(cv, name, pool, 1, 0, value);
}

}  // namespace

// --- Lookup and methods ---------------------------------------------------------

atid ama_find_attr(cvid object, const char* name, int inherited) {
  if (object <= 0 || !name) return kFailed;
  // Cache keys compare this value exactly, so any nonzero argument must become 1.
  inherited = inherited ? 1 : 0;
  if (const atid* hit = cache_find(object, inherited, name)) return *hit;
  atid found = kNone;
  // The callback returns 0 to go on to the next super type and 1 to stop. Example: the name is
  // missing on 700 and found on its super type 600. An inherited lookup stores (700, own) as
  // absent, (600, own) as found and (700, inherited) as found.
  int walked = ama_walk_supers(object, [&](cvid cv) {
    // A super type's inherited answer covers the rest of the chain, so even a cached absence ends
    // the walk. The object itself is left out: its entry for this lookup was just missed, and in
    // an own lookup its inherited entry would be the wrong answer.
    if (cv != object) {
      if (const atid* hit = cache_find(cv, 1, name)) {
        found = *hit;
        return 1;
      }
    }
    atid at = dbat_get_atid(cv, name);
    // Also true for a failure (-1), which stops the walk uncached and is returned as kFailed
    // below.
    if (at.id != 0) {
      found = at;
      if (at.id > 0) cache_put(cv, 0, name, at);
      return 1;
    }
    // Absence at this level says nothing about the levels above, so it is stored for own lookups
    // only.
    cache_put(cv, 0, name, kNone);
    return inherited ? 0 : 1;
  });
  if (walked < 0 || found.id < 0) return kFailed;
  cache_put(object, inherited, name, found);
  return found;
}

cvid ama_attr_attype(atid at) {
  if (at.id <= 0) return -1;
  // The attribute record keeps the id of its type in this column; zero or less is turned into -1.
  int32_t t = dbat_cached_textval(at);
  return t > 0 ? t : -1;
}

atid ama_get_method(cvid object, const char* method) {
  atid at = ama_find_attr(object, method, 1);
  if (at.id <= 0) return at;
  cvid type = ama_attr_attype(at);
  const ama_bltin_type* base = type > 0 ? ama_base_type(type) : nullptr;
  if (!base) return kFailed;
  // An attribute that merely bears the method's name but has no method type counts as no method. A
  // type without a built-in base is a failure instead.
  return base->method_code ? at : kNone;
}

// Hands back a result of whatever type the code gave; the boolean rule applies only in
// ama_call_method.
int ama_call_method_value(atid at, const char* method, kivargs* args, mtxid pool, dval* result) {
  return ama_run_guarded(at, method, args, pool, result);
}

// Returns 0 both when the run fails and when the code answers false, so callers that must tell
// them apart have to use ama_call_method_value.
int ama_call_method(atid at, const char* method, kivargs* args, mtxid pool) {
  dval result{};
  if (!ama_run_guarded(at, method, args, pool, &result)) return 0;
  if (!dval_is_set(&result) || dval_get_gnrcbt(&result) != BT_BOOLEAN) {
    EMI_PUSH(2, 13505, method);
    return 0;
  }
  return dval_get_ival(&result) != 0;
}

// --- Access and the owner's modify time ------------------------------------------

int ama_chk_attr_access(cvid cv, const char* name, int bits) {
  const ama_acs_ops& acs = ama_acs();
  {
    MsgMark mark;
    if (acs.chk_access(cv, bits)) return 1;
    // The protection read comes after the refusal is dropped, so that its
    // own messages stay whatever the outcome.
    mark.drop();
  }
  if (!ama_attr_is_protected(cv, name)) return 1;
  if (strcmp(name, "status") == 0) {
    MsgMark mark;
    // The owner is compared only when 0x10 is refused and 0x20 is granted. A null owner or session
    // user then counts as no match.
    bool allowed = acs.chk_access(cv, 0x10) || !acs.chk_access(cv, 0x20);
    if (!allowed) {
      const char* owner = dbcv_owner(cv);
      const char* user = acs.session_user();
      allowed = owner && user && strcmp(owner, user) == 0;
    }
    // Clears what the probes with 0x10 and 0x20 pushed; the caller asked about other bits and
    // should see a refusal for those only.
    mark.drop();
    if (allowed) return 1;
  }
  // Refused: the check's own refusal is what the caller sees.
  acs.chk_access(cv, bits);
  return 0;
}

int ama_touch_owner(cvid cv, const char* name) {
  // With an empty cache the lists are not read at all and the object is simply touched.
  if (dbcv_cache_nonempty()) {
    const ama_cvm_ops& cvm = ama_cvm();
    cvid holders[] = {cvm.model(cv), cvm.type_cv(cv)};
    for (cvid h : holders) {
      if (h <= 0) continue;
      WorkPool work;
      dval v{};
      // A failed read returns 0, which makes finish_change give up before its commit. A list that
      // is void is skipped, but one that is not a string is a failure as well.
      if (!ama_attr_value(h, "noupdate_attrs", work.id, 1, 0, &v)) return 0;
      int bt = dval_get_gnrcbt(&v);
      if (bt == BT_VOID) continue;
      if (bt != BT_STRING) return 0;
      // A name in either list is enough. The result is 1 because leaving the time alone is the
      // intended outcome, not an error.
      if (mgrs_has_word(dstr_getstr(&v), name)) return 1;
    }
  }
  return ama_cvm().update_modify_time(cv);
}

// Asks the method of each own attribute's type. Refusals are collected, so that each refusing
// attribute gets its 13509, whereas a failed lookup returns at once.
int ama_attr_change_status(cvid cv, mtxid pool, const char* old_status, const char* new_status) {
  char** names = ama_attributes(cv, pool, 0, 0);
  if (!names) return 0;
  int ok = 1;
  for (char** n = names; *n; n++) {
    // ama_attributes lists built-ins too, but they have no attribute record for found_attr to
    // find.
    if (ama_builtin(cv, *n)) continue;
    atid at = found_attr(cv, *n, 1);
    if (at.id <= 0) return 0;
    cvid type = ama_attr_attype(at);
    if (type <= 0) return 0;
    atid m = ama_get_method(type, "attr_change_status");
    // Negative is a failure; zero means the type has no such method and therefore no objection.
    if (m.id < 0) return 0;
    if (m.id == 0) continue;
    ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(*n), ama_arg_str(old_status), ama_arg_str(new_status)};
    kivargs* a = ama_make_args(pool, args, 4);
    int passed = a && ama_call_method(m, "attr_change_status", a, pool);
    if (a) interp_freeargs(a);
    if (!passed) {
      EMI_PUSH(2, 13509, *n);
      ok = 0;
    }
  }
  return ok;
}

// Resetting the counters is enough, as cache_find looks only below g_used. Absences are cached
// too, so after an attribute is created the old answers must be gone before the next lookup.
void ama_uncache() {
  g_used = 0;
  g_next = 0;
}

int ama_copying() { return g_copying > 0; }

// --- Reads -------------------------------------------------------------------------

int ama_attr_value(cvid cv, const char* name, mtxid pool, int inherited, int run_code, dval* result) {
  // No object reads as void with success. Built-ins are answered next from the object's record,
  // before the attribute lookup and the checks below.
  if (cv <= 0) return set_void(result);
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) return ama_builtin_value(cv, *row, pool, result);
  atid at = ama_find_attr(cv, name, inherited);
  if (at.id < 0) return 0;
  if (at.id == 0) return set_void(result);
  // A read that may run code asks for 0x40, the bit ama_attr_eval needs, on top of the read bit
  // 0x1.
  if (!checks(cv, name, run_code ? 0x41 : 0x1, "attr_value")) return 0;
  cvid type = ama_attr_attype(at);
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name)};
  // Three outcomes: the type's method filled the result, the type has none and the default reads
  // the attribute, or the method failed. A failure never falls back to the default.
  switch (ama_dispatch(type, "attr_value", args, 2, pool, BT_GENERIC, result)) {
    case ama_ran::failed: return 0;
    case ama_ran::none:
      // The default with the attribute already found.
      if (!amd_read_attr(cv, name, at, pool, run_code, result)) return 0;
      break;
    case ama_ran::code: break;
  }
  // A failed audit fails the read although the result is already filled, so callers must go by the
  // return value.
  return ama_acs().audit("attr_value", cv, name, 1);
}

int ama_attr_string(cvid cv, const char* name, mtxid pool, const void* given, dval* result) {
  if (cv <= 0) return amd_empty_text(pool, result);
  if (ama_builtin(cv, name)) return amd_dflt_attr_string(cv, name, pool, given, result);
  // Holds only the value read here; the text returned is made in the caller's pool and outlives
  // this scope.
  WorkPool work;
  dval read{};
  const dval* value = static_cast<const dval*>(given);
  // A null given means the current value, which is read with its own checks and audit. A given
  // value is formatted as it is, without being compared with the stored one.
  if (!value) {
    if (!ama_attr_value(cv, name, work.id, 1, 0, &read)) return 0;
    value = &read;
  }
  if (!checks(cv, name, 0x1, "attr_value")) return 0;
  atid at = found_attr(cv, name, 1);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_value(value)};
  switch (ama_dispatch(type, "attr_string", args, 3, pool, BT_STRING, result)) {
    case ama_ran::failed: return 0;
    case ama_ran::none:
      if (!amd_dflt_attr_string(cv, name, pool, value, result)) return 0;
      break;
    case ama_ran::code: break;
  }
  return ama_acs().audit("attr_value", cv, name, 1);
}

cvid ama_attr_owner(cvid cv, const char* name) {
  if (ama_builtin(cv, name)) return cv;
  atid at = ama_find_attr(cv, name, 1);
  if (at.id < 0) return -1;
  // Unlike found_attr, this keeps absence (0, with 13506) apart from failure (-1).
  if (at.id == 0) {
    EMI_PUSH(2, 13506, name, fullname(cv));
    return 0;
  }
  int32_t owner = dbat_owner(at);
  return owner > 0 ? owner : -1;
}

cvid ama_attr_type_cv(cvid cv, const char* name, int inherited) {
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) return row->attype;
  atid at = ama_find_attr(cv, name, inherited);
  // Passes both special ids on: 0 for an absent attribute, -1 for a failure.
  if (at.id <= 0) return at.id;
  return ama_attr_attype(at);
}

int ama_attr_exists(cvid cv, const char* name, int inherited) {
  if (cv <= 0 || !name) return 0;
  if (!dbat_valid_name(name)) {
    EMI_PUSH(2, 13510, name);
    return 0;
  }
  // A built-in exists only while it has a value: an object with an empty release has no "release"
  // attribute.
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) return ama_builtin_has_value(cv, *row);
  // Absence and a failed lookup both answer 0.
  return ama_find_attr(cv, name, inherited).id > 0;
}

int ama_attr_is_dependency(cvid cv, const char* name) {
  return type_flag(ama_attr_type_cv(cv, name, 1), "is_dependency", 13504);
}

// An attribute that is not there counts as protected, because its type comes back as 0.
int ama_attr_is_protected(cvid cv, const char* name) {
  return type_flag(ama_attr_type_cv(cv, name, 1), "is_protected", 13503);
}

int ama_attr_edit_type(cvid cv, const char* name) {
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) {
    const ama_bltin_type* t = ama_builtin_type(row->attype);
    return t ? t->edit_type : 0;
  }
  atid at = ama_find_attr(cv, name, 1);
  if (at.id < 0) return 0;
  if (at.id == 0) {
    EMI_PUSH(2, 13705, name, fullname(cv));
    return 0;
  }
  cvid type = ama_attr_attype(at);
  if (type <= 0) return 0;
  // Looks on the type itself, without inheritance. A type with its own edit method gets 0, as the
  // built-in base's edit type would not describe it.
  atid own = ama_find_attr(type, "attr_edit", 0);
  if (own.id < 0) return 0;
  if (own.id > 0 && ama_is_method_type(ama_attr_attype(own))) return 0;
  const ama_bltin_type* base = ama_base_type(type);
  return base ? base->edit_type : 0;
}

int ama_attr_mod_time(cvid cv, const char* name, mtxid pool, dval* result) {
  // Built-in attributes have no time of their own and report the object's. Without an object the
  // time is 0, with success.
  if (cv <= 0 || ama_builtin(cv, name)) {
    int t = cv > 0 ? dbcv_modify_time(cv) : 0;
    if (t < 0) return 0;
    dval_set(result, BT_TIME, INIT, MTXID_BAD, t);
    return 1;
  }
  atid at = found_attr(cv, name, 1);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name)};
  switch (ama_dispatch(type, "attr_modify_time", args, 2, pool, BT_TIME, result)) {
    case ama_ran::failed: return 0;
    case ama_ran::none: return amd_dflt_attr_mod_time(cv, name, pool, result);
    case ama_ran::code: break;
  }
  return 1;
}

// The file operations share their shape: "" first, a string result.
static int file_op(cvid cv, const char* name, mtxid pool, dval* result, const char* method, bool builtin_ok) {
  // Set before anything else, so that a type without the method yields an empty text and success.
  if (!amd_empty_text(pool, result)) return 0;
  // Without builtin_ok a built-in name goes on to the checks and the ordinary lookup.
  if (builtin_ok && ama_builtin(cv, name)) return 1;
  if (!checks(cv, name, 0x1, "attr_value")) return 0;
  atid at = found_attr(cv, name, 1);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name)};
  // Only failure matters here: when no method ran, the empty text from above is the answer.
  if (ama_dispatch(type, method, args, 2, pool, BT_STRING, result) == ama_ran::failed) return 0;
  return ama_acs().audit("attr_value", cv, name, 1);
}

int ama_attr_file(cvid cv, const char* name, mtxid pool, dval* result) {
  return file_op(cv, name, pool, result, "attr_file", true);
}

int ama_attr_file_name(cvid cv, const char* name, mtxid pool, dval* result) {
  return file_op(cv, name, pool, result, "attr_file_name", false);
}

int ama_attr_delete_file(cvid cv, const char* name, const char* file) {
  // Built-ins have no file to delete, so there is nothing to do and that is success.
  if (ama_builtin(cv, name)) return 1;
  if (!ama_chk_attr_access(cv, name, 0x1)) return 0;
  atid at = found_attr(cv, name, 1);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  WorkPool work;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_str(file)};
  return ama_dispatch_bool(type, "attr_delete_file", args, 3, work.id, [] { return amd_dflt_attr_delete_file(); });
}

int ama_attr_eval(cvid cv, const char* name, mtxid pool, const dval* args, dval* result) {
  if (cv <= 0) return set_void(result);
  if (ama_builtin(cv, name)) {
    EMI_PUSH(2, 13500);
    return 0;
  }
  if (!ama_chk_attr_access(cv, name, 0x40)) return 0;
  atid at = found_attr(cv, name, 1);
  if (at.id <= 0) return 0;
  // Only an attribute whose type derives from the built-in method type holds code to run; others
  // get 13508.
  if (!ama_is_method_type(ama_attr_attype(at))) {
    EMI_PUSH(2, 13508);
    return 0;
  }
  kivargs* a = interp_newargs(pool);
  if (!a) return 0;
  // A null or unset args calls the code without arguments. From here on each way out must free a.
  if (args && dval_is_set(args) && !interp_aryelemargs(a, args)) {
    interp_freeargs(a);
    return 0;
  }
  int ok = ama_run_guarded(at, name, a, pool, result);
  interp_freeargs(a);
  return ok;
}

int ama_attr_compile(cvid cv, const char* name, int force) {
  // Own attributes only: an inherited method has to be compiled on the object that owns it.
  atid at = found_attr(cv, name, 0);
  if (at.id <= 0) return 0;
  WorkPool work;
  return ama_compile_attr(at, work.id, force) > 0;
}

// Lists the built-ins that have a value, then the names found level by level, nearest first. A
// null return means failure; an object with no attributes gives an empty list.
char** ama_attributes(cvid cv, mtxid pool, int attype, int inherited) {
  if (cv <= 0) return dbad_empty_strarr(pool);
  std::vector<std::string> names;
  auto add = [&](const char* n) {
    // Drops repeats, so a name present on both the object and a super type appears once, at its
    // first place.
    for (const auto& have : names)
      if (have == n) return;
    names.emplace_back(n);
  };
  for (const char* const* b = ama_get_bltins(); *b; b++) {
    const ama_bltin_attr* row = ama_builtin(cv, *b);
    if (row && (attype == 0 || row->attype == attype) && ama_builtin_has_value(cv, *row)) add(*b);
  }
  // Needed because the callback can only stop the walk; stopping after an error looks the same as
  // stopping after the first level.
  bool failed = false;
  int walked = ama_walk_supers(cv, [&](cvid c) {
    // One pool for each level: add() copies the names into strings before it closes.
    WorkPool work;
    char** own = dbat_get_attrs(c, attype, work.id);
    if (!own) {
      failed = true;
      return 1;
    }
    for (char** n = own; *n; n++) add(*n);
    return inherited ? 0 : 1;
  });
  if (walked < 0 || failed) return nullptr;
  // One pointer more than there are names, for the closing null: three names take four.
  auto** list = static_cast<char**>(mtx_alloc(pool, (names.size() + 1) * sizeof(char*)));
  if (!list) return nullptr;
  for (size_t i = 0; i < names.size(); i++)
    list[i] = static_cast<char*>(mtx_copy(pool, names[i].c_str(), names[i].size() + 1));
  list[names.size()] = nullptr;
  return list;
}

// --- Changes -------------------------------------------------------------------------

int ama_attr_set_value(cvid cv, const char* name, mtxid pool, const dval* value, const void*) {
  const ama_bltin_attr* row = ama_builtin(cv, name);
  // Built-in attributes of objects with ids below 500 cannot be set: 499 is refused, 500 goes on
  // to the checks.
  if (row && cv < 500) {
    EMI_PUSH(2, 13511);
    return 0;
  }
  if (!checks(cv, name, 0x2, "attr_set_value")) return 0;
  cvid type;
  if (row) {
    type = row->attype;
  } else {
    // Own attributes only. Setting an inherited one answers 13507 instead of changing the super
    // type's value; it must first be created on this object.
    atid at = ama_find_attr(cv, name, 0);
    if (at.id < 0) return 0;
    if (at.id == 0) {
      EMI_PUSH(2, 13507);
      return 0;
    }
    type = ama_attr_attype(at);
    if (type <= 0) return 0;
  }
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_value(value)};
  // The type may refuse the value here, before the transaction is opened and anything is written.
  if (!ama_dispatch_bool(type, "attr_pre_set_value", args, 3, pool, [] { return 1; })) return 0;
  {
    // The block ends the transaction before the post-set step, which thus runs after the commit.
    MgrTx tx;
    if (!tx.ok()) return 0;
    int ok = ama_dispatch_bool(type, "attr_set_value", args, 3, pool,
                               [&] { return amd_dflt_attr_set_value(cv, name, pool, value, nullptr); });
    // The touch is left out for built-ins, whose setter updates the object's time itself, and
    // during a copy, which touches the target once at its end.
    if (!ok || !finish_change(tx, cv, name, !row && !ama_copying(), "attr_set_value")) return 0;
  }
  // The result is ignored: the value is already committed, so a failure here can no longer undo
  // the set.
  ama_dispatch_bool(type, "attr_post_set_value", args, 3, pool, [] { return 1; });
  return 1;
}

int ama_attr_create_setval(cvid cv, const char* name, mtxid pool, cvid attype, const dval* value) {
  if (cv <= 0 || attype <= 0 || !name) {
    EMI_PUSH(2, 4301, "an attribute is created on an object with an attribute type");
    return 0;
  }
  if (!dbat_valid_name(name)) {
    EMI_PUSH(2, 13510, name);
    return 0;
  }
  MgrTx tx;
  if (!tx.ok()) return 0;
  // An own attribute blocks the creation (13501); an inherited one does not and is overridden by
  // the new one.
  atid own = ama_find_attr(cv, name, 0);
  if (own.id < 0) return 0;
  if (own.id > 0) {
    EMI_PUSH(2, 13501);
    return 0;
  }
  const ama_acs_ops& acs = ama_acs();
  {
    MsgMark mark;
    // The attribute does not exist yet, so ama_chk_attr_access could not find its type. The same
    // rule is applied with the given type: a refusal counts only if that type is protected.
    bool refused = !acs.chk_access(cv, 0x2);
    mark.drop();
    if (refused && type_flag(attype, "is_protected", 13503)) {
      acs.chk_access(cv, 0x2);  // its refusal is the answer
      return 0;
    }
  }
  if (!acs.chk_secur("attr_create", cv, name)) return 0;
  if (value && !acs.chk_secur("attr_set_value", cv, name)) return 0;
  // The value comes last so that "attr_create" can use the same array with a count of 3.
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_cv(attype), ama_arg_value(value)};
  int ok = value ? ama_dispatch_bool(attype, "attr_create_setval", args, 4, pool,
                                     [&] { return amd_dflt_attr_create_setval(cv, name, pool, attype, value); })
                 : ama_dispatch_bool(attype, "attr_create", args, 3, pool,
                                     [&] { return amd_dflt_attr_create(cv, name, pool, attype); });
  if (!ok) return 0;
  return finish_change(tx, cv, name, !ama_copying(), "attr_create", value ? "attr_set_value" : nullptr);
}

int ama_attr_create(cvid cv, const char* name, mtxid pool, cvid attype) {
  return ama_attr_create_setval(cv, name, pool, attype, nullptr);
}

int ama_attr_delete(cvid cv, const char* name, mtxid pool) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  const ama_bltin_attr* row = ama_builtin(cv, name);
  // Built-ins have no attribute record, so the ownership test applies to the others only.
  atid at = row ? kNone : own_for_change(cv, name);
  if (!row && at.id <= 0) return 0;
  if (!checks(cv, name, 0x2, "attr_delete")) return 0;
  cvid type = row ? row->attype : ama_attr_attype(at);
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name)};
  if (!ama_dispatch_bool(type, "attr_delete", args, 2, pool, [&] { return amd_dflt_attr_delete(cv, name); }))
    return 0;
  return finish_change(tx, cv, name, true, "attr_delete");
}

int ama_attr_edit(cvid cv, const char* name, int flag, mtxid pool) {
  // Editing for change is checked before the built-in branch, so the check holds for built-ins as
  // well.
  if (flag && !checks(cv, name, 0x2, "attr_set_value")) return 0;
  if (ama_builtin(cv, name)) return amd_dflt_attr_edit(cv, name, flag, pool);
  if (!flag && !checks(cv, name, 0x1, "attr_value")) return 0;
  atid at = found_attr(cv, name, 1);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_bool(flag)};
  int ok = ama_dispatch_bool(type, "attr_edit", args, 3, pool, [&] { return amd_dflt_attr_edit(cv, name, flag, pool); });
  if (ok && !ama_acs().audit("attr_set_value", cv, name, 1)) return 0;
  return ok;
}

int ama_attr_set_mod_time(cvid cv, const char* name, int32_t time, mtxid pool) {
  // A built-in shares the object's time, so the object is touched and the given time is not used.
  if (ama_builtin(cv, name)) return ama_cvm().update_modify_time(cv);
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (!checks(cv, name, 0x2, "attr_modify")) return 0;
  atid at = own_for_change(cv, name);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_time(time)};
  if (!ama_dispatch_bool(type, "attr_set_modify_time", args, 3, pool,
                         [&] { return amd_dflt_attr_set_mod_time(cv, name, time); }))
    return 0;
  return finish_change(tx, cv, name, true, "attr_modify");
}

int ama_attr_set_name(cvid cv, const char* old_name, const char* new_name, mtxid pool) {
  if (!new_name || !dbat_valid_name(new_name)) {
    EMI_PUSH(2, 13510, new_name);
    return 0;
  }
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (ama_builtin(cv, old_name)) {
    EMI_PUSH(2, 13500);
    return 0;
  }
  if (!checks(cv, old_name, 0x2, "attr_modify")) return 0;
  atid at = own_for_change(cv, old_name);
  cvid type = at.id > 0 ? ama_attr_attype(at) : -1;
  if (type <= 0) return 0;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(old_name), ama_arg_str(new_name)};
  if (!ama_dispatch_bool(type, "attr_set_name", args, 3, pool,
                         [&] { return amd_dflt_attr_set_name(cv, old_name, new_name); }))
    return 0;
  // Touch and audit use the new name, the one the attribute now bears; "noupdate_attrs" is
  // therefore matched against it.
  return finish_change(tx, cv, new_name, true, "attr_modify");
}

int ama_copy_attrs(cvid from, char** names, cvid to, const ama_copy_ops& ops) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  {
    // While this lives, set and create skip their own touch. Each of them opens its own MgrTx
    // within the one above.
    CopyScope copying;
    for (char** n = names; n && *n; n++) {
      dval value{};
      if (!ops.read(from, *n, work.id, 1, 0, &value)) return 0;
      if (dval_get_gnrcbt(&value) == BT_VOID) continue;
      cvid attype = ama_attr_type_cv(from, *n, 1);
      if (attype <= 0) return 0;
      // Looks for an own attribute on the target: one it merely inherits is created there with the
      // source's type, so the super type stays unchanged.
      atid own = ama_find_attr(to, *n, 0);
      if (own.id < 0) return 0;
      int ok = own.id > 0 ? ops.set(to, *n, work.id, &value, nullptr) : ops.create(to, *n, work.id, attype, &value);
      if (!ok) return 0;
    }
  }
  // Touches the target directly, without consulting "noupdate_attrs", and does so even if no value
  // was copied.
  if (!ama_cvm().update_modify_time(to)) return 0;
  return tx.commit();
}

int ama_attr_copy(cvid from, char** names, mtxid, cvid to) {
  static const ama_copy_ops ops = {ama_attr_value, ama_attr_set_value, ama_attr_create_setval};
  return ama_copy_attrs(from, names, to, ops);
}

// --- Installation ------------------------------------------------------------------

void ama_init() {
  static bool done = false;
  static const mgrs_filter_reads reads = {nullptr, filter_read};
  mgrs_set_filter_reads(&reads);
  // The filter's read is installed on each call, but the cache must be registered just once.
  if (done) return;
  done = true;
  mgrs_register_cache(ama_uncache);
}

void ama_reset() {
  ama_uncache();
  ama_bltin_reset();
  g_copying = 0;
}

void ama_fill_engsvc(engsvc* t) {
  // Anyone using the table gets the cache registration and the filter read along with it. The
  // amd_dflt_ entries let code in a type's method call the default it replaces.
  ama_init();
  t->ama_attr_exists = ama_attr_exists;
  t->ama_attr_value = ama_attr_value;
  t->amd_dflt_attr_value = amd_dflt_attr_value;
  t->ama_attr_set_value = ama_attr_set_value;
  t->amd_dflt_attr_set_value = amd_dflt_attr_set_value;
  t->ama_attr_create = ama_attr_create;
  t->amd_dflt_attr_create = amd_dflt_attr_create;
  t->ama_attr_create_setval = ama_attr_create_setval;
  t->amd_dflt_attr_create_setval = amd_dflt_attr_create_setval;
  t->ama_attr_delete = ama_attr_delete;
  t->amd_dflt_attr_delete = amd_dflt_attr_delete;
  t->ama_attr_edit = ama_attr_edit;
  t->amd_dflt_attr_edit = amd_dflt_attr_edit;
  t->ama_attr_edit_type = ama_attr_edit_type;
  t->ama_attr_type_cv = ama_attr_type_cv;
  t->ama_attr_owner = ama_attr_owner;
  t->ama_attr_eval = ama_attr_eval;
  t->ama_attr_mod_time = ama_attr_mod_time;
  t->amd_dflt_attr_mod_time = amd_dflt_attr_mod_time;
  t->ama_attr_set_mod_time = ama_attr_set_mod_time;
  t->amd_dflt_attr_set_mod_time = amd_dflt_attr_set_mod_time;
  t->ama_attr_string = ama_attr_string;
  t->amd_dflt_attr_string = amd_dflt_attr_string;
  t->ama_attr_file = ama_attr_file;
  t->amd_dflt_attr_file = amd_dflt_attr_file;
  t->ama_attr_file_name = ama_attr_file_name;
  t->amd_dflt_attr_file_name = amd_dflt_attr_file_name;
  t->ama_attr_delete_file = ama_attr_delete_file;
  t->amd_dflt_attr_delete_file = amd_dflt_attr_delete_file;
  t->ama_attr_is_dependency = ama_attr_is_dependency;
  t->ama_attr_is_protected = ama_attr_is_protected;
  t->ama_attr_compile = ama_attr_compile;
  t->ama_attr_set_name = ama_attr_set_name;
  t->amd_dflt_attr_set_name = amd_dflt_attr_set_name;
  t->ama_attr_copy = ama_attr_copy;
  t->ama_attributes = ama_attributes;
}
