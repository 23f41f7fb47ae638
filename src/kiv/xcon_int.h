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

// --- Decoded code ---------------------------------------------------------------------
// Each INST segment is decoded once, when its code first runs, into one
// xc_op per instruction (at the same index) and one more past the end: the
// plain loop's case for it, with the operand resolved (frame offset,
// immediate, jump distance checked to land inside the code).  A decoded
// case that meets anything else (another type, no room, a pointer) goes to
// the general case of its opcode, which reads the instruction itself and
// ends in the opcode's handler, so messages, traces and the profiler see
// exactly what they see without it.  The profiled loop never uses it.
enum xc_kind : uint8_t {
  // The general cases, one per opcode group, reading the instruction.
  XK_HANDLER, XK_PUSH, XK_PINC, XK_PDEC, XK_BINOP, XK_COMPARE, XK_JUMP, XK_FRET, XK_CALL,
  XK_SPUSH, XK_ASSIGN, XK_PASSIGN,
  // Decoded forms.
  XK_PUSH_FRM,     // PUSH FRM a
  XK_PUSH_IMM,     // PUSH IMM a of integer or boolean type aux
  XK_PINC_FRM,     // PINC (arg) FRM a
  XK_PDEC_FRM,     // PDEC (arg) FRM a
  XK_ADD_IMM,      // ADD IMM (integer) a
  XK_SUB_IMM,      // SUB IMM (integer) a
  XK_ADD_FRM,      // ADD FRM a
  XK_ADD_STK,      // ADD STK 0
  XK_CMP_IMM,      // comparison with IMM (integer) a; aux the mask of the outcomes that hold
  XK_CMP_FRM,      // the same with FRM a
  XK_CMPJ_IMM,     // XK_CMP_IMM followed by a decoded XK_JUMP_IF (arg: its sense)
  XK_CMPJ_FRM,     // XK_CMP_FRM the same
  XK_GOTO,         // JUMP (0) REL a
  XK_JUMP_IF,      // JUMP (1 or 2) REL a: taken on arg (1 true, 0 false)
  XK_ASSIGN_FRM,   // ASSIGN FRM a
  XK_PASSIGN_FRM,  // PASSIGN FRM a
  XK_SPUSH_N,      // SPUSH a (a >= 0)
  XK_PUSH_CMPJ,    // XK_PUSH_FRM followed by a decoded XK_CMPJ_IMM or XK_CMPJ_FRM
  XK_PUSH_INX,     // PUSH FRM+INX a: an element of an array or table
  XK_PASSIGN_INX,  // PASSIGN FRM+INX a: the same, assigned
  XK_END,          // past the last instruction
  XK_COUNT
};
struct xc_op {
  uint8_t kind;  // xc_kind
  uint8_t arg;
  uint8_t aux;   // XK_CALL: XC_CALL_*
  uint8_t spare;
  int32_t a;     // XK_CALL: its call record, or the callee's index within the module
};
constexpr uint8_t XC_CALL_OPEN = 0;   // not resolved yet (a: the call's record)
constexpr uint8_t XC_CALL_HERE = 1;   // within the module (a: the callee's index)
constexpr uint8_t XC_CALL_OTHER = 2;  // to another module (a: the call's record)
// The decoded form shares the instruction's index (and size).
static_assert(sizeof(xc_op) == sizeof(INST));
// The outcome mask of a comparison: bit 0, 1 or 2 set when it holds for
// l < r, l == r, l > r.
constexpr uint8_t XC_HOLDS[] = {1, 4, 3, 6, 2, 5};  // LESS GTR LEQ GEQ EQUAL NEQ
// 1 when the comparison of outcome mask holds for l and r, else 0.
inline int xc_holds(uint8_t mask, int32_t l, int32_t r) { return (mask >> ((l > r) - (l < r) + 1)) & 1; }

// The decoded form of the code segment, decoded now when it has none yet
// or the code changed size or place: its ops, one per instruction and the
// end.  Null after 4310 when memory runs out.
xc_op* xc_decode_code(OSEG* code);
struct xc_code_head {
  const void* data;  // the instructions it was decoded from
  int32_t count;
};
// The callee of a call to another module, kept for the call's op (its a):
// the module, the callee's code as the module record held it, and the index
// of its first instruction.  Valid while the record still holds that code.
struct xc_callee {
  OSEG* code;
  int32_t module;
  int32_t index;
};
// The call record of the call op o in the code segment's decoded form.
inline xc_callee* xc_callee_of(const OSEG* code, const xc_op* o) {
  auto* h = static_cast<xc_code_head*>(code->xcode);
  auto* ops = reinterpret_cast<xc_op*>(h + 1);
  return reinterpret_cast<xc_callee*>(ops + h->count + 1) + o->a;
}
inline xc_op* xc_code(OSEG* code) {
  auto* h = static_cast<xc_code_head*>(code->xcode);
  if (h && h->data == code->data && h->count == code->numused) return reinterpret_cast<xc_op*>(h + 1);
  return xc_decode_code(code);
}
