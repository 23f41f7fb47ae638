// Native calls: the builtin interface between interpreted code and native
// functions, and the dispatcher that the CCALL and PCCALL instructions use.
//
// A builtin is a row {"module:function", wrapper} of a module table; a table
// ends with the row {nullptr, nullptr}.  The master list ccall_modules (one
// per program, set once at start-up) is a null-ended list of tables,
// searched in list order: the first row of that name wins.
//
// A wrapper checks the argument count (3900) and kinds (3901), calls the
// implementation and stores the result with ccall_set_result.  Wrappers are
// normally generated from the implementation's signature (ccall_wrap.h).
//
// The first call through a link entry finds the row and keeps it in the
// entry (wrapper = list index + 1); later calls use it directly.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kiv.obj/link.h"
#include "kiv/dval.h"
#include "util/mtx.h"

struct xcon;

// --- Kinds of arguments and results -------------------------------------------
typedef int32_t ccall_kind;
constexpr ccall_kind CK_NONE = 0;         // no result
constexpr ccall_kind CK_INT = 1;          // base types 1-10: the 32-bit value
constexpr ccall_kind CK_FLOAT = 2;        // single-precision bits
constexpr ccall_kind CK_STRING = 3;       // const char*: NUL-terminated text
constexpr ccall_kind CK_BINARY = 4;       // const bnry*
constexpr ccall_kind CK_INTARY = 8;       // const int32_t*, zero-terminated, with its count
constexpr ccall_kind CK_FLTARY = 9;       // const float*, with its count
constexpr ccall_kind CK_STRARY = 10;      // const char* const*, null-terminated, with its count
constexpr ccall_kind CK_VALUE = 11;       // dval*: tables, composites, generics, passed unchanged
constexpr ccall_kind CK_BINARY_ARY = 12;  // const bnry* const*, null-terminated, with its count

// --- Limits and messages ------------------------------------------------------------
constexpr int CCALL_MAXARGS = 10;
// Module and function names together (the key without its colon).
constexpr size_t CCALL_MAX_KEY = 198;
// CCALL mode (the instruction's adm byte): a base type, 0x80 for an array of it.
constexpr int CCALL_MODE_ARRAY = 0x80;
constexpr int CCALL_MODE_NONE = 17;  // void: no result

constexpr int32_t CCALL_MSG_ARGCOUNT = 3900;   // "argument count mismatch in CCALL: %1"
constexpr int32_t CCALL_MSG_ARGTYPE = 3901;    // "argument type mismatch in CCALL: %1"
constexpr int32_t CCALL_MSG_UNKNOWN = 3902;    // "unknown function in CCALL: %1"
constexpr int32_t CCALL_MSG_NORESULT = 3903;   // "missing return value from CCALL: %1"
constexpr int32_t CCALL_MSG_BADRESULT = 3904;  // "bad return value type from CCALL: %1"
constexpr int32_t CCALL_MSG_TOOMANY = 3905;    // "too many arguments to function"
constexpr int32_t CCALL_MSG_ABORT = 3906;      // "program requested abort" (severity 0)
constexpr int32_t CCALL_MSG_UNSET = 3907;      // "uninitialized argument to CCALL" (severity 2)

// --- Records -------------------------------------------------------------------------
// One argument: its word (the kind's value: a number, float bits or an
// address) and, for the array kinds, its element count (0 otherwise).
struct ccall_value {
  intptr_t word;
  int32_t count;
};

// The result record.  The wrapper sets name (its builtin's "module:function",
// for messages) and, through ccall_set_result, kind and value; pool is the
// calling context's activation pool, where a builtin makes what it returns.
// count: element count of an array result, -1 when the array is terminated
// (a zero or null end mark; float arrays always carry a count).
struct ccall_result {
  const char* name;
  ccall_kind kind;
  intptr_t value;
  mtxid pool;
  int32_t count;
};

typedef int (*ccall_wrapper)(ccall_result* r, int argc, const ccall_kind* kinds,
                             const ccall_value* values);

struct ccall_entry {
  const char* name;  // "module:function"
  ccall_wrapper wrapper;
};

// --- The master list -------------------------------------------------------------------
// Sets the program's list (null-ended list of tables; the list and the
// tables must outlive the process's interpreted code) and installs
// ccall_dispatch as the executor's native-call operation.  Links made
// through an earlier list must not be used afterwards.
void ccall_set_modules(const ccall_entry* const* modules);
const ccall_entry* const* ccall_get_modules();

// The first row named key in list order and its handle (list index + 1), or
// null and 0.  Exact, case-sensitive.
const ccall_entry* ccall_find(const char* key, uint32_t* handle);
// The row of a handle (null for 0 or one beyond the list).
const ccall_entry* ccall_entry_of(uint32_t handle);
// Searches of the list made since process start (ccall_find calls).
int ccall_lookup_count();

// --- Dispatch ---------------------------------------------------------------------------
// Performs the native call at the context's pc (CCALL 54 or PCCALL 55): finds
// the builtin once (module and function names are needed only while the link
// is not linked), converts the top argc cells into kinds and values, calls
// the wrapper, pops the arguments and pushes the converted result (CCALL
// with a mode other than 17).  1, or 0 after a message with the arguments
// left on the stack.  The executor advances pc.
int ccall_dispatch(xcon* x, LINK* link, const char* module, const char* func);

// The word of a float argument or result (its single-precision bits), and back.
inline intptr_t ccall_float_word(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return intptr_t(bits);
}
inline float ccall_word_float(intptr_t word) {
  uint32_t bits = uint32_t(word);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// --- For wrappers -------------------------------------------------------------------------
void ccall_set_result(ccall_result* r, ccall_kind kind, intptr_t value);
// An array result with its element count.
void ccall_set_array_result(ccall_result* r, ccall_kind kind, intptr_t value, int32_t count);
// A builtin's own function name: the part of "module:function" after the
// colon.  Wrappers name the builtin this way in the result record and in
// 3900 and 3901.
inline const char* ccall_function_part(const char* full) {
  for (const char* p = full; *p; p++)
    if (*p == ':') return p + 1;
  return full;
}
void ccall_err_argcount(const char* name);  // 3900, severity 1
void ccall_err_argtype(const char* name);   // 3901, severity 1
// The cell of argument i of the call being dispatched (pointers followed),
// for a wrapper that takes a value of any type; null for an index out of
// range.  Read it on entry: a nested native call replaces it.
const dval* ccall_arg_cell(int i);

// --- The abort request (Kivlib_trace_abort) -----------------------------------------------
// The next native call that returns fails with 3906 and clears the request.
void ccall_request_abort();
int ccall_abort_requested();
