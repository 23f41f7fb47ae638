// The instruction executor: execution contexts, the dispatch loop, calls
// and returns, link resolution with module initialisation, and the abort
// message.  Operand decoding is in kiv/exec_operand.h, the registry of
// references into storage in kiv/exec_refs.h, the hooks and ports other
// units install in kiv/exec_hooks.h; kiv/exec.h lists every exec_ header.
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
