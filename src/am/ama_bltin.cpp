// Built-in attribute types and built-in attributes.
#include "am/ama_bltin.h"

#include <cstring>
#include <string>

#include "am/ama_disp.h"
#include "am/ama_seams.h"
#include "dbi/dbcv_cv.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/rfc/rfc.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

namespace {

// Must be among the active privilege bits to set a read-only built-in; is_asm and is_model stay
// refused even with it.
constexpr int32_t kReadOnlyPrivilege = 0x4000;

// The last column is the type's object id, 0 until resolve() fills it. "string" and "text" share a
// base type and are told apart by that id. "kiv_method" is the one row marked as a method type.
ama_bltin_type g_types[] = {
    {"boolean", BT_BOOLEAN, 1, 1, 0, 5, 0}, {"integer", BT_INTEGER, 1, 1, 0, 2, 0},
    {"float", BT_FLOAT, 1, 1, 0, 4, 0},     {"string", BT_STRING, 1, 1, 0, 1, 0},
    {"text", BT_STRING, 1, 1, 0, 3, 0},     {"time", BT_TIME, 1, 1, 0, 6, 0},
    {"kiv_method", BT_STRING, 1, 1, 1, 3, 0}, {"kiv_data", BT_GENERIC, 1, 1, 0, 0, 0},
};

using B = ama_bltin_id;
// Each type name must also be a row of g_types, or resolve() fails with 13702.
ama_bltin_attr g_attrs[] = {
    {"create_time", B::create_time, "time", 0, 0}, {"cvtype", B::cvtype, "string", 1, 0},
    {"is_asm", B::is_asm, "boolean", 1, 0},        {"is_model", B::is_model, "boolean", 1, 0},
    {"is_product", B::is_product, "boolean", 0, 0}, {"modify_time", B::modify_time, "time", 0, 0},
    {"name", B::name, "string", 0, 0},             {"owner", B::owner, "string", 0, 0},
    {"release", B::release, "string", 0, 0},       {"status", B::status, "string", 0, 0},
    {"subsystem", B::subsystem, "string", 0, 0},   {"version", B::version, "string", 0, 0},
};
// Keep this in step with g_attrs: ama_attributes walks it up to the null and looks each name up
// there.
const char* const g_names[] = {"create_time", "cvtype", "is_asm",  "is_model", "is_product", "modify_time", "name",
                               "owner",       "release", "status", "subsystem", "version",   nullptr};

// Set only after both tables are filled, so a failure halfway is followed by a full new attempt.
bool g_resolved = false;

// Searches without calling resolve(), because resolve() itself uses it; going through
// ama_builtin_type there would recurse without end.
const ama_bltin_type* type_by_cv(cvid attype) {
  for (const auto& t : g_types)
    if (t.type_cv == attype) return &t;
  return nullptr;
}

// The tables against the root model; false (retried next time) on failure.
bool resolve() {
  if (g_resolved) return true;
  for (auto& t : g_types) {
    t.type_cv = dbcv_identify("KV", "attype", t.name, "1");
    if (t.type_cv < 0) return false;
    // Zero means the root model lacks the type, which gets a message; a negative id is a failed
    // lookup.
    if (t.type_cv == 0) {
      EMI_PUSH(1, 13702);
      return false;
    }
  }
  // Runs after the types, since the check at its end needs their ids.
  for (auto& a : g_attrs) {
    a.attype = dbcv_identify("KV", "attype", a.type_name, "1");
    if (a.attype < 0) return false;
    if (a.attype == 0) {
      EMI_PUSH(1, 13701);
      return false;
    }
    if (!type_by_cv(a.attype)) {
      EMI_PUSH(1, 13702);
      return false;
    }
  }
  g_resolved = true;
  return true;
}

const ama_bltin_type* type_of(const ama_bltin_attr& row) { return ama_builtin_type(row.attype); }

int set_scalar(dval* result, int bt, int32_t v) {
  dval_set(result, bt, INIT, MTXID_BAD, v);
  dval_set_generic(result, 1);
  return 1;
}
int set_void(dval* result) { return set_scalar(result, BT_VOID, 0); }
int set_text(dval* result, mtxid pool, const char* text) {
  // A missing text is a failure here, not a void value; columns that may be empty are handled by
  // the caller.
  if (!text) return 0;
  if (!dstr_make_value(pool, result, text, static_cast<int32_t>(strlen(text)))) return 0;
  dval_set_generic(result, 1);
  return 1;
}

void raise_set(cvid cv, const char* name) { mgrs_send_event(MGRS_EV_ATTR_SET, BT_CV, cv, BT_VOID, 0, name); }

// Stores the value in the record's column.
int store(cvid cv, const ama_bltin_attr& row, const dval* value) {
  int32_t iv = dval_get_ival(value);
  // A copy is needed because some of the setters below take a writable buffer. Other types leave
  // it empty and use iv.
  std::string text = dval_get_gnrcbt(value) == BT_STRING ? dstr_getstr(value) : "";
  switch (row.id) {
    case B::create_time: return dbcv_set_create_time(cv, iv);
    case B::cvtype: return dbcv_set_cvtype(cv, text.c_str());
    // Reduced to 0 or 1 because -1 in this column stands for having no value.
    case B::is_product: return dbcv_set_is_product(cv, iv ? 1 : 0);
    case B::modify_time: return dbcv_set_modify_time(cv, iv);
    case B::name: return dbcv_set_name(cv, text.data());
    case B::owner: return dbcv_set_owner(cv, text.c_str());
    case B::release: return dbcv_set_release(cv, text.c_str());
    case B::subsystem: return dbcv_set_subsystem(cv, text.c_str());
    case B::version: return dbcv_set_version(cv, text.data());
    case B::status: return 1;  // stored by the manager's set_status
    case B::is_asm:
    case B::is_model: return 0;
  }
  return 0;
}

}  // namespace

// The object plays no part in the answer. Null means the name is not built in, but also that the
// tables could not be resolved.
const ama_bltin_attr* ama_builtin(cvid, const char* name) {
  if (!name || !*name || !resolve()) return nullptr;
  for (const auto& a : g_attrs)
    if (a.name[0] == name[0] && strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

const ama_bltin_type* ama_builtin_type(cvid attype) {
  if (attype <= 0 || !resolve()) return nullptr;
  return type_by_cv(attype);
}

const ama_bltin_type* ama_builtin_type_named(const char* name) {
  if (!resolve()) return nullptr;
  for (const auto& t : g_types)
    if (strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

const ama_bltin_type* ama_base_type(cvid attype) {
  if (attype <= 0) return nullptr;
  const ama_bltin_type* found = nullptr;
  // Takes the nearest built-in type, beginning with attype itself: a type derived from "text"
  // yields the row of "text". The walk gives 1 when stopped by a match, 0 at the end of the chain
  // (13700), and a negative number on failure.
  int r = ama_walk_supers(attype, [&](cvid cv) { return (found = ama_builtin_type(cv)) != nullptr; });
  if (r == 0) EMI_PUSH(1, 13700);
  return r == 1 ? found : nullptr;
}

int ama_is_method_type(cvid attype) {
  const ama_bltin_type* t = attype > 0 ? ama_base_type(attype) : nullptr;
  return t && t->method_code;
}

void ama_initial_value(const ama_bltin_type& type, mtxid pool, dval* result) {
  switch (type.base_type) {
    case BT_FLOAT:
      dval_set(result, BT_FLOAT, INIT, MTXID_BAD, 0);
      dval_set_float(result, 0.0f);
      break;
    case BT_STRING: dstr_make_value(pool, result, "", 0); break;
    // Generic data has no natural zero, so it starts as void; strings start empty and the other
    // types at 0.
    case BT_GENERIC: dval_set(result, BT_VOID, INIT, MTXID_BAD, 0); break;
    default: dval_set(result, type.base_type, INIT, MTXID_BAD, 0); break;
  }
  dval_set_generic(result, 1);
}

int ama_value_fits(const ama_bltin_type& type, const dval* value) {
  // A generic type takes whatever it is given, even null. The others need an exact match without
  // conversion, so an integer does not fit a float.
  if (type.base_type == BT_GENERIC) return 1;
  return value && dval_is_set(value) && dval_get_gnrcbt(value) == type.base_type;
}

int ama_builtin_value(cvid cv, const ama_bltin_attr& row, mtxid pool, dval* result) {
  switch (row.id) {
    case B::create_time: {
      int t = dbcv_create_time(cv);
      return t < 0 ? 0 : set_scalar(result, BT_TIME, t);
    }
    case B::modify_time: {
      int t = dbcv_modify_time(cv);
      return t < 0 ? 0 : set_scalar(result, BT_TIME, t);
    }
    case B::is_asm: {
      int v = dbcv_is_asm(cv);
      return v < 0 ? 0 : set_scalar(result, BT_BOOLEAN, v != 0);
    }
    case B::is_model: {
      int v = dbcv_is_model(cv);
      return v < 0 ? 0 : set_scalar(result, BT_BOOLEAN, v != 0);
    }
    case B::is_product: {
      int v = dbcv_is_product(cv);
      // Unlike in the cases above, -1 is no failure but an unset column, and reads as void.
      return v == -1 ? set_void(result) : set_scalar(result, BT_BOOLEAN, v != 0);
    }
    case B::release: {
      const char* r = dbcv_release_name(cv);
      // A missing or empty release is a normal state and reads as void, whereas the text cases
      // below fail on null.
      return r && *r ? set_text(result, pool, r) : set_void(result);
    }
    case B::status: return set_text(result, pool, ama_acs().status_name(cv));
    case B::cvtype: return set_text(result, pool, dbcv_cvtype(cv));
    case B::name: return set_text(result, pool, dbcv_name(cv));
    case B::owner: return set_text(result, pool, dbcv_owner(cv));
    case B::subsystem: return set_text(result, pool, dbcv_subsystem(cv));
    case B::version: return set_text(result, pool, dbcv_version(cv));
  }
  return 0;
}

int ama_builtin_has_value(cvid cv, const ama_bltin_attr& row) {
  mtxid pool = mtx_open();
  dval v{};
  // A failed read counts as having no value. The pool is needed only because text values must be
  // stored somewhere.
  int has = ama_builtin_value(cv, row, pool, &v) && dval_get_gnrcbt(&v) != BT_VOID;
  mtx_close(pool);
  return has;
}

int ama_builtin_set(cvid cv, const ama_bltin_attr& row, const dval* value) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  bool never = row.id == B::is_asm || row.id == B::is_model;
  // Tested first, so that a read-only attribute is refused before its value is looked at.
  if (row.read_only && (never || !(Rfc_get_active_privilege() & kReadOnlyPrivilege))) {
    EMI_PUSH(2, 13707, row.name);
    return 0;
  }
  const ama_bltin_type* type = type_of(row);
  if (!type || !ama_value_fits(*type, value)) {
    EMI_PUSH(2, 13704);
    return 0;
  }
  // The manager may answer another value to store; it must fit the type too.
  MtxScope work;
  // Works on a copy of the struct, so a replacement by the manager does not reach the caller's
  // value.
  dval stored = *value;
  if (!ama_cvm().change_builtin(cv, row.name, &stored, work.id)) return 0;
  value = &stored;
  if (!ama_value_fits(*type, value)) {
    EMI_PUSH(2, 13704);
    return 0;
  }
  if (row.id == B::create_time) {
    const char* role = Rfc_get_role();
    if (!role || strcmp(role, "zep_admin") != 0) {
      EMI_PUSH(2, 13709);
      return 0;
    }
  }
  if (row.id == B::cvtype && !ama_cvm().check_cvtype(cv, dstr_getstr(value))) return 0;
  // The manager itself stores the status; store() then merely answers success for it.
  if (row.id == B::status && !ama_cvm().set_status(cv, dstr_getstr(value))) return 0;
  if (!store(cv, row, value)) return 0;
  // The two times are left out: a touch after setting modify_time would overwrite the value just
  // stored.
  if (row.id != B::create_time && row.id != B::modify_time && !ama_cvm().update_modify_time(cv)) return 0;
  // Sent after the store but before the commit, so listeners run while the transaction is still
  // open.
  raise_set(cv, row.name);
  return tx.commit();
}

int ama_builtin_delete(cvid cv, const ama_bltin_attr& row) {
  // Only these two can be without a value, so only they can be deleted; deleting one that is
  // already void answers 0.
  if (row.id != B::is_product && row.id != B::release) return 0;
  if (!ama_builtin_has_value(cv, row)) return 0;
  // Writes the forms that ama_builtin_value reads back as void: -1 for is_product, null for
  // release.
  return row.id == B::is_product ? dbcv_set_is_product(cv, -1) : dbcv_set_release(cv, nullptr);
}

const char* const* ama_get_bltins() { return g_names; }

// The ids stay in the tables, but the next use looks them all up again.
void ama_bltin_reset() { g_resolved = false; }
