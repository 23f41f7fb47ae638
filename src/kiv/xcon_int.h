// Pieces the executor's own units share (not for handlers).
#pragma once
#include <cstdint>

#include "kiv/exec_hooks.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/xcon.h"

// Fast field reads of the hot paths (the same as the dval accessors).
inline int xc_bt(const dval* d) { return int(d->type >> 24); }
inline bool xc_is_pointer(const dval* d) {
  return (d->type >> 24) == uint32_t(BT_POINTER) && !(d->type & DVAL_GENERIC);
}
inline int32_t xc_ival(const dval* d) { return int32_t(d->w.word); }
inline void xc_set(dval* d, uint32_t type, mtxid uval, intptr_t word) {
  d->type = type;
  d->uval = uval;
  d->w.word = uintptr_t(word);
}

// The entry a reference names in a module's segment of kind segid; null
// after a message when the reference is of another kind, names no entry, or
// the segment cannot be loaded.
void* xc_entry(OSET* set, int32_t module, oseginx ref, int segid);
// The text a string reference names in the module's string segment; null
// when there is none.
const char* xc_text(OSET* set, int32_t module, oseginx ref);
// Name of the FSYM entry whose first instruction is entry, "(unknown)" when
// none (for traces).
const char* xc_func_name(OSET* set, int32_t module, oseginx entry);

// Scratch copies: each run keeps its own range, so a nested run (a native
// call that calls back) leaves the outer instruction's copies alone.
struct xc_tmp_scope {
  int32_t saved_base;
  xc_tmp_scope() : saved_base(exec_detail::tmp_base) { exec_detail::tmp_base = exec_detail::tmp_next; }
  ~xc_tmp_scope() {
    exec_detail::tmp_next = exec_detail::tmp_base;
    exec_detail::tmp_base = saved_base;
  }
};
void xc_tmp_reset();

// Error tag under which abort messages are placed (0: pushed on top).
int xc_abort_tag();

// The installed hooks (null when none).
extern const exec_trace_hooks* xc_trace;
extern exec_ccall_fn xc_ccall;
extern const exec_rfc_port* xc_rfc;
extern exec_trace_remote_fn xc_remote_call, xc_remote_return;

// Handlers of the executor's own opcodes.
int xc_op_ccall(xcon* x);
int xc_op_rfcall(xcon* x);

// Drops registered references of the stack at positions >= size.
void xc_refs_cut(const XSTK* s, int32_t size);
// A result on its way to the caller's stack: cleared like the stack's own
// pointers when the storage it points into goes away (null: none).
void xc_set_inflight(dval* result);
// Installs the storage-movement hooks of the value layer.
void xc_refs_install();
