// The method operators (STRING, ARRAY, TABLE, BINARY and their P forms):
// the argument byte selects a row of the receiver type's method table; the
// operand is the receiver and the method's arguments are the cells on top
// of the stack, the last one on top.  After the operation the arguments are
// popped with release and the result, if any, is pushed (not by the P
// forms).  A failed operation leaves its arguments on the stack.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/exec_operand.h"
#include "kiv/xcon.h"

// One method call in progress.
struct op_call {
  xcon* x;
  opdesc recv;        // the receiver (written back after the operation)
  mtxid pool;         // the activation pool: new values live there
  int32_t nargs;      // arguments on the stack
  bool pform;         // PSTRING, PARRAY, PTABLE, PBINARY: no result wanted
  bool has_result;    // the operation produced a result
  dval result;

  // Argument i (0: the first, deepest) with pointers followed; it must hold a
  // bt (any type for -1) and, with need_init, be set (4300).  Null after a
  // message.
  dval* arg(int i, int bt, bool need_init);
  // Sets the result.  1.
  int give(const dval& v);
};

// One method: its code and name, whether the receiver is decoded with the
// create flag, its argument count, and the operation (null: this system has
// no operation for it).  1, or 0 after a message.
struct op_method {
  int code;
  const char* name;
  int create;
  int32_t nargs;
  int (*run)(op_call& c);
};

// Runs the method the current instruction selects from rows (ordered by
// nothing in particular).  recv_bt: the receiver's required base type;
// what: its name in messages ("string", "array" ...).  An unknown code is a
// fatal assertion.
int op_method_run(xcon* x, int recv_bt, const char* what, const op_method* rows, size_t n);
