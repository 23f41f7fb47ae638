// Services of the engine's object model: the operations of the
// component-version manager, the bind-site manager, the attribute manager,
// access control and the database-file permission helpers that the
// interpreter's component-version and bind-site operators and the database
// layer call.  The engine fills one table of them at start-up
// (engsvc_set); every other program leaves it empty, and the operators then
// report that database entities are only worked on inside the engine.
//
// Conventions of every entry: cv is the receiving component version, bs the
// receiving bind site; pool is the caller's activation pool; texts are
// NUL-terminated; an id list is zero-terminated and allocated in the pool
// (the caller frees it); a text list is null-terminated and allocated in
// the pool; "result" is a value cell that the entry fills and the caller
// pushes.  Each entry reports its own failures as numbered messages before
// it returns its failure value (-1 for ids, 0 for flags, null for lists and
// texts).
//
// acs_int_to_status, dbad_empty_entids and dbad_empty_strarr are real
// functions of this unit, not table entries.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/mtx.h"

typedef int32_t cvid;  // component version; 0 none
typedef int32_t bsid;  // bind site; 0 none
// Attribute reference: the row id and the attribute table number (always 0);
// the null reference is {0, 0}.
struct atid {
  int32_t id;
  int32_t table;
};

struct engsvc {
  // --- Component-version manager ------------------------------------------------
  cvid (*cvm_identify)(const char* subsys, const char* cvtype, const char* name,
                       const char* version);  // 0 none, -1 failure
  cvid (*cvm_identify_fullname)(const char* fullname);  // "subsystem/cvtype/name/version"
  cvid (*cvm_create)(const char* subsys, const char* cvtype, const char* name,
                     const char* version, cvid model);
  cvid (*cvm_dflt_create)(const char* subsys, const char* cvtype, const char* name,
                          const char* version, cvid model);
  cvid (*cvm_derive)(cvid source, cvid project, const char* subsys, const char* cvtype,
                     const char* name, const char* version, int flag);
  cvid (*cvm_dflt_derive)(cvid source, cvid project, const char* subsys, const char* cvtype,
                          const char* name, const char* version, int flag);
  int (*cvm_delete)(cvid cv);
  int (*cvm_dflt_delete)(cvid cv);
  int (*cvm_exists)(cvid cv);
  const char* (*cvm_fullname)(cvid cv);
  int (*cvm_objectname)(cvid cv, dval* result);
  int (*cvm_dflt_objectname)(cvid cv, dval* result);
  int (*cvm_displayname)(cvid cv, dval* result);
  int (*cvm_dflt_displayname)(cvid cv, dval* result);
  cvid (*cvm_type_cv)(cvid cv);
  cvid (*cvm_asm_root)(cvid cv);
  cvid (*cvm_model)(cvid cv);
  cvid (*cvm_super_type)(cvid cv);
  cvid (*cvm_type_by_name)(cvid cv, const char* folder, const char* name);
  cvid* (*cvm_children)(mtxid pool, cvid cv, cvid project);
  cvid* (*cvm_parents)(mtxid pool, cvid cv, cvid project);
  bsid* (*cvm_bound_bsites)(mtxid pool, cvid cv, cvid project);
  cvid* (*cvm_asm_parents)(mtxid pool, cvid cv);
  cvid* (*cvm_asm_members)(mtxid pool, cvid cv);
  cvid* (*cvm_asm_children)(mtxid pool, cvid cv);
  bsid* (*cvm_binding_sites)(mtxid pool, cvid cv);
  bsid* (*cvm_ordered_bsites)(mtxid pool, cvid cv);
  cvid* (*cvm_predecessors)(mtxid pool, cvid cv);
  cvid* (*cvm_successors)(mtxid pool, cvid cv);
  cvid* (*cvm_all_predecessors)(mtxid pool, cvid cv);
  cvid* (*cvm_all_successors)(mtxid pool, cvid cv);
  cvid* (*cvm_model_types)(mtxid pool, cvid cv, const char* list_name);
  bsid* (*cvm_tagged_bsites)(mtxid pool, cvid cv, const char* tag);
  int (*cvm_is_predecessor_of)(mtxid pool, cvid cv, cvid other);
  int (*cvm_add_predecessor)(cvid cv, cvid other);
  int (*cvm_delete_predecessor)(cvid cv, cvid other);
  int (*cvm_traverse)(const char* subsys, const char* cvtype, const char* name,
                      const char* version);  // slot, -1 failure
  cvid (*cvm_traverse_next)(int slot);         // 0 at the end
  int (*cvm_ui_info)(mtxid pool, cvid cv, dval* result);  // void when none stored
  int (*cvm_set_ui_info)(cvid cv, const dval* value);
  int (*cvm_dflt_set_status)(cvid cv, const char* status);
  int (*cvm_copy_parts)(cvid cv, cvid target, int flags);  // 1 attributes, 4 bind sites
  int (*cvm_relate)(cvid cv, const char* relation, cvid other);
  int (*cvm_unrelate)(cvid cv, const char* relation, cvid other);
  int (*cvm_dflt_relate)(cvid cv, const char* relation, cvid other);
  int (*cvm_dflt_unrelate)(cvid cv, const char* relation, cvid other);
  int (*cvm_relate_nomodtime)(cvid cv, const char* relation, cvid other);
  int (*cvm_unrelate_nomodtime)(cvid cv, const char* relation, cvid other);
  cvid* (*cvm_related_cvs)(cvid cv, const char* relation, int direction, mtxid pool);
  char** (*cvm_relationships)(cvid cv, mtxid pool);
  int (*cvm_relation_create_time)(cvid cv, const char* relation, cvid other, dval* result);
  int (*cvm_set_relation_create_time)(cvid cv, const char* relation, cvid other, int32_t time);
  int (*cvm_set_wa_times)(cvid cv, int32_t time);
  int (*cvm_set_sync_times)(cvid cv, int32_t time);
  int (*cvm_attribute_values)(mtxid pool, cvid cv, int flag, char** names, dval* result);

  // --- Access control -------------------------------------------------------------
  char** (*acs_legal_states)(cvid cv, mtxid pool);

  // --- Attribute manager (ama_*) and its built-in forms (amd_dflt_*) ---------------
  // "unused" arguments are passed as null.
  int (*ama_attr_exists)(cvid cv, const char* name, int inherited);
  int (*ama_attr_value)(cvid cv, const char* name, mtxid pool, int one, int zero, dval* result);
  int (*amd_dflt_attr_value)(cvid cv, const char* name, mtxid pool, int one, int zero,
                             dval* result);
  int (*ama_attr_set_value)(cvid cv, const char* name, mtxid pool, const dval* value,
                            const void* unused);
  int (*amd_dflt_attr_set_value)(cvid cv, const char* name, mtxid pool, const dval* value,
                                 const void* unused);
  int (*ama_attr_create)(cvid cv, const char* name, mtxid pool, cvid attype);
  int (*amd_dflt_attr_create)(cvid cv, const char* name, mtxid pool, cvid attype);
  int (*ama_attr_create_setval)(cvid cv, const char* name, mtxid pool, cvid attype,
                                const dval* value);
  int (*amd_dflt_attr_create_setval)(cvid cv, const char* name, mtxid pool, cvid attype,
                                     const dval* value);
  int (*ama_attr_delete)(cvid cv, const char* name, mtxid pool);
  int (*amd_dflt_attr_delete)(cvid cv, const char* name);
  int (*ama_attr_edit)(cvid cv, const char* name, int flag, mtxid pool);
  int (*amd_dflt_attr_edit)(cvid cv, const char* name, int flag, mtxid pool);
  int (*ama_attr_edit_type)(cvid cv, const char* name);
  cvid (*ama_attr_type_cv)(cvid cv, const char* name, int one);
  cvid (*ama_attr_owner)(cvid cv, const char* name);
  int (*ama_attr_eval)(cvid cv, const char* name, mtxid pool, const dval* args, dval* result);
  int (*ama_attr_mod_time)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*amd_dflt_attr_mod_time)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*ama_attr_set_mod_time)(cvid cv, const char* name, int32_t time, mtxid pool);
  int (*amd_dflt_attr_set_mod_time)(cvid cv, const char* name, int32_t time);
  int (*ama_attr_string)(cvid cv, const char* name, mtxid pool, const void* unused,
                         dval* result);
  int (*amd_dflt_attr_string)(cvid cv, const char* name, mtxid pool, const void* unused,
                              dval* result);
  int (*ama_attr_file)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*amd_dflt_attr_file)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*ama_attr_file_name)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*amd_dflt_attr_file_name)(cvid cv, const char* name, mtxid pool, dval* result);
  int (*ama_attr_delete_file)(cvid cv, const char* name, const char* file);
  int (*amd_dflt_attr_delete_file)();
  int (*ama_attr_is_dependency)(cvid cv, const char* name);
  int (*ama_attr_is_protected)(cvid cv, const char* name);
  int (*ama_attr_compile)(cvid cv, const char* name, int flag);
  int (*ama_attr_set_name)(cvid cv, const char* old_name, const char* new_name, mtxid pool);
  int (*amd_dflt_attr_set_name)(cvid cv, const char* old_name, const char* new_name);
  int (*ama_attr_copy)(cvid target, char** names, mtxid pool, cvid cv);
  char** (*ama_attributes)(cvid cv, mtxid pool, int zero, int flag);

  // --- Bind-site manager --------------------------------------------------------------
  bsid (*bsm_create)(const char* tag, cvid owner, cvid type, const char* descriptor,
                     bsid next);
  bsid (*bsm_last)(cvid owner);  // 0 none, -1 failure
  bsid (*bsm_previous)(bsid bs);  // 0 none, -1 failure
  bsid (*bsm_next)(bsid bs);      // 0 none
  cvid (*bsm_type_cv)(bsid bs);
  cvid (*bsm_owner)(bsid bs);
  cvid (*bsm_binding)(bsid bs, cvid project);
  const char* (*bsm_tag)(bsid bs);
  const char* (*bsm_descriptor)(bsid bs);
  int (*bsm_is_bound)(bsid bs, cvid project);
  int (*bsm_delete)(bsid bs);
  int (*bsm_set_tag)(bsid bs, const char* tag);
  int (*bsm_set_descriptor)(bsid bs, const char* descriptor);
  int (*bsm_set_next)(bsid bs, bsid next);
  int (*bsm_bind)(bsid bs, cvid project, cvid child);
  int (*bsm_dflt_bind)(bsid bs, cvid project, cvid child);
  int (*bsm_rebind)(bsid bs, cvid project, cvid child);
  int (*bsm_dflt_rebind)(bsid bs, cvid project, cvid child);
  int (*bsm_rebind_async)(bsid bs, cvid project, cvid child);  // the rebind's status
  int (*bsm_candidates)(mtxid pool, bsid bs, dval* result);
  int (*bsm_dflt_candidates)(mtxid pool, bsid bs, dval* result);
  int (*bsm_labels)(mtxid pool, bsid bs, dval* result);
  int (*bsm_ui_info)(mtxid pool, bsid bs, dval* result);
  int (*bsm_set_ui_info)(bsid bs, const dval* value);
  int (*bsm_get_bind_time)(bsid bs, cvid project, dval* result);
  int (*bsm_get_sync_time)(bsid bs, cvid project, dval* result);
  int (*bsm_get_wa_time)(bsid bs, cvid project, dval* result);
  int (*bsm_set_bind_time)(bsid bs, cvid project, int32_t time);
  int (*bsm_set_sync_time)(bsid bs, cvid project, int32_t time);
  int (*bsm_set_wa_time)(bsid bs, cvid project, int32_t time);

  // --- Called by the database layer ------------------------------------------------------
  // True when the path is owned by the product administrator (or the
  // Administrators group) and secured.
  int (*dbfperm_check)(const char* path);
  // Makes the administrator own the directory tree and secures it.
  int (*dbfperm_secure_dir)(const char* dir);
  // Sets the modify time to now inside its own manager transaction level.
  int (*cvm_update_modify_time)(cvid cv);
};

// Installs the engine's table (null: none); the previous one.  The table
// must stay valid while installed.
const engsvc* engsvc_set(const engsvc* table);
// The installed table, or null in every program but the engine.
const engsvc* engsvc_get();

// --- Real helpers ---------------------------------------------------------------------
// Looks a status code up in the engine's access-control status table: the
// name, or null when the code is not in it.  Installed by the engine.
typedef const char* (*acs_status_lookup_fn)(int code);
acs_status_lookup_fn acs_set_status_lookup(acs_status_lookup_fn fn);
// The status name of the code: "" for 0, the table's name for a known code,
// else "0x%04X" of the code in one buffer that the next such call
// overwrites.
const char* acs_int_to_status(int code);
// An id list holding only its terminating 0 / a text list holding only its
// terminating null, allocated in the pool; null when the pool cannot
// supply it.
int32_t* dbad_empty_entids(mtxid pool);
char** dbad_empty_strarr(mtxid pool);
