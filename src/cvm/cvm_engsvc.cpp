// The component-version manager installed in the engine: its entries of
// the service table, its caches in the managers' registry, and the steps
// the attribute manager takes from it.
#include "am/ama_seams.h"
#include "cvm/cvm.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_query.h"
#include "mgrs/mgrs.h"

namespace {

// Connects the component-version manager to the rest of the engine. Filling the service table does
// three jobs in one call: it registers the cache emptying, hands the attribute manager a small set
// of function pointers, and stores the manager's operations in the caller's table. The name helper
// in that set answers null for an id of 0 or below without asking the database layer, so its
// callers must be ready for null.
const char* fullname_for_messages(cvid cv) { return cv > 0 ? dbcv_four_part_name(cv) : nullptr; }

// The initialisers are matched by position, so their order must follow the fields of ama_cvm_ops.
// Two swapped entries with the same signature, such as the first two, would still compile and run
// the wrong step.
const ama_cvm_ops kForAttributes = {cvm_super_type,         cvm_model,          cvm_type_cv,
                                    fullname_for_messages,  cvm_update_modify_time, cvm_change_builtin,
                                    cvm_set_type,           cvm_set_status,     cvm_set_supertype};

}  // namespace

// Passing null puts access control's own steps back, so replacements set by one test do not carry
// over into the next.
void cvm_reset() {
  cvm_uncache();
  cvm_set_acs(nullptr);
}

void cvm_fill_engsvc(engsvc* t) {
  mgrs_register_cache(cvm_uncache);
  ama_set_cvm(&kForAttributes);
  t->cvm_identify = cvm_identify;
  t->cvm_identify_fullname = cvm_identify_fullname;
  t->cvm_create = cvm_create;
  t->cvm_dflt_create = cvm_dflt_create;
  t->cvm_derive = cvm_derive;
  t->cvm_dflt_derive = cvm_dflt_derive;
  t->cvm_delete = cvm_delete;
  t->cvm_dflt_delete = cvm_dflt_delete;
  t->cvm_exists = cvm_exists;
  t->cvm_fullname = cvm_fullname;
  t->cvm_objectname = cvm_objectname;
  t->cvm_dflt_objectname = cvm_dflt_objectname;
  t->cvm_displayname = cvm_displayname;
  t->cvm_dflt_displayname = cvm_dflt_displayname;
  t->cvm_type_cv = cvm_type_cv;
  t->cvm_asm_root = cvm_asm_root;
  t->cvm_model = cvm_model;
  t->cvm_super_type = cvm_super_type;
  t->cvm_type_by_name = cvm_type_by_name;
  t->cvm_children = cvm_children;
  t->cvm_parents = cvm_parents;
  t->cvm_bound_bsites = cvm_bound_bsites;
  t->cvm_asm_parents = cvm_asm_parents;
  t->cvm_asm_members = cvm_asm_members;
  t->cvm_asm_children = cvm_asm_children;
  t->cvm_binding_sites = cvm_binding_sites;
  t->cvm_ordered_bsites = cvm_ordered_bsites;
  t->cvm_predecessors = cvm_predecessors;
  t->cvm_successors = cvm_successors;
  t->cvm_all_predecessors = cvm_all_predecessors;
  t->cvm_all_successors = cvm_all_successors;
  t->cvm_model_types = cvm_model_types;
  t->cvm_tagged_bsites = cvm_tagged_bsites;
  t->cvm_is_predecessor_of = cvm_is_predecessor_of;
  t->cvm_add_predecessor = cvm_add_predecessor;
  t->cvm_delete_predecessor = cvm_delete_predecessor;
  t->cvm_traverse = cvm_traverse;
  t->cvm_traverse_next = cvm_traverse_next;
  t->cvm_ui_info = cvm_ui_info;
  t->cvm_set_ui_info = cvm_set_ui_info;
  // Only the built-in form enters this table; cvm_set_status is handed to the attribute manager
  // through kForAttributes instead.
  t->cvm_dflt_set_status = cvm_dflt_set_status;
  t->cvm_copy_parts = cvm_copy_parts;
  t->cvm_relate = cvm_relate;
  t->cvm_unrelate = cvm_unrelate;
  t->cvm_dflt_relate = cvm_dflt_relate;
  t->cvm_dflt_unrelate = cvm_dflt_unrelate;
  t->cvm_relate_nomodtime = cvm_relate_nomodtime;
  t->cvm_unrelate_nomodtime = cvm_unrelate_nomodtime;
  t->cvm_related_cvs = cvm_related_cvs;
  t->cvm_relationships = cvm_relationships;
  t->cvm_relation_create_time = cvm_relation_create_time;
  t->cvm_set_relation_create_time = cvm_set_relation_create_time;
  t->cvm_set_wa_times = cvm_set_wa_times;
  t->cvm_set_sync_times = cvm_set_sync_times;
  t->cvm_attribute_values = cvm_attribute_values;
  t->cvm_update_modify_time = cvm_update_modify_time;
}
