// What other units install in the executor: the call trace and line
// profiler hooks, the native-call dispatcher and the remote-call port.
// With none installed the executor pays one test per call or instruction.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/xcon.h"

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
