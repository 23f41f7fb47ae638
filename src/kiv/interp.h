// Calls from native code into interpreted code, every interp_ function:
// the process's start-up (interp_start.cpp); the argument record kivargs
// and interp_call, which runs one interpreted function given by module and
// function name (or module index) with a list of value cells and returns
// its result cell, resolved links kept in a cache keyed "module:function"
// for the life of the process (interp_call.cpp); and the calls by name: the
// typed variadic interp_call_by_name, the remaining argument-record
// builders, the local call with a text result, and the by-name remote calls
// behind the rfc builtins (interp_cbn.cpp).
//
// Texts returned by interp_call_local and interp_rfc_call_by_name2 live in
// one buffer per operation, valid until its next call.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/mtx.h"

struct OSET;         // kiv.obj/oset.h
struct ccall_entry;  // kiv/ccall.h

// Starts the interpreter of this process, once, before any interpreted code
// runs: the object set that code runs in, the builtin modules (a list of
// tables ended by null; null for none), the call trace and line profiler,
// and the executor's polling point, which delivers pending signals.  1.
int interp_start(OSET* set, const ccall_entry* const* modules);

constexpr int INTERP_MAXARGS = 20;
// Module and function names together (the cache key without its colon).
constexpr size_t INTERP_MAX_KEY = 198;

// Messages.
constexpr int32_t INTERP_MSG_NO_FUNC = 3000;     // "unknown function name: %1"
constexpr int32_t INTERP_MSG_NO_MODULE = 3001;   // "unknown module name: %1"
constexpr int32_t INTERP_MSG_MISSING = 3002;     // "missing function arguments"
constexpr int32_t INTERP_MSG_CONVERSION = 3003;  // "illegal function argument conversion"
constexpr int32_t INTERP_MSG_EXTRA = 3004;       // "extra function arguments"
constexpr int32_t INTERP_MSG_NOMEM = 3005;       // "out of memory"

// Argument record, in a pool of its own.
struct kivargs {
  mtxid pool;
  int32_t numargs;
  dval args[INTERP_MAXARGS];
};

// A record in a new pool attached below parent; null after 3005.
kivargs* interp_newargs(mtxid parent);
void interp_freeargs(kivargs* a);  // closes the record's pool
mtxid interp_argspool(const kivargs* a);
// Appends a copy of the cell (its storage is not duplicated); asserts
// "kivargs->numargs < INTERP_MAXARGS".  1.
int interp_dvalarg(kivargs* a, const dval* cell);
// An integral cell of base type 1-10 (or 17).  1.
int interp_intarg(kivargs* a, int32_t value, int bt);
// A string cell holding a copy of the text in the record's pool.  1, or 0
// after 3005.
int interp_strarg(kivargs* a, const char* text);

// Runs function fname of the module (index, or -1 and the name mname): its
// module is initialised first (__INIT__ once).  args may be null.  With
// check the arguments are compared with the declared parameters (3002,
// 3003, 3004) and converted where needed.  With result the function's
// result is moved (or, when it is a pointer, its target copied) into pool:
// the void cell {0x11010000, MTXID_BAD, 0} when it left nothing.  1, or 0
// with the messages on the error stack.
int interp_call(mtxid pool, OSET* set, int32_t module, const char* mname, const char* fname,
                kivargs* args, int check, dval* result);
// interp_call runs started since process start.
int interp_call_count();
// Runs the module's __INIT__ once.  1 or 0.
int interp_init_module(OSET* set, int32_t module, const char* mname);
// Drops every cached link of the module (used when it is loaded again).
void interp_unlink_module(const char* mname);

// --- Argument records (the rest of the interp_*arg family) -------------------
// An integral cell with the generic flag set.  1.
int interp_gnrcintarg(kivargs* a, int32_t value, int bt);
// A float cell (single precision).  1.
int interp_fltarg(kivargs* a, double value);
// For a set array: a copy of each element in order (the element's generic
// flag cleared for the copy).  An unset array appends nothing.  1, or 0
// when the record would hold more than INTERP_MAXARGS cells (3004).
int interp_aryelemargs(kivargs* a, const dval* ary);
// Array values built in the record's pool from native arrays: elements of
// base type elem_bt (1-10) from a zero-terminated list; floats from a
// counted list; texts from a null-terminated list.  1, or 0 after 3005.
int interp_aryarg(kivargs* a, const int32_t* values, int elem_bt);
int interp_fltaryarg(kivargs* a, const float* values, int32_t count);
int interp_straryarg(kivargs* a, const char* const* texts);

// --- interp_call_by_name ---------------------------------------------------------
// interp_call_by_name(pool, result_bt, [elem_bt when result_bt is 13],
//   [result address unless result_bt is 17], module, function,
//   (bt, value)..., BT_VOID)
// Arguments by base type: 1-10 an int; 11 a double; 12 a text; 13 the
// element type, then for 1-10 a zero-terminated int32_t list, for 11 a count
// (int) and a float list, for 12 a null-terminated text list; 15 the address
// of a cell (copied).  Results: 1-10 int32_t*, 11 float*, 12 char** (a copy
// in pool); 13 with elements 1-10 int32_t** (zero-terminated), 11 float**
// followed by an int32_t* for the count, 12 char*** (null-terminated), all in
// pool.  Runs the function through exec_get_objset without argument checks.
// 1, or 0 with the messages on the error stack; a result of another type
// than asked fails without a message.
int interp_call_by_name(mtxid pool, int result_bt, ...);

// --- Local and remote calls with an argument array ------------------------------
// Runs module:function here with the elements of args (a generic holding an
// array) as checked arguments; the result in the text form ("" when there
// is none).  Null on failure (3003 when args is not a generic array).
const char* interp_call_local(const char* module, const char* func, const dval* args);
// One-way call of module:function at address with two arguments.  1 or 0.
int interp_rfc_call_by_name(const char* address, const char* module, const char* func,
                            const dval* v1, const dval* v2);
// Calls module:function at address with the elements of args as arguments
// and a generic result; time-out 0 with an empty address or "self" runs it
// locally.  The reply text ("" when none came or the call failed).
const char* interp_rfc_call_by_name2(const char* address, const char* module, const char* func,
                                     const dval* args, int timeout);
