// The component-version manager: creating, deriving and deleting component
// versions with their hooks, status changes, names, types and models, the
// structural queries, the copy of an object's parts, and the relations
// between component versions (cvm_rel.h).
//
// Every change runs in one manager transaction level (mgrs/mgrtx.h): access
// check, the operation's method attribute or its built-in form, the
// database layer, an event, the audit, commit.  Refusals push their
// messages and answer 0; an internal failure of an id-valued operation
// answers -1.  Ids coming from interpreted code are checked: a negative id
// is refused with 4301.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

constexpr cvid CVM_ROOT_MODEL_END = 600;  // ids below belong to the base model
constexpr int CVM_LIST_NAMES_MAX = 32;    // names of a newline list
constexpr int CVM_LIST_TEXT_MAX = 1024;   // characters of a newline list
constexpr int CVM_FULLNAME_MAX = 255;     // characters of a four-part name

// The component-version pool (opened on first use, kept).
mtxid cvm_get_mtxid();

// --- Life cycle ---------------------------------------------------------------------
cvid cvm_create(const char* subsys, const char* cvtype, const char* name, const char* version, cvid model);
cvid cvm_dflt_create(const char* subsys, const char* cvtype, const char* name, const char* version, cvid model);
cvid cvm_derive(cvid source, cvid model, const char* subsys, const char* cvtype, const char* name,
                const char* version, int pred);
cvid cvm_dflt_derive(cvid source, cvid model, const char* subsys, const char* cvtype, const char* name,
                     const char* version, int pred);
int cvm_delete(cvid cv);
int cvm_dflt_delete(cvid cv);
int cvm_set_status(cvid cv, const char* status);
int cvm_dflt_set_status(cvid cv, const char* status);
// Validates a built-in attribute write and runs the type's change_builtin
// method; a value the method answers replaces *value (storage in pool).
int cvm_change_builtin(cvid cv, const char* name, dval* value, mtxid pool);
int cvm_copy_parts(cvid source, cvid target, int flags);
// Sets compver.modify_time to now in a level of its own.
int cvm_update_modify_time(cvid cv);

// --- Names and simple reads -----------------------------------------------------------
cvid cvm_identify(const char* subsys, const char* cvtype, const char* name, const char* version);
cvid cvm_identify_fullname(const char* fullname);
const char* cvm_fullname(cvid cv);
int cvm_exists(cvid cv);
int cvm_objectname(cvid cv, dval* result);
int cvm_dflt_objectname(cvid cv, dval* result);
int cvm_displayname(cvid cv, dval* result);
int cvm_dflt_displayname(cvid cv, dval* result);
int cvm_is_asm(cvid cv);
int cvm_is_model(cvid cv);
int cvm_ui_info(mtxid pool, cvid cv, dval* result);
int cvm_set_ui_info(cvid cv, const dval* value);
int cvm_set_sync_times(cvid cv, int32_t time);
int cvm_set_wa_times(cvid cv, int32_t time);
int cvm_attribute_values(mtxid pool, cvid cv, int inherit, char** names, dval* result);
int cvm_traverse(const char* subsys, const char* cvtype, const char* name, const char* version);
cvid cvm_traverse_next(int slot);

// --- Types and models ------------------------------------------------------------------
cvid cvm_type_cv(cvid cv);
cvid cvm_model(cvid cv);
cvid cvm_asm_root(cvid cv);
cvid cvm_super_type(cvid cv);
cvid cvm_type_by_name(cvid model, const char* folder, const char* name);
cvid* cvm_model_types(mtxid pool, cvid model, const char* folder);
// The name part of the object's type (null on failure).
const char* cvm_type_name(cvid cv);
int cvm_set_type(cvid cv, const char* cvtype);
// Sets the super type of a type from a type name in the model's folder of
// its kind ("" or null clears it), and carries the assembly flag down.
int cvm_set_supertype(cvid type, const char* name);
// 1 when cv is one of the three meta types, 0 not, -1 when they cannot be found.
int cvm_is_meta_type(cvid cv);

// --- Structure ----------------------------------------------------------------------------
cvid* cvm_children(mtxid pool, cvid cv, cvid project);
cvid* cvm_parents(mtxid pool, cvid cv, cvid project);
bsid* cvm_bound_bsites(mtxid pool, cvid cv, cvid project);
cvid* cvm_asm_parents(mtxid pool, cvid cv);
cvid* cvm_asm_members(mtxid pool, cvid cv);
cvid* cvm_asm_children(mtxid pool, cvid cv);
bsid* cvm_binding_sites(mtxid pool, cvid cv);
bsid* cvm_ordered_bsites(mtxid pool, cvid cv);
bsid* cvm_tagged_bsites(mtxid pool, cvid cv, const char* tag);

// --- Installation ----------------------------------------------------------------------------
// Fills the cvm_* entries of the engine's service table, registers the
// manager's caches and points the attribute manager's component-version
// steps at this unit.
void cvm_fill_engsvc(engsvc* table);
// Empties the type cache and the meta-type table (registered with the
// managers' caches: every uncache and every outermost rollback).
void cvm_uncache();
// Test seam: the caches emptied and the traversal slots forgotten.
void cvm_reset();

// The access-control steps of the manager, replaceable for tests (null:
// access control itself).  names/values: null-terminated, parallel.
struct cvm_acs_ops {
  int (*chk_access)(cvid cv, int32_t bits);
  int (*chk_secur)(const char* op, cvid cv, char** names, char** values);
  int (*audit)(const char* op, cvid cv, char** names, char** values, int success);
  int (*chk_tran)(cvid cv, const char* status);
  int32_t (*status_code)(cvid cv);
  int32_t (*status_to_int)(const char* status);
  const char* (*status_name)(cvid cv);
  int (*set_status)(cvid cv, const char* status);
};
void cvm_set_acs(const cvm_acs_ops* ops);
const cvm_acs_ops& cvm_acs();
