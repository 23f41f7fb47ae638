// Calls from native code into interpreted code: the argument record
// kivargs and interp_call, which runs one interpreted function given by
// module and function name (or module index) with a list of value cells and
// returns its result cell.  Resolved links are kept in a cache keyed
// "module:function" for the life of the process.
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
