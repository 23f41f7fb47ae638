// Calls by name from native code: the typed variadic interp_call_by_name,
// the remaining argument-record builders, the local call with a text
// result, and the by-name remote calls behind the rfc builtins.
//
// Texts returned by interp_call_local and interp_rfc_call_by_name2 live in
// one buffer per operation, valid until its next call.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/interp_call.h"
#include "util/mtx.h"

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
