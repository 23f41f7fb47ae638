// INST entries: instructions.  Word 0 is the instruction word, word 1 the
// operand.  The instruction word:
//   bits 24-31  opcode (0..65)
//   bits 16-23  argument byte
//   bits 8-15   addressing-mode byte: bits 12-14 the mode (inst_adm_type),
//               bits 8-11 the modifiers, bit 15 zero
//   bits 0-7    adm byte
// The index of an instruction is its distance from the data start in
// entries.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

// Opcodes, in table order.
enum inst_opcode : int {
  OP_POP, OP_PUSH, OP_IPUSH, OP_FPUSH, OP_LPUSH, OP_CPUSH, OP_SPUSH, OP_MKCOMP,
  OP_APUSH, OP_INC, OP_PINC, OP_DEC, OP_PDEC, OP_ADD, OP_NPADD, OP_SUB,
  OP_MUL, OP_DIV, OP_MOD, OP_CONCAT, OP_NEGATE, OP_PAT, OP_MATCH, OP_LESS,
  OP_GTR, OP_LEQ, OP_GEQ, OP_EQUAL, OP_NEQ, OP_NOT, OP_AND, OP_OR,
  OP_XOR, OP_CMPL, OP_ASSIGN, OP_PASSIGN, OP_PARRAY, OP_ARRAY, OP_PTABLE, OP_TABLE,
  OP_PSTRING, OP_STRING, OP_BSITE, OP_COLL, OP_CONN, OP_CV, OP_PROC, OP_CAST,
  OP_JUMP, OP_FCALL, OP_PFCALL, OP_RFCALL, OP_PRFCALL, OP_FRET, OP_CCALL, OP_PCCALL,
  OP_INIT, OP_2ASC, OP_FLOAT, OP_RPUSH, OP_PROD, OP_GENERIC, OP_PPUSH, OP_TCAST,
  OP_BINARY, OP_PBINARY,
  INST_NOPCODES  // 66
};

// Addressing modes (bits 4-6 of the addressing-mode byte).
constexpr int AMT_UNKNOWN = 0;    // "UNK": no operand
constexpr int AMT_IMMEDIATE = 1;  // "IMM"
constexpr int AMT_STACK = 2;      // "STK": counted down from the stack top
constexpr int AMT_FRAME = 3;      // "FRM": relative to the frame
constexpr int AMT_RELATIVE = 4;   // "REL": instructions from the current one
constexpr int AMT_SEGMENT = 5;    // "SEG": a segment reference
// Modifiers (bits 0-3 of the addressing-mode byte).
constexpr int AMM_IND = 1;  // "+IND"
constexpr int AMM_OFF = 2;  // "+OFF"
constexpr int AMM_INX = 4;  // "+INX"
constexpr int AMM_NP = 8;   // "+NP"

// The addressing-mode byte of a mode and modifiers, and its two parts.
constexpr int inst_admode(int type, int mods) { return ((type & 7) << 4) | (mods & 0xF); }
inline int inst_adm_type(int admode) { return (admode >> 4) & 7; }
inline int inst_adm_mods(int admode) { return admode & 0xF; }

struct INST {
  uint32_t word;
  int32_t operand;
};
static_assert(sizeof(INST) == 8, "INST entries are two words");

// Packs an instruction from its parts (each byte masked to 8 bits).
INST* inst_new(mtxid pool, int opcode, int arg, int admode, int adm, int32_t operand);
// The same in one static instruction, overwritten by the next call.
INST* inst_make(int opcode, int arg, int admode, int adm, int32_t operand);
int32_t inst_size();  // 8

int inst_get_opcode(const INST* i);
int inst_get_arg(const INST* i);
int inst_get_admode(const INST* i);
int inst_get_adm(const INST* i);
int32_t inst_get_operand(const INST* i);
int inst_set_opcode(INST* i, int opcode);
int inst_set_arg(INST* i, int arg);
int inst_set_admode(INST* i, int admode);
int inst_set_adm(INST* i, int adm);
int inst_set_operand(INST* i, int32_t operand);

// Index of the instruction at that address in the segment.
int32_t inst_index(const OSEG* seg, const INST* i);
// The opcode's name ("POP" ... "PBINARY"); another opcode as its decimal
// number (a shared text, valid until the next call).
const char* inst_opname(int opcode);
// The mode's name ("UNK", "IMM", "STK", "FRM", "REL", "SEG"; modes 6 and 7 as
// their digit), then "+IND", "+OFF", "+INX", "+NP" for each modifier set:
// "%s%s%s%s%s".  A shared buffer, valid until the next call.
const char* inst_admstr(int admode);

// One instruction: "inst(0x%x): " (its index, only with a segment),
// "op = %s (%d)", " adm = %s (%d) operand = 0x%x\n".
void inst_print(const OSEG* seg, const INST* i, FILE* out);
// "  Dump of INST segment (%d):\n", then per entry
// "    inst(0x%x): opc = %s (%d)" " adm = %s (%d) operand = 0x%x\n".
void inst_dump(const OSEG* seg, const OSEG* strs, FILE* out);
