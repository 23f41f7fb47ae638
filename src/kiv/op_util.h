// Helpers that the typed operators share: decoding operands and the top of
// the stack, reading and writing the cells they name, building results, and
// failing an instruction with a message.
//
// Operand cells of STK operands are scratch copies (exec_decode); a cell
// that an operator changes is written back through op_util_writeback.  An
// address of a stack cell is valid only until the next push.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "kiv/dval.h"
#include "kiv/xcon.h"

// --- Failing ----------------------------------------------------------------------
// Pushes 4301 (severity 2) with "Kivran <opcode name>: <what>".  0.
int op_util_fail(xcon* x, const std::string& what);
// A value of the wrong type: "Kivran <opcode>: <need> expected, <types> given",
// the types of the cells named ("generic" for a generic cell).  0.
int op_util_wrong_type(xcon* x, const char* need, const dval* a, const dval* b = nullptr);
// Memory ran out: pushes 4310 (severity 1).  0.
int op_util_no_memory();
// The name of a cell's type in messages ("array(string)", "generic integer").
std::string op_util_type_text(const dval* cell);

// --- Operands -------------------------------------------------------------------------
// exec_decode of the current instruction's operand.  An in-place composite
// on the stack is given as the stack cell itself (its body follows it there).
int op_util_decode(xcon* x, opdesc* od, int pop, int create);
// The operands of a binary operator: l from the top, r the instruction's
// operand (popped when it is STK 0), swapped by argument byte 1.
int op_util_pair(xcon* x, const dval** l, const dval** r);
// The top of the stack as an operand (pointers followed, not popped).
int op_util_top(xcon* x, opdesc* od, int create = 0);
// The cell at depth below the top (0: the top) as an operand.
int op_util_at(xcon* x, int32_t depth, opdesc* od, int create);
// The cell an operand names in its own place: the stack cell for OL_STACK
// (null when it has been popped), else the decoded cell.
dval* op_util_home(xcon* x, const opdesc& od);
// Copies a changed operand cell back into its place (STK operands are
// scratch copies).
void op_util_writeback(xcon* x, const opdesc& od);
// True when two operands name the same cell.
bool op_util_same_cell(const opdesc& a, const opdesc& b);

// --- Results -----------------------------------------------------------------------
// The activation pool; MTXID_BAD after 4310.
mtxid op_util_pool(xcon* x);
// A scalar cell {bt, INIT, MTXID_BAD, v}, and a float cell.
dval op_util_scalar(int bt, int32_t v);
dval op_util_float(float f);
// A set storage cell {bt, INIT|ABSP, pool, block}.
dval op_util_owned(int bt, mtxid pool, void* block);
// The cell of a composite laid out in place: {composite, INIT|RELP, pool, 1}.
dval op_util_comp_head(mtxid pool);
// Pushes one cell.  1, or 0 after 1200.
int op_util_push(xcon* x, const dval& v);
// Overwrites the top cell.
void op_util_replace_top(xcon* x, const dval& v);
// Fails when the stack holds fewer than n cells (broken object code).
void op_util_need(xcon* x, int32_t n);

// --- Installing ----------------------------------------------------------------------
// Each unit installs the handlers of its opcodes in the executor's table.
void op_stack_install();
void op_arith_install();
void op_jump_install();
void op_assign_install();
void op_conv_install();
void op_string_install();
void op_array_install();
void op_table_install();
void op_binary_install();
