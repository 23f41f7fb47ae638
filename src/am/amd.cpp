// Built-in defaults of the attribute operations.
#include "am/amd.h"

#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "am/ama_disp.h"
#include "am/ama_seams.h"
#include "dbi/dbat_attr.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

namespace {

// A pool for one call's work, closed when the call ends.
using WorkPool = MtxScope;

// A null name becomes an empty string, so the result can go straight into a message argument.
const char* fullname(cvid cv) {
  const char* n = ama_cvm().fullname(cv);
  return n ? n : "";
}

// The operations call this last, after tx.commit() and ama_uncache(), so that a receiver reading
// the attribute again does not meet a change that may still be undone.
void raise(int kind, cvid cv, const char* text) { mgrs_send_event(kind, BT_CV, cv, BT_VOID, 0, text); }

// The own attribute, 13604 when absent; {-1,-1} on failure or absence.
atid own_attr(cvid cv, const char* name) {
  // The last argument 0 keeps the search to the object itself. The lookup gives id 0 for an absent
  // attribute and -1 for a failure; callers test id <= 0 for both, and only absence adds a message
  // here.
  atid at = ama_find_attr(cv, name, 0);
  if (at.id == 0) {
    EMI_PUSH(2, 13604, name, fullname(cv));
    return {-1, -1};
  }
  return at;
}

// The text form of a value for textval, in a buffer of this call.
bool text_form(mtxid pool, const dval* value, int base_type, std::string& out) {
  // The generic flag is cleared on a copy of the struct, because the value belongs to the caller.
  // A value for a generic type keeps its flag.
  dval cell = *value;
  if (base_type != BT_GENERIC) dval_set_generic(&cell, 0);
  dstr* t = dutl_dval2asc(pool, nullptr, &cell);
  if (!t) return false;
  out = dstr_text(t);
  return true;
}

// The kind and typed column values of dbat_create for a value.
struct typed_cols {
  // Fields that kind does not select keep these defaults. dbat_create is handed all of them and is
  // told by kind which one counts.
  int kind = DBAT_NONE;
  std::string str;
  int ival = 0;
  double fval = 0;
};
// The type's base type picks the column, not the value's own, so the value must have passed
// ama_value_fits or come from ama_initial_value. Booleans and times share the integer column; a
// base type not listed stays DBAT_NONE and has its text form only.
typed_cols columns_of(const ama_bltin_type& type, const dval* value) {
  typed_cols c;
  switch (type.base_type) {
    case BT_INTEGER:
    case BT_BOOLEAN:
    case BT_TIME:
      c.kind = DBAT_INT;
      c.ival = dval_get_ival(value);
      break;
    case BT_FLOAT:
      c.kind = DBAT_FLOAT;
      c.fval = dval_get_float(value);
      break;
    case BT_STRING:
      c.kind = DBAT_STR;
      c.str = dstr_getstr(value);
      break;
    default: break;
  }
  return c;
}

// Writes textval, modify_time and the typed column; a string empties the
// compiled code.
bool put_value(atid at, const ama_bltin_type& type, const char* text, const dval* value) {
  // One clock reading is stored as the modify time, which is also what a loaded code module is
  // compared with to tell whether it is stale.
  int now = static_cast<int>(time(nullptr));
  typed_cols c = columns_of(type, value);
  switch (c.kind) {
    case DBAT_INT: return dbat_put_val_int(at, text, now, c.ival);
    case DBAT_FLOAT: return dbat_put_val_float(at, text, now, c.fval);
    // The string may be source text, and the image in binval was compiled from the old one. Both
    // writes must succeed; the caller's open transaction holds them together.
    case DBAT_STR: return dbat_put_val_str(at, text, now, c.str.c_str()) && dbat_set_binval(at, "", 0);
    default: return dbat_put_val_gen(at, text, now);
  }
}

// Setting the attribute "super_type" sets the object's super type.
bool follow_supertype(cvid cv, const char* name, const dval* value) {
  // Other names return true at once, so callers can run this after every write. For "super_type",
  // a value that is not a string passes an empty text, while deleting the attribute passes null
  // instead.
  if (strcmp(name, "super_type") != 0) return true;
  const char* text = dval_get_gnrcbt(value) == BT_STRING ? dstr_getstr(value) : "";
  return ama_cvm().set_supertype(cv, text);
}

int set_text_result(mtxid pool, dval* result, const char* text) {
  return dstr_make_value(pool, result, text, static_cast<int32_t>(strlen(text)));
}

}  // namespace

int amd_empty_text(mtxid pool, dval* result) { return set_text_result(pool, result, ""); }

int amd_read_attr(cvid cv, const char* name, atid at, mtxid pool, int run_code, dval* result) {
  // With run_code 0 even a method type falls through to its stored text. The string and edit
  // defaults read that way, so they never start the attribute's own code.
  if (run_code && ama_is_method_type(ama_attr_attype(at))) {
    // The code receives the object and the attribute name. The argument record is freed whether or
    // not the run succeeds, and a failed run returns 0 without trying the stored text.
    ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name)};
    kivargs* a = ama_make_args(pool, args, 2);
    if (!a) return 0;
    int ok = ama_run_guarded(at, name, a, pool, result);
    interp_freeargs(a);
    return ok;
  }
  // The text stays valid: the parse makes no database call.
  const char* text = dbat_textval(at);
  if (!text || !dutl_asc2dval(pool, text, result)) return 0;
  dval_set_generic(result, 1);
  return 1;
}

int amd_dflt_attr_value(cvid cv, const char* name, mtxid pool, int inherited, int run_code, dval* result) {
  // Built-in attributes are looked up first, so a stored attribute of the same name is not
  // reached, and inherited and run_code have no effect on them.
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) return ama_builtin_value(cv, *row, pool, result);
  atid at = ama_find_attr(cv, name, inherited);
  if (at.id == -1) return 0;
  if (at.id == 0) {
    EMI_PUSH(2, 13604, name, fullname(cv));
    return 0;
  }
  return amd_read_attr(cv, name, at, pool, run_code, result);
}

int amd_dflt_attr_set_value(cvid cv, const char* name, mtxid, const dval* value, const void*) {
  // A built-in attribute is handed over whole: the transaction, the cache reset and the event
  // below belong to stored attributes only.
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) return ama_builtin_set(cv, *row, value);
  // Each return before tx.commit() leaves this level uncommitted, so the value, its typed column
  // and the super type change together or not at all.
  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  // Only the object's own attribute is written. One that is merely inherited counts as absent and
  // gives 13604, rather than being changed on the object that holds it.
  atid at = own_attr(cv, name);
  if (at.id <= 0) return 0;
  cvid attype = ama_attr_attype(at);
  const ama_bltin_type* type = attype > 0 ? ama_base_type(attype) : nullptr;
  if (!type) return 0;
  if (!ama_value_fits(*type, value)) {
    EMI_PUSH(2, 13602);
    return 0;
  }
  if (type->base_type == BT_GENERIC) {
    // The type's "type_spec" attribute is read (its code run); any value is taken.
    dval spec{};
    // The value read into spec is dropped; it matters only that a failing read stops the set.
    if (!ama_attr_value(attype, "type_spec", work.id, 1, 1, &spec)) return 0;
  }
  std::string text;
  if (!text_form(work.id, value, type->base_type, text)) return 0;
  if (!put_value(at, *type, text.c_str(), value)) return 0;
  if (!follow_supertype(cv, name, value)) return 0;
  if (!tx.commit()) return 0;
  ama_uncache();
  raise(MGRS_EV_ATTR_SET, cv, name);
  return 1;
}

int amd_dflt_attr_create_setval(cvid cv, const char* name, mtxid pool, cvid attype, const dval* value) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  const ama_bltin_type* type = attype > 0 ? ama_base_type(attype) : nullptr;
  if (!type) return 0;
  dval initial{};
  // Without a value the type's initial value is used. It is made in the work pool and so lives
  // only until this call returns, after the database has taken it.
  if (!value) {
    ama_initial_value(*type, work.id, &initial);
    value = &initial;
  }
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) {
    // A built-in attribute has a fixed type, so creating it with another one is refused with 13602
    // before anything is written.
    if (attype != row->attype) {
      EMI_PUSH(2, 13602);
      return 0;
    }
    if (!ama_builtin_set(cv, *row, value)) return 0;
  } else {
    if (!ama_value_fits(*type, value)) {
      EMI_PUSH(2, 13602);
      return 0;
    }
    std::string text;
    if (!text_form(work.id, value, type->base_type, text)) return 0;
    typed_cols c = columns_of(*type, value);
    // Text and typed column go in with the new row, so no second write is needed as in put_value.
    atid at = dbat_create(cv, name, attype, c.kind, text.c_str(), c.str.c_str(), c.ival, c.fval);
    if (at.id <= 0) return 0;
    if (!follow_supertype(cv, name, value)) return 0;
  }
  (void)pool;
  if (!tx.commit()) return 0;
  ama_uncache();
  raise(MGRS_EV_ATTR_CREATED, cv, name);
  return 1;
}

int amd_dflt_attr_create(cvid cv, const char* name, mtxid pool, cvid attype) {
  return amd_dflt_attr_create_setval(cv, name, pool, attype, nullptr);
}

int amd_dflt_attr_delete(cvid cv, const char* name) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (const ama_bltin_attr* row = ama_builtin(cv, name)) {
    if (!ama_builtin_delete(cv, *row)) return 0;
  } else {
    // As with setting, an inherited attribute is not deleted through this object; it gives 13604.
    atid at = own_attr(cv, name);
    if (at.id <= 0 || !dbat_delete(at)) return 0;
    // The super type must go with its attribute, in the same transaction, or the object would keep
    // a super type that no attribute shows.
    if (strcmp(name, "super_type") == 0 && !ama_cvm().set_supertype(cv, nullptr)) return 0;
  }
  if (!tx.commit()) return 0;
  ama_uncache();
  raise(MGRS_EV_ATTR_DELETED, cv, name);
  return 1;
}

int amd_dflt_attr_set_name(cvid cv, const char* old_name, const char* new_name) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  atid at = own_attr(cv, old_name);
  if (at.id <= 0 || !dbat_set_name(at, new_name)) return 0;
  if (!tx.commit()) return 0;
  ama_uncache();
  // The event has a single text field, so both names are combined into one text.
  raise(MGRS_EV_ATTR_RENAMED, cv, mgrs_text_attr_renamed(old_name, new_name).c_str());
  return 1;
}

int amd_dflt_attr_set_mod_time(cvid cv, const char* name, int32_t time) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  atid at = own_attr(cv, name);
  if (at.id <= 0 || !dbat_set_modtime(at, time)) return 0;
  if (!tx.commit()) return 0;
  ama_uncache();
  raise(MGRS_EV_ATTR_MODTIME_SET, cv, name);
  return 1;
}

int amd_dflt_attr_mod_time(cvid cv, const char* name, mtxid, dval* result) {
  // Inherited attributes count here, unlike in the setter of the modify time, which takes only the
  // object's own.
  atid at = ama_find_attr(cv, name, 1);
  if (at.id == -1) return 0;
  if (at.id == 0) {
    EMI_PUSH(2, 13604, name, fullname(cv));
    return 0;
  }
  int t = dbat_mod_time(at);
  // A time of 0 is taken as a failed read, so result is set only for a nonzero time.
  if (t == 0) return 0;
  dval_set(result, BT_TIME, INIT, MTXID_BAD, t);
  return 1;
}

int amd_dflt_attr_string(cvid cv, const char* name, mtxid pool, const void* given, dval* result) {
  cvid attype = ama_attr_type_cv(cv, name, 1);
  const ama_bltin_type* type = attype > 0 ? ama_base_type(attype) : nullptr;
  if (!type) return 0;
  WorkPool work;
  dval read{};
  const dval* value = static_cast<const dval*>(given);
  // A null value means the attribute's current one, inherited ones included, read without running
  // code. It lands in the work pool; only the finished text is made in the caller's pool.
  if (!value) {
    if (!amd_dflt_attr_value(cv, name, work.id, 1, 0, &read)) return 0;
    value = &read;
  }
  // The switch below picks the getter by the type's base type, so a value of another kind has to
  // be turned away first.
  if (!ama_value_fits(*type, value)) {
    EMI_PUSH(2, 13602);
    return 0;
  }
  // Forty bytes are enough: a 64-bit integer needs at most 20 characters, and %.16g at most 23 for
  // finite doubles, as in -1.234567890123456e-308.
  char buf[40];
  std::string text;
  switch (type->base_type) {
    case BT_INTEGER:
    case BT_TIME:
      // A time is written as its plain number, not as a date.
      snprintf(buf, sizeof buf, "%ld", static_cast<long>(dval_get_ival(value)));
      text = buf;
      break;
    case BT_BOOLEAN: text = dval_get_ival(value) ? "TRUE" : "FALSE"; break;
    case BT_FLOAT:
      snprintf(buf, sizeof buf, "%.16g", static_cast<double>(dval_get_float(value)));
      text = buf;
      break;
    case BT_STRING: text = dstr_getstr(value); break;
    // Generic values and unlisted base types have no text form here and fail with codes of their
    // own, leaving result unset.
    case BT_GENERIC: EMI_PUSH(2, 13605); return 0;
    default: EMI_PUSH(2, 13603); return 0;
  }
  return set_text_result(pool, result, text.c_str());
}

int amd_dflt_attr_edit(cvid cv, const char* name, int flag, mtxid pool) {
  WorkPool work;
  dval value{};
  int read = amd_dflt_attr_value(cv, name, work.id, 0, 0, &value);
  // Only an own attribute can be edited, since the read passes inherited as 0. A failed read and a
  // void value end in the same message.
  if (!read || dval_get_gnrcbt(&value) == BT_VOID) {
    EMI_PUSH(2, 13600, name);
    return 0;
  }
  int edit_type = ama_attr_edit_type(cv, name);
  if (edit_type == 0) {
    EMI_PUSH(2, 13601, name);
    return 0;
  }
  int32_t answer = 0;
  // The arguments are pairs of base type and value, closed by BT_VOID. A call that fails outright
  // adds a message; a call that works but answers false just returns 0.
  if (!interp_call_by_name(pool, BT_BOOLEAN, &answer, "eisattr", "Eattr_start_edit", BT_CV, cv, BT_STRING, name,
                           BT_INTEGER, edit_type, BT_BOOLEAN, flag ? 1 : 0, BT_GENERIC, &value, BT_VOID)) {
    EMI_PUSH(2, 4301, "eisattr:Eattr_start_edit failed");
    return 0;
  }
  return answer != 0;
}

// By default no file stands behind an attribute: both queries succeed with an empty text, and the
// delete succeeds with nothing to do.
int amd_dflt_attr_file(cvid, const char*, mtxid pool, dval* result) { return amd_empty_text(pool, result); }
int amd_dflt_attr_file_name(cvid, const char*, mtxid pool, dval* result) { return amd_empty_text(pool, result); }
int amd_dflt_attr_delete_file() { return 1; }

int amd_dflt_attr_copy(cvid from, char** names, mtxid, cvid to) {
  // The copy is handed the default read, set and create of this unit, so each attribute written
  // through them brings its own transaction and event.
  static const ama_copy_ops ops = {amd_dflt_attr_value, amd_dflt_attr_set_value, amd_dflt_attr_create_setval};
  return ama_copy_attrs(from, names, to, ops);
}
