// Project structure from the side of the component versions: the member at
// a bind site, the root, children, parents, members and the projects that
// hold a component version, per-child counts and bind times, the combined
// query of one project level (members, chosen fields, bound and unbound
// bind sites), and the project-wide sync and work-area times.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "util/mtx.h"

// The child bound at bs in the project: 0 when none, -1 on a database
// failure.
int32_t dbcv_fetch_bindings(int32_t project, int32_t bs);
// The root member (the child bound under the project itself), or 0.
int32_t dbcv_asm_root(int32_t project);
// The parent's child of that name in the project: 0 when none, -1 on a
// database failure (two children of the name are one).
int32_t dbcv_child_by_name(int32_t parent, int32_t project, const char* name);
int32_t* dbcv_children(int32_t parent, int32_t project, mtxid pool);
int32_t* dbcv_parents(int32_t child, int32_t project, mtxid pool);
int32_t* dbcv_members(int32_t project, mtxid pool);
int32_t* dbcv_members_of_type(int32_t project, mtxid pool);
int32_t* dbcv_used_in(int32_t cv, mtxid pool);
int dbcv_is_member(int32_t child, int32_t project);
int32_t* dbcv_bound_bsites(int32_t project, int32_t child, mtxid pool);
// Pairs (child, bind-site count) ended by 0, valid until the next call.
int32_t* dbcv_children_bs_count_ary(int32_t project, int32_t parent);
// Triples (name, child id, create_time) ended by null, valid until the
// next call.
char** dbcv_children_bindtime_ary(int32_t project, int32_t parent);

// The level below parent (0: the project itself).  1 with the three lists
// set; 0 on an unknown field name (the lists unchanged) or a failure.
int dbcv_bsites_bindings_attrs(int32_t project, int32_t parent, const char* const* fields, int nfields,
                               mtxid pool);
const int32_t* dbcv_bsites_bindings_attrs_cvs();
const int32_t* dbcv_bsites_bindings_attrs_bsites();
char* const* dbcv_bsites_bindings_attrs_attrs();

int dbcv_set_sync_time(int32_t project, int time);
int dbcv_set_wa_time(int32_t project, int time);

// Test seam: forgets the combined query's column choice and the lists.
void dbcv_proj_reset();
