// The typed operators of the virtual machine: pushes and pops, arithmetic,
// comparison, logic, jumps, assignment, conversions, composites, and the
// methods of strings, arrays, tables, binaries and floats.  Each opcode has
// one handler, named in the executor's dispatch table (xcon.cpp).
//
// Conventions of every handler: binary operators take the left operand from
// the top of the stack and the right one from the instruction's operand
// (argument byte 1 swaps them); scalar results are built in the executor's
// scratch cell; new strings, arrays, tables and binaries live in the
// activation pool.  A value of the wrong type, a division by zero or an
// operation this system does not have fails the instruction with 4301
// (severity 2) and a text naming the opcode; a failed operation leaves its
// arguments on the stack.
//
// Integer arithmetic wraps modulo 2^32.  Floats are single precision,
// computed in double and rounded when stored.
//
// Main thread only.
#pragma once

struct xcon;

// The handlers, by unit.  Each returns 1 with pc advanced (or moved by a
// jump), or 0 after a message.
// op_stack.cpp
int op_pop(xcon* x);
int op_push(xcon* x);
int op_ipush(xcon* x);
int op_ppush(xcon* x);
int op_fpush(xcon* x);
int op_lpush(xcon* x);
int op_cpush(xcon* x);
int op_spush(xcon* x);
int op_apush(xcon* x);
int op_rpush(xcon* x);
int op_mkcomp(xcon* x);
// op_arith.cpp: INC PINC DEC PDEC NEGATE CMPL; ADD NPADD SUB MUL DIV MOD AND
// OR XOR; LESS GTR LEQ GEQ EQUAL NEQ; NOT; FLOAT.
int op_unary(xcon* x);
int op_binop(xcon* x);
int op_compare(xcon* x);
int op_not(xcon* x);
int op_float(xcon* x);
// op_jump.cpp
int op_jump(xcon* x);
// op_assign.cpp: ASSIGN and PASSIGN.
int op_assign(xcon* x);
// op_conv.cpp
int op_init(xcon* x);
int op_2asc(xcon* x);
int op_generic(xcon* x);
int op_cast(xcon* x);
int op_tcast(xcon* x);
// op_string.cpp (STRING and PSTRING share op_string)
int op_concat(xcon* x);
int op_match(xcon* x);
int op_string(xcon* x);
// op_array.cpp, op_table.cpp, op_binary.cpp: each with its P form.
int op_array(xcon* x);
int op_table(xcon* x);
int op_binary(xcon* x);

// Method codes (the argument byte of STRING, ARRAY, TABLE, BINARY, FLOAT).
namespace op_meth {
// Strings.
constexpr int LENGTH = 0, SUBSTR = 1, PARSE = 2, REST = 3, CHOP = 4, REPLACE = 5, INDEX = 6,
              RINDEX = 7, REGINDEX = 8, RREGINDEX = 9, EXTRACT = 10, SPLIT = 11, TO_KIVRAN = 34,
              HEX2BIN = 160, GET_CHAR_COUNT = 201, LENGTH_IN_ACP = 202, SUBSTR_IN_CHARS = 203;
// Arrays.
constexpr int JOIN = 12, PUSH = 13, POP = 14, ASIZE = 15, MIN = 16, MAX = 17, INSERT = 18,
              ADELETE = 19, SHIFT = 20, UNSHIFT = 21, ACLEAR = 22, SORT = 23, CONCATENATE = 148;
// Tables (INDEX and MAX as above).
constexpr int INDEX_KEEP = 146, TDELETE = 24, EXISTS = 25, TCLEAR = 26, SET_DEFAULT = 27, KEYS = 28,
              VALUES = 29, TSIZE = 30, SET_SIZE = 147;
// Binaries (LENGTH and CONCATENATE as above).
constexpr int BIN2HEX = 159, SLICE = 161;
// Floats.
constexpr int SIN = 96, COS = 97, TAN = 98, ASIN = 99, ACOS = 100, ATAN = 101, LOG = 102, EXP = 103,
              SQRT = 104, ABS = 105;
}  // namespace op_meth
