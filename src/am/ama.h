// The attribute manager: attribute lookup along the super_type chain with
// its cache, method lookup and runs, the access rule of attribute
// operations, the owner's modify-time rule, and the attribute operations
// that interpreted code invokes as component-version methods.  Each
// operation first runs the method attribute of the attribute's type when
// there is one, else the built-in default (amd.h).
//
// Main thread only.
#pragma once
#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

struct kivargs;

constexpr int AMA_CACHE_SIZE = 512;

// {-1,-1} failure, {0,0} none, else the attribute found on object (or,
// with inherited, along its super_type chain).  Failures are not cached.
atid ama_find_attr(cvid object, const char* name, int inherited);
// The attribute's type; -1 on failure.
cvid ama_attr_attype(atid at);
// The method attribute named method on object (with inheritance) whose
// type derives from "kiv_method": {0,0} when there is none.
atid ama_get_method(cvid object, const char* method);
// Runs the method attribute's code with args: its boolean result (13505
// and false for another type).
int ama_call_method(atid at, const char* method, kivargs* args, mtxid pool);
int ama_call_method_value(atid at, const char* method, kivargs* args, mtxid pool, dval* result);
// The access rule of attribute operations (unprotected attributes and the
// "status" rule allow what the object's bits refuse, and then leave none
// of the refusal messages behind).
int ama_chk_attr_access(cvid cv, const char* name, int bits);
// Touches cv's modify time unless the model's or the type's
// "noupdate_attrs" names the attribute.
int ama_touch_owner(cvid cv, const char* name);
// The status-change step of every own attribute's type.
int ama_attr_change_status(cvid cv, mtxid pool, const char* old_status, const char* new_status);
// Empties the lookup cache (registered with the managers' cache registry).
void ama_uncache();
// Nonzero while an attribute copy runs.
int ama_copying();

int ama_attr_exists(cvid cv, const char* name, int inherited);
int ama_attr_value(cvid cv, const char* name, mtxid pool, int inherited, int run_code, dval* result);
int ama_attr_set_value(cvid cv, const char* name, mtxid pool, const dval* value, const void* attype);
int ama_attr_create(cvid cv, const char* name, mtxid pool, cvid attype);
int ama_attr_create_setval(cvid cv, const char* name, mtxid pool, cvid attype, const dval* value);
int ama_attr_delete(cvid cv, const char* name, mtxid pool);
int ama_attr_edit(cvid cv, const char* name, int flag, mtxid pool);
int ama_attr_edit_type(cvid cv, const char* name);
cvid ama_attr_type_cv(cvid cv, const char* name, int inherited);
cvid ama_attr_owner(cvid cv, const char* name);
int ama_attr_eval(cvid cv, const char* name, mtxid pool, const dval* args, dval* result);
int ama_attr_mod_time(cvid cv, const char* name, mtxid pool, dval* result);
int ama_attr_set_mod_time(cvid cv, const char* name, int32_t time, mtxid pool);
int ama_attr_string(cvid cv, const char* name, mtxid pool, const void* value, dval* result);
int ama_attr_file(cvid cv, const char* name, mtxid pool, dval* result);
int ama_attr_file_name(cvid cv, const char* name, mtxid pool, dval* result);
int ama_attr_delete_file(cvid cv, const char* name, const char* file);
int ama_attr_is_dependency(cvid cv, const char* name);
int ama_attr_is_protected(cvid cv, const char* name);
int ama_attr_compile(cvid cv, const char* name, int force);
int ama_attr_set_name(cvid cv, const char* old_name, const char* new_name, mtxid pool);
// Copies the named attributes of from to to (argument first, receiver
// last, as the component-version operator passes them), in one manager
// transaction.
int ama_attr_copy(cvid from, char** names, mtxid pool, cvid to);
// The copy loop shared by ama_attr_copy and its default: each named value
// of from (void ones skipped) set on to's own attribute or created there,
// in one manager transaction with the copy flag up; then to's modify time
// is touched once.
struct ama_copy_ops {
  int (*read)(cvid, const char*, mtxid, int, int, dval*);
  int (*set)(cvid, const char*, mtxid, const dval*, const void*);
  int (*create)(cvid, const char*, mtxid, cvid, const dval*);
};
int ama_copy_attrs(cvid from, char** names, cvid to, const ama_copy_ops& ops);
// The attribute names of cv (see ama.cpp); attype 0 for all types.
char** ama_attributes(cvid cv, mtxid pool, int attype, int inherited);

// Fills the attribute manager's entries (ama_* and amd_dflt_*) of the
// engine's service table.
void ama_fill_engsvc(engsvc* table);
// Registers the lookup cache and installs the filter's attribute read
// (once per process).
void ama_init();
// Test seam: empties the cache, forgets the built-in tables' resolution.
void ama_reset();
