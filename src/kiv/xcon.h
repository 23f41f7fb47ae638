// The instruction executor: execution contexts, the dispatch loop, operand
// decoding, calls and returns, link resolution with module initialisation,
// and the registry of references into storage that moves or goes away.
//
// A context (xcon) names the module, the shared execution stack, the frame
// and the program counter of one running interpreted function.  exec_run
// fetches the instruction at pc and calls the handler of its opcode from one
// table; a handler decodes its operand with exec_decode, works on the
// stack, advances pc (exec_next) and returns 1, or pushes a numbered message
// and returns 0.  On failure each active call reports one abort message,
// innermost first.
//
// Handlers of the typed operators (kiv/op_typed.h) and of the object
// operators (kiv/op_cvbs.h) live in their own units; the dispatch table that
// names them is fixed at compile time.  An opcode without an operation fails
// its instruction with 4301 (severity 2) naming the opcode.
//
// Runs on the process's main thread only.
#pragma once
#include <cstdint>

#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv/dval.h"
#include "kiv/xstk.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

struct OSET;  // the object set (kiv.obj/oset.h)

// --- Messages the executor pushes (severity 2 unless noted) ----------------------
constexpr int32_t EXEC_MSG_NOMEM_INIT = 3005;  // "out of memory" (module initialisation)
constexpr int32_t EXEC_MSG_UNINIT = 4300;      // "Attempt to access uninitialized data"
constexpr int32_t EXEC_MSG_TEXT = 4301;        // "%1": abort text (severity 4), plain failures (2)
constexpr int32_t EXEC_MSG_BAD_RFC = 4302;     // "Incorrect remote function call"
constexpr int32_t EXEC_MSG_NO_MODULE = 4304;   // "Unknown module name (%1) in function call"
constexpr int32_t EXEC_MSG_NO_FUNC = 4305;     // "Unknown function name (%1) in function call"
constexpr int32_t EXEC_MSG_RFC_FAILED = 4306;  // "Remote function call failed: %1:%2"
constexpr int32_t EXEC_MSG_STALE_PTR = 4308;   // "Attempt to de-reference an invalidated pointer" (sev 1)
constexpr int32_t EXEC_MSG_TYPE_ASSIGN = 4309; // "Run-time detected type mismatch during assignment ..."
constexpr int32_t EXEC_MSG_NOMEM = 4310;       // "This session cannot obtain needed virtual memory ..."

constexpr int EXEC_MAX_REFS = 100;       // entries of the reference registry
constexpr int EXEC_MAX_CHECKED_ARGS = 20;  // arguments compared by the modified-argument check
constexpr int EXEC_MAX_TMP = 10;         // scratch copies one instruction may take

// The void result of calls with nothing to return: void, generic, INIT.
constexpr uint32_t EXEC_VOID_RESULT_TYPE = 0x11810000;

// --- Contexts --------------------------------------------------------------------
struct xcon {
  OSET* objset;        // exec_objset
  int32_t module;      // objid of the module in the object set
  XSTK* stack;         // shared by every context of one top-level call
  int32_t frame;       // stack pointer of the frame base, -1 without a frame
  OSEG* iseg;          // the module's INST segment (locked while in use), null
  INST* pc;            // the current instruction inside iseg, null
  ::mtxid pool;         // "mtxid": activation pool, MTXID_BAD until first needed
  xcon* oldxcon;       // the calling context, null at top level
  uint32_t signature;  // XCON_SIGNATURE
};

constexpr OSET* OBJSET_BAD = nullptr;

inline void exec_check(const xcon* x) {
  KIV_NIL(x);
  KIV_ASSERT(x->signature == XCON_SIGNATURE);
}

// Sets the process's object set once (asserts "exec_objset == OBJSET_BAD").
int exec_set_objset(OSET* set);
// Asserts "exec_objset != OBJSET_BAD".
OSET* exec_get_objset();
// A context in pool for the module and stack: frame -1, no instruction
// segment, pc null, pool = the given pool, no oldxcon.  The first call runs the
// one-time set-up.  Null after 4310.
xcon* exec_new_xcon(mtxid pool, int32_t module, XSTK* stack);
inline XSTK* exec_get_xstk(const xcon* x) { exec_check(x); return x->stack; }
inline INST* exec_get_pc(const xcon* x) { exec_check(x); return x->pc; }
inline int exec_set_pc(xcon* x, INST* pc) { exec_check(x); x->pc = pc; return 1; }
// The activation pool, opened on first use; MTXID_BAD after 4310.
mtxid exec_open_mtxid(xcon* x);
inline mtxid exec_get_mtxid(xcon* x) {
  exec_check(x);
  return x->pool != MTXID_BAD ? x->pool : exec_open_mtxid(x);
}
// The context whose instruction runs now; null outside exec_run.
xcon* exec_current();

// Advances pc by one instruction.  1 (a handler's usual return).
inline int exec_next(xcon* x) { ++x->pc; return 1; }

// --- Dispatch --------------------------------------------------------------------
typedef int (*exec_handler)(xcon* x);
// Fails an instruction for which no operation exists: pushes 4301 with
// severity 2 and a text naming what is missing ("Kivran opcode PAT (21) is
// not supported", or the caller's own text).  0.
int exec_unsupported(xcon* x);
int exec_fail_text(const char* text);

// The dispatch loop: 1 when the function returned (FRET, pc left on it), 0
// on failure (after one abort message for this context).  Every
// EXEC_POLL_INTERVAL instructions it calls the polling function (pending
// signals are delivered there), so that an interrupt is acted on while
// interpreted code runs.
int exec_run(xcon* x);
constexpr int32_t EXEC_POLL_INTERVAL = 1 << 14;
// Sets the polling function (null: none); the previous one.
typedef void (*exec_poll_fn)();
exec_poll_fn exec_set_poll(exec_poll_fn fn);
// Test seam: from now on runs fail (4301) once budget more instructions
// have run, counted in all runs together; a negative budget removes the
// limit.
void exec_set_instruction_budget(int64_t budget);
// Performs the call instruction at the caller's pc (FCALL/PFCALL; check:
// the argument-modified check, on for calls from native code).  1 or 0.
int exec_call(xcon* caller, int check);

// --- Operands ----------------------------------------------------------------------
constexpr int OL_IMMEDIATE = 1;  // the static immediate cell
constexpr int OL_STACK = 2;      // a stack cell (or a scratch copy of one)
constexpr int OL_SEGMENT = 3;    // an entry of a module's segment
constexpr int OL_ABSOLUTE = 4;   // any other storage: a field, an element, a target

struct opdesc {
  int loc;           // OL_*
  ::dval* cell;       // "dval": the value cell
  int32_t module;    // OL_SEGMENT: the module, else -1
  oseginx segref;    // OL_SEGMENT: the entry, else -1
  int32_t stackptr;  // OL_STACK: the stack pointer, else -1
};

// Decodes the operand of inst (normally x->pc).  pop: a STK operand at
// depth 0 is popped (without release).  create: the cell may be unset (a
// place to write); without it an unset cell is 4300.  1 or 0 after a message.
// A STK operand is a scratch copy of the stack cell (valid for the current
// instruction); its stackptr names the original.
inline int exec_decode(opdesc* od, xcon* x, const INST* inst, int pop, int create);
// Decodes the cell at stackptr (-1: the top) as a STK operand of depth 0.
inline int exec_decode_tos(opdesc* od, xcon* x, int32_t stackptr, int pop, int create);
// The general forms of the two (the inline ones take the common cases).
int exec_decode_any(opdesc* od, xcon* x, const INST* inst, int pop, int create);
int exec_decode_tos_any(opdesc* od, xcon* x, int32_t stackptr, int pop, int create);
// The target of a pointer cell; any other cell itself.  Null only for a
// pointer whose target cannot be reached (invalidated, segment not loaded),
// after 4308 or the loader's message.
dval* exec_deref(xcon* x, dval* cell);

// The static scratch cell that handlers build scalar results in.
inline dval* exec_scratch();
// A scratch copy of a cell for the current instruction (at most
// EXEC_MAX_TMP per instruction).
inline dval* exec_tmp(const dval* cell);

// --- Links and modules ---------------------------------------------------------------
// Resolves an LT_FUNC entry: module by name (given, else from the calling
// module's MSYM entry), initialised once, exported function by name (given,
// else from the FSYM entry).  4304 / 4305 on failure.  "__INIT__" that the
// module lacks succeeds without linking.
int exec_link_func(OSET* set, int32_t caller, LINK* link, const char* mname, const char* fname);
// Fills the module and function names of an LT_RFUNC entry.
int exec_link_rfunc(OSET* set, int32_t caller, LINK* link);
// Resolves an LT_DATA entry to the exported data symbol's cell.
int exec_link_data(OSET* set, int32_t caller, LINK* link);
// Runs the module's __INIT__ once (its initialised flag is set first).
int exec_init_module(OSET* set, int32_t module);
// The texts that link entries carry as 32-bit handles (module and function
// names): a handle for a text (interned for the life of the process, 0 when
// memory runs out) and the text of a handle (null for 0).
uint32_t exec_name_handle(const char* text);
const char* exec_name_text(uint32_t handle);

// Reports "Kivran execution aborted in module %s, file %s, line %d" for the
// context's current instruction (4301, severity 4).  Under an abort tag the
// message goes below everything pushed since the tag was made, so that a
// flush prints the failure first and then the abort lines innermost first;
// without one it is pushed.  1.
int exec_abort_message(xcon* x);
// Sets the error tag for abort messages (0: none); the previous one.  A
// top-level call from native code sets one for its run.
int exec_set_abort_tag(int tag);

// --- Pointers and references ---------------------------------------------------------
// Pushes a pointer to the decoded operand: RELP for a stack cell, SINX for a
// segment entry, ABSP for other storage.  With reg an ABSP pointer is
// registered in the reference registry, which follows the storage when it
// moves and clears the pointer when it goes away.  1, or 0 after 1200/4310
// (4310 also when the registry is full).
int exec_push_ref(xcon* x, const opdesc* od, int reg);
// Pops count cells from the top down, releasing what they own and
// unregistering registered references.  1.
int exec_pop(XSTK* s, int32_t count);
// Storage-movement reports (installed as the value layer's hooks by the
// first context).
int exec_tracks_refs();
int exec_relocate_refs(const void* old_start, const void* old_end, const void* new_start);
int exec_invalidate_refs(const void* start, const void* end);
// Number of registered references (for tests and diagnostics).
int exec_ref_count();
// Drops the registered references that live on a stack (xstk_destroy).
void exec_forget_stack(const XSTK* s);

// --- Call trace and line profiler hooks ------------------------------------------------
// Installed by the trace unit; with none installed, or while tracing and
// profiling are off, the executor pays one flag test per call or instruction.
struct exec_trace_hooks {
  int (*active)();  // nonzero when trace-all is on or the trace table holds names
  int (*applies)(const char* module, const char* func);
  void (*call)(xcon* x, const char* module, const char* func, int nargs);
  void (*ret)(xcon* x, const char* module, const char* func, int nargs);
  void (*result)(xcon* x, int has_result);
  int (*setup)();  // the one-time set-up; 0 after 4310
  // Profiling: on flag, the loop's per-instruction driver.
  int (*profiling)();
  void (*profile_before)(xcon* x);
  void (*profile_after)(xcon* x, const INST* inst);
  void (*profile_call)();  // a call sets the last position to (-1, -1)
  int (*to_stderr)();      // the trace stream is standard error
  void (*log_line)(const char* text);  // else: a stamped line in the personal log
  // A call starts (1: it masks the calls it makes until mask_leave).
  int (*mask_enter)(const char* module, const char* func);
  void (*mask_leave)();
};
const exec_trace_hooks* exec_set_trace_hooks(const exec_trace_hooks* hooks);
// The remote-call trace lines, installed by the trace unit beside the hooks:
// the call (arguments the top nargs cells) and its end (with has_result the
// result on top).
typedef void (*exec_trace_remote_fn)(xcon* x, const char* module, const char* func, int n);
void exec_set_remote_trace(exec_trace_remote_fn call, exec_trace_remote_fn ret);

// --- Native calls -----------------------------------------------------------------
// CCALL/PCCALL hand the context, the link entry and the module and function
// names to the native-call dispatcher, which runs the builtin, pops the
// arguments, pushes the result (CCALL) and reports failure (1 or 0; the
// executor advances pc on success).  Without a dispatcher the instruction
// fails with 4301.
typedef int (*exec_ccall_fn)(xcon* x, LINK* link, const char* module, const char* func);
exec_ccall_fn exec_set_ccall(exec_ccall_fn fn);

// --- Remote calls ------------------------------------------------------------------
// The remote-call layer's two operations the executor needs, installed by
// that layer: the payload prefix and the call itself.  reply receives a
// malloc'd text (or null when none came); the call returns 1 or 0.
struct exec_rfc_port {
  char* (*call_prefix)(mtxid pool, int oneway, int result_bt, const char* module,
                       const char* func);
  int (*call)(mtxid pool, const char* address, int timeout, const char* payload,
              int32_t payload_len, char** reply, int32_t* reply_len);
};
const exec_rfc_port* exec_set_rfc_port(const exec_rfc_port* port);

// --- Inline fast paths ----------------------------------------------------------------
namespace exec_detail {
constexpr int32_t TMP_FIRST = 256;  // scratch copies held in the first block
extern int32_t tmp_base, tmp_next;
extern dval tmp_first[TMP_FIRST];
dval* tmp_more(const dval* cell);
extern dval scratch;  // exec_scratch's cell

// A cell that decoding takes as it is: no pointer, set unless create.
inline bool plain_cell(const dval* c, int create) {
  uint32_t t = c->type;
  return ((t >> 24) != uint32_t(BT_POINTER) || (t & DVAL_GENERIC)) && (create || (t & INIT));
}

inline void stack_desc(opdesc* od, dval* cell, int32_t index) {
  od->loc = OL_STACK;
  od->cell = cell;
  od->module = -1;
  od->segref = -1;
  od->stackptr = index + XSTKPTR_BASE;
}
}  // namespace exec_detail

inline dval* exec_scratch() { return &exec_detail::scratch; }

inline dval* exec_tmp(const dval* cell) {
  using namespace exec_detail;
  int32_t i = tmp_next;
  if (i - tmp_base < EXEC_MAX_TMP && i < TMP_FIRST) {
    tmp_next = i + 1;
    tmp_first[i] = *cell;
    return &tmp_first[i];
  }
  return tmp_more(cell);
}

inline int exec_decode(opdesc* od, xcon* x, const INST* inst, int pop, int create) {
  // The common case: a frame cell without modifiers that holds no pointer.
  if (((inst->word >> 8) & 0x7F) == uint32_t(AMT_FRAME << 4) && x->frame != -1) {
    const XSTK* s = x->stack;
    int64_t index = int64_t(x->frame) - XSTKPTR_BASE + inst->operand;
    if (index >= 0 && index < s->seg->numused) {
      dval* c = xstk_cells(s) + index;
      if (exec_detail::plain_cell(c, create)) {
        exec_detail::stack_desc(od, c, int32_t(index));
        return 1;
      }
    }
  }
  return exec_decode_any(od, x, inst, pop, create);
}

inline int exec_decode_tos(opdesc* od, xcon* x, int32_t stackptr, int pop, int create) {
  XSTK* s = x->stack;
  int32_t n = s->seg->numused;
  int32_t index = stackptr == XSTKPTR_BAD ? n - 1 : stackptr - XSTKPTR_BASE;
  if (index >= 0 && index < n) {
    dval* c = xstk_cells(s) + index;
    if (exec_detail::plain_cell(c, create)) {
      exec_detail::stack_desc(od, exec_tmp(c), index);
      if (pop && index == n - 1) s->seg->numused = n - 1;
      return 1;
    }
  }
  return exec_decode_tos_any(od, x, stackptr, pop, create);
}
