// The call trace: a line for every call and return of a traced interpreted
// function, method, remote call or builtin, with the arguments and the
// result in their trace form.
//
// What is traced: everything while trace-all is on, else the calls whose
// module, function or "module:function" (for methods the receiver type name
// "compver", "bindsite", "array", "table" and the method name) is in the
// trace table.  The trace policy (trace_policy.h) has the last word: calls
// it excludes never appear, and the arguments and results of calls that
// carry secrets show as "***".
//
// Switches come from ZEP_TRACE at the one-time set-up, from the kivlib
// builtins (exec_start_trace ...) and from signal 25 of the POSIX layer,
// whose each delivery (at the next polling point, nrv_DeliverSignals)
// toggles trace-all.
//
// Lines go to the trace stream (standard error, or the personal log when
// one is set), each begun by the date stamp and the indent:
//   "12/21/2026 10:00:00   calling m:f(int(1), string(abc))\n"
//   "12/21/2026 10:00:00   return from m:f(int(1), string(abc)): int(2)\n"
//
// Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "kiv/dval.h"
#include "util/mtx.h"

struct xcon;

constexpr int32_t TRACE_MSG_UNKNOWN = 4303;  // "Unknown module/function name (%1) in start_trace"
constexpr int32_t TRACE_MSG_NOMEM = 4310;    // "This session cannot obtain needed virtual memory ..."

constexpr size_t TRACE_MAX_NAME = 255;       // a trace name's characters
constexpr int TRACE_DEFAULT_LENGTH = 3;      // elements of an array or table shown
constexpr size_t TRACE_MAX_STRING = 256;     // characters of a string shown

// --- Switches (the bodies of the kivlib trace builtins) -----------------------
void exec_start_trace();  // trace-all on
void exec_stop_trace();   // trace-all off, the trace table emptied
int exec_trace_is_set();  // the trace-all flag
// Checks the name and adds it to the trace table: a module of the object
// set, a function of any module, a receiver type name, "module:function" or
// "type:method" (module names need the executor's object set).  1, or 0
// after 4303 (also for a name over 255 characters) or 4310.
int exec_start_ftrace(const char* name);
int exec_stop_ftrace(const char* name);  // 1
int exec_ftrace_is_set(const char* name);
// The names of the trace table, copies in pool, ended by a null; null
// after 4310.
char** exec_traced_funcs(mtxid pool);
int exec_set_trace_length(int n);  // the new length
int exec_get_trace_length();

// The start-up trace asked for by a main program (the engine's -t switch):
// the set-up adds the name before it reads ZEP_TRACE.  Null cancels.
void exec_trace_request_startup(const char* name);

// --- Hooks for the executor, the operators and the dispatcher --------------------
// Installs this unit's trace and profile hooks in the executor.  1.
int exec_trace_install();
// The one-time set-up: the trace table, the start-up trace, the trace
// length, ZEP_TRACE and the signal-25 handler.  Later calls do nothing.  1,
// or 0 after 4310 (the next call tries again).
int exec_trace_setup();
// Nonzero when trace-all is on or the trace table holds names: the only
// test callers make while tracing is off.
int exec_trace_active();
// Whether a call of module:func (or a method type:method) is traced.
int exec_trace_applies(const char* module, const char* func);
// The call line; the arguments are the top nargs cells of the context's
// stack, the last on top.  Raises the indent.
void exec_trace_call(xcon* x, const char* module, const char* func, int nargs);
// The return line up to the closing parenthesis of the arguments (still on
// the stack); exec_trace_result ends it.
void exec_trace_return(xcon* x, const char* module, const char* func, int nargs);
// Ends the return line: with has_result ": " and the top cell (unless the
// call's result is hidden), then "\n"; flushes and lowers the indent.
void exec_trace_result(xcon* x, int has_result);
// The same two lines for a method call: "calling <receiver>:method(...)".
void exec_trace_method_call(xcon* x, const char* type_name, const char* method,
                            const dval* receiver, int nargs);
void exec_trace_method_return(xcon* x, const char* type_name, const char* method,
                              const dval* receiver, int nargs);
// A remote call: "calling remote m:f(" with the top nargs cells (pointers
// followed) in payload order, ")\n"; raises the indent.
void exec_trace_remote_call(xcon* x, const char* module, const char* func, int nargs);
// Its end: "return from f", with has_result ": " and the top cell, "\n";
// lowers the indent.
void exec_trace_remote_return(xcon* x, const char* module, const char* func, int has_result);
// The trace form of a value ("int(3)", "string(abc)", "array[int(1), ...]").
void exec_trace_value(FILE* out, const dval* cell);
int exec_trace_indent();  // the current indent level

// --- Stream, stamp and clock --------------------------------------------------------
// The personal log the trace goes to instead of standard error; null goes
// back to standard error.  The caller keeps the stream open.
void exec_trace_set_log(FILE* log);
FILE* exec_trace_stream();
// The date stamp: local "%m/%d/%Y %H:%M:%S" for standard error, UTC with
// " GMT" for any other stream (no trailing blank).  Valid until the next call.
const char* exec_trace_stamp(FILE* out);
// The clock of the stamps; null restores time().
typedef time_t (*exec_trace_clock_fn)();
void exec_trace_set_clock(exec_trace_clock_fn now);
