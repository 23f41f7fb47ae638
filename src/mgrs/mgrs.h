// Manager transactions and events: one level of the database layer's nested
// transaction per manager operation; events sent to the interpreted module
// repevent (queued while a level is open, released by the outermost commit,
// dropped by the outermost rollback); the filter that suppresses attribute
// events named by the model attribute no_or_event_attrs; and the one
// registry of the managers' caches, emptied by mgrs_uncache and by every
// rollback that ends the outermost level.
//
// Levels come from interpreted code too (the dbi builtins), so every level
// is checked against the database layer's and a wrong one is refused with
// message 4301 instead of tripping the layer's assertions.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/mtx.h"

// A manager transaction level: the database layer's nesting level after the
// start (1 outermost), 0 for failure.
typedef int mgrs_tx;

// The manager pool, opened on the first call and kept; MTXID_BAD when it
// cannot be opened.
mtxid mgrs_get_mtxid();
int mgrs_in_tx();

// Begins one level; 0 when the layer refuses (a doomed transaction, BEGIN
// WORK failing).
mgrs_tx mgrs_start_tx();
// 1, or 0: a level that is not the current one (4301), or a failed commit,
// after which the level is rolled back and 15400 pushed.
int mgrs_commit_tx(mgrs_tx level);
// Rolls the level back (1 on success).  A level outside 0..current is
// refused with 4301.  Ending the outermost level drops the queued events and
// empties the caches.
int mgrs_cancel_tx(mgrs_tx level);

// Serves one remote-call request through the request runner (exec_rfc_request,
// same arguments and answer), then rolls back every level the request opened
// and left open: interpreted code cannot catch an abort, so a request that
// fails between its start and its commit would otherwise leave every later
// request running, uncommitted, inside its level.  The rollback is said in
// one line on standard error.
int mgrs_serve_request(mtxid pool, const char* payload, int32_t payload_len, char** reply,
                       int32_t* reply_len);

// Raises one event: kind, the object (base type 7 or 4, id) and the
// argument (base type 7 or 4 and an id; 17 for none, then text as a string
// when not null, else void).
void mgrs_send_event(int kind, int obj_bt, int32_t obj_id, int arg_bt, int32_t arg_id, const char* text);
// Nonzero when the event is to be sent.
int mgrs_event_wanted(int kind, int obj_bt, int32_t obj_id, int arg_bt, int32_t arg_id, const char* text);

// Empties the database layer's caches, then every registered manager cache
// in the order of registration.
void mgrs_uncache();
// Adds a reset function to the registry (once; a second registration of
// the same function is ignored).
void mgrs_register_cache(void (*reset)());

// The filter's reads, until the managers that own them exist: the model of
// a component version (-1 on failure) and an inherited attribute read
// without method code into pool (1, the value in *value; 0 on failure).
// Null entries: the model from the database layer, and no attribute read
// (the read fails).
struct mgrs_filter_reads {
  int32_t (*model)(int32_t cv);
  int (*attr_value)(int32_t cv, const char* name, mtxid pool, dval* value);
};
void mgrs_set_filter_reads(const mgrs_filter_reads* reads);

// Test seam: forgets the filter text (the registry and the pool stay).
void mgrs_reset_filter();
