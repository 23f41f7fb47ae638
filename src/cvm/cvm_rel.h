// Relations between component versions: predecessors (the relation
// "successor" from the predecessor to its successor), named relations with
// their method attributes, the model's modify-time and event rules, and the
// relation queries.  The source of a relation is the receiver.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

constexpr const char CVM_SUCCESSOR[] = "successor";

int cvm_add_predecessor(cvid cv, cvid pred);
int cvm_delete_predecessor(cvid cv, cvid pred);
cvid* cvm_predecessors(mtxid pool, cvid cv);
cvid* cvm_successors(mtxid pool, cvid cv);
// Transitive; a loop in the stored history is walked once.
cvid* cvm_all_predecessors(mtxid pool, cvid cv);
cvid* cvm_all_successors(mtxid pool, cvid cv);
int cvm_is_predecessor_of(mtxid pool, cvid cv, cvid other);

int cvm_relate(cvid source, const char* name, cvid target);
int cvm_dflt_relate(cvid source, const char* name, cvid target);
int cvm_relate_nomodtime(cvid source, const char* name, cvid target);
int cvm_unrelate(cvid source, const char* name, cvid target);
int cvm_dflt_unrelate(cvid source, const char* name, cvid target);
int cvm_unrelate_nomodtime(cvid source, const char* name, cvid target);
cvid* cvm_related_cvs(cvid cv, const char* name, int direction, mtxid pool);
char** cvm_relationships(cvid cv, mtxid pool);
int cvm_relation_create_time(cvid source, const char* name, cvid target, dval* result);
int cvm_set_relation_create_time(cvid source, const char* name, cvid target, int32_t time);

// The modify-time rule of a relation change (1 when it held).
int cvm_touch_related(cvid source, const char* name, cvid target);
// The events of a relation change, as the model's lists ask.
void cvm_send_relation_events(cvid source, const char* name, cvid target, int added);
// The predecessor step of a derive: source becomes a predecessor of cv.
int cvm_derive_pred(cvid cv, cvid source);
// Removes every relation of cv, incoming ones first.
int cvm_unrelate_all(cvid cv);
