// The bind-site manager: creating, changing and deleting bind sites,
// binding, unbinding and rebinding children (with the removal of orphaned
// bindings and the carrying over of sub-bindings, synchronously or through
// scheduler jobs), the candidate and label queries and the reads.  The
// methods of a bind site's type ("bind", "rebind", "pre_rebind",
// "post_rebind", "set_descriptor", "candidates", "labels") run in place of
// the built-in forms when the type has them.
//
// Conventions: flags answer 1, or 0 for a refusal or failure with its
// message pushed; bsm_create answers the new id, 0 refused, -1 failed.
// Ids from interpreted code that are negative are refused with 4301.
// Every change runs inside one manager transaction (MgrTx).
//
// Main thread only.
#pragma once
#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

bsid bsm_create(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next);
// The create of a derive: checks first, the quick insert with the
// descriptor, no modify time.
bsid bsm_create_copy(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next);
int bsm_delete(bsid bs);
int bsm_set_tag(bsid bs, const char* tag);
int bsm_set_descriptor(bsid bs, const char* descriptor);
int bsm_set_next(bsid bs, bsid next);
int bsm_set_ui_info(bsid bs, const dval* value);

int bsm_bind(bsid bs, cvid project, cvid child);
int bsm_dflt_bind(bsid bs, cvid project, cvid child);
int bsm_rebind(bsid bs, cvid project, cvid child);
int bsm_dflt_rebind(bsid bs, cvid project, cvid child);
// The job that carries the rebind's result, or 0.
int bsm_rebind_async(bsid bs, cvid project, cvid child);

int bsm_candidates(mtxid pool, bsid bs, dval* result);
int bsm_dflt_candidates(mtxid pool, bsid bs, dval* result);
int bsm_labels(mtxid pool, bsid bs, dval* result);
int bsm_ui_info(mtxid pool, bsid bs, dval* result);

cvid bsm_type_cv(bsid bs);
cvid bsm_owner(bsid bs);
const char* bsm_tag(bsid bs);
const char* bsm_descriptor(bsid bs);
bsid bsm_next(bsid bs);
bsid bsm_previous(bsid bs);
bsid bsm_last(cvid owner);
int bsm_is_bound(bsid bs, cvid project);
cvid bsm_binding(bsid bs, cvid project);
int bsm_get_bind_time(bsid bs, cvid project, dval* result);
int bsm_set_bind_time(bsid bs, cvid project, int32_t time);
int bsm_get_sync_time(bsid bs, cvid project, dval* result);
int bsm_set_sync_time(bsid bs, cvid project, int32_t time);
int bsm_get_wa_time(bsid bs, cvid project, dval* result);
int bsm_set_wa_time(bsid bs, cvid project, int32_t time);

// The bind-site pool, opened on first use and kept.
mtxid bsm_get_mtxid();
// Forgets the method cache (registered with the managers' cache registry).
void bsm_reset_cache();
// Fills the bind-site manager's entries of the engine's service table and
// registers the method cache.
void bsm_fill_engsvc(engsvc* table);
