// The component-version and bind-site operators: opcode CV (45), whose
// operand is a component version, and BSITE (42), whose operand is a bind
// site.  The argument byte selects a method; its arguments come from the
// stack (the last on top), the engine's object model (engsvc.h) does the
// work, and the result is pushed.  Without an installed object model (every
// program but the engine) each method reports 4307 and fails.
//
// Each opcode has one table of method rows (op_cvbs_cv.cpp,
// op_cvbs_bs.cpp); op_cvbs.cpp takes the arguments, calls the row and turns
// the manager's answer into a value by the row's result class, writing the
// method-call trace lines when the method is traced; op_cvbs_meths.cpp
// looks methods up by code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "kiv/xcon.h"

constexpr int OPC_BSITE = 42;
constexpr int OPC_CV = 45;

// "Attempt to access database entity type directly from a CM/Marlune
// interface" (severity 1): no object model in this program.
constexpr int32_t EXEC_MSG_NO_OBJMODEL = 4307;

// Most parameters a method takes.
constexpr int CVBS_MAX_PARAMS = 7;

// The arguments of one method call as the managers take them.
struct cvbs_args {
  mtxid pool;                        // activation pool
  int32_t self;                      // the receiver's id
  const char* s[CVBS_MAX_PARAMS];    // string parameters
  int32_t v[CVBS_MAX_PARAMS];        // ids, integers, booleans, times
  const dval* g[CVBS_MAX_PARAMS];    // generic and generic-array parameters
  char** l[CVBS_MAX_PARAMS];         // string-array parameters (null-terminated)
  dval* result;                      // the cell result-filling managers fill
  int missing;                       // set when the table lacks the entry
};

// One method.  params: one letter per parameter, in order: s string, c
// component version, b bind site, i integer, o boolean, t time, g generic,
// S string array, G generic array.  cls: the result class (B I C K R N P A
// S T V W F Z), or 0 for a method without an operation.  rbt: the base type
// of C/K/A results.  create: the method gives the receiver its value.
struct cvbs_row {
  int16_t code;
  const char* name;
  char cls;
  int8_t rbt;
  uint8_t create;
  const char* params;
  // The manager's answer: an id, integer or flag, or an id list, text list
  // or text as a number.
  intptr_t (*call)(const engsvc& m, cvbs_args& a);
};

// The method tables, ascending by code, and a code's row (null: none).
const cvbs_row* cvbs_cv_rows(size_t* count);
const cvbs_row* cvbs_bs_rows(size_t* count);
const cvbs_row* cvbs_find_row(const cvbs_row* rows, size_t n, int code);

// Handlers of CV and BSITE (in the executor's dispatch table): 1, or 0
// after a message.
int exec_cv_op(xcon* x);
int exec_bsite_op(xcon* x);

// The method a receiver type's code selects in the method table
// (tinst_meths.h): its name and parameter count, and the receiver type's
// trace name ("compver", "bindsite", "array", "table"; null for the
// other types).  Name null and count 0 for a code without a row.
void exec_method_info(int bt, int code, const char** type_name, const char** method_name,
                      int* count);
