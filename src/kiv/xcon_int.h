// Pieces the executor's own units share (not for handlers).
#pragma once
#include <cstddef>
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

// --- Calls ----------------------------------------------------------------------------
// An interpreted call in progress: the callee's context and what its end
// needs.  exec_call keeps one on the native stack around a nested run; the
// plain loop keeps those of the calls it runs itself in a store of its own.
struct xc_call {
  xcon callee;
  oseginx entry;  // the callee's first instruction
  int n;          // arguments
  bool pf;        // PFCALL: no result
  bool locked;    // the callee's code is locked (another module)
};
// The loop finds a call's record from its callee's context.
static_assert(offsetof(xc_call, callee) == 0);
// The trace of a call that is traced: hooks and names.
struct xc_call_trace {
  const exec_trace_hooks* tr;
  const char* mname;
  const char* fname;
};
// The call instruction at c's pc: the callee's context over the arguments,
// its code found (and locked in another module).  1, or 0 after a message
// (what was taken is given back by xc_call_release).
int xc_call_enter(xcon* c, xc_call* k);
// After the callee's FRET: the result to the caller's stack, the frame and
// the arguments dropped, c's pc past the call.  1, or 0 after a message
// (with the callee's abort message where the callee is at fault).
int xc_call_leave(xcon* c, xc_call* k, const xc_call_trace* t, const dval* saved, int nsaved);
// Gives back the callee's code lock and activation pool.
void xc_call_release(xc_call* k);
// The levels of interpreted calls: all of them, those run inside a
// caller's loop (each with its record in loop_frames), and the lowest frame
// address calls may reach.
namespace exec_detail {
extern int call_depth, loop_levels, loop_capacity;
extern uintptr_t stack_floor;
extern xc_call* loop_frames;
}  // namespace exec_detail
// The native stack a call run inside its caller's loop counts as taking.
constexpr uintptr_t XC_LEVEL_BYTES = 512;
xc_call* xc_level_refused(uintptr_t here);
// Where the native stack stands in the caller (taken once by a loop, which
// then needs no frame pointer of its own).
uintptr_t xc_stack_here();
// A call level run inside the caller's loop, here the loop's stack
// position: its record, or null after the depth message when calls nest
// too deeply.
inline xc_call* xc_level_enter(uintptr_t here) {
  using namespace exec_detail;
  if (loop_levels < loop_capacity && here >= stack_floor + uintptr_t(loop_levels + 1) * XC_LEVEL_BYTES) {
    ++call_depth;
    return &loop_frames[loop_levels++];
  }
  return xc_level_refused(here);
}
inline void xc_level_leave() {
  --exec_detail::call_depth;
  --exec_detail::loop_levels;
}

// Drops registered references of the stack at positions >= size.
void xc_refs_cut(const XSTK* s, int32_t size);
// A result on its way to the caller's stack: cleared like the stack's own
// pointers when the storage it points into goes away (null: none).
void xc_set_inflight(dval* result);
// Installs the storage-movement hooks of the value layer.
void xc_refs_install();
