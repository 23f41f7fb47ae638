/*
 * Encodes instructions as one 32-bit word plus a separate operand, and turns them back into
 * readable text. The word holds four bytes, from the top: opcode, arg, admode, adm. pack builds
 * it, the byte getters and setters go through get_byte and set_byte by bit position, and both
 * printers decode through those getters and the two name functions. Some results live in static
 * storage, so they must be used before the next call of the same function.
 */
#include "kiv.obj/inst.h"

#include <cstdio>

#include "kiv.obj/oseg_io.h"

// Each value is cut to its low 8 bits so it can't spill into a neighbour: 1, 2, 3, 4 give
// 0x01020304, and -1 is stored as 0xFF.
static uint32_t pack(int opcode, int arg, int admode, int adm) {
  return (uint32_t(opcode & 0xFF) << 24) | (uint32_t(arg & 0xFF) << 16) |
         (uint32_t(admode & 0xFF) << 8) | uint32_t(adm & 0xFF);
}

INST* inst_new(mtxid pool, int opcode, int arg, int admode, int adm, int32_t operand) {
  return oseg_entry_new(pool, INST{pack(opcode, arg, admode, adm), operand});
}

INST* inst_make(int opcode, int arg, int admode, int adm, int32_t operand) {
  static INST one;
  one = INST{pack(opcode, arg, admode, adm), operand};
  return &one;
}

int32_t inst_size() { return oseg_kinds[OSID_INST].file_size; }

// The byte of the instruction word at bit position shift.
static int get_byte(const INST* i, int shift) {
  KIV_NIL(i);
  return static_cast<int>((i->word >> shift) & 0xFF);
}

static int set_byte(INST* i, int shift, int v) {
  KIV_NIL(i);
  // Clears the old byte before inserting the new one, leaving the other three alone: 0x01020304
  // with shift 16 and v = 9 becomes 0x01090304.
  i->word = (i->word & ~(uint32_t(0xFF) << shift)) | (uint32_t(v & 0xFF) << shift);
  return 1;
}

int inst_get_opcode(const INST* i) { return get_byte(i, 24); }
int inst_get_arg(const INST* i) { return get_byte(i, 16); }
int inst_get_admode(const INST* i) { return get_byte(i, 8); }
int inst_get_adm(const INST* i) { return get_byte(i, 0); }
int32_t inst_get_operand(const INST* i) {
  KIV_NIL(i);
  return i->operand;
}
int inst_set_opcode(INST* i, int opcode) { return set_byte(i, 24, opcode); }
int inst_set_arg(INST* i, int arg) { return set_byte(i, 16, arg); }
int inst_set_admode(INST* i, int admode) { return set_byte(i, 8, admode); }
int inst_set_adm(INST* i, int adm) { return set_byte(i, 0, adm); }
int inst_set_operand(INST* i, int32_t operand) {
  KIV_NIL(i);
  i->operand = operand;
  return 1;
}

int32_t inst_index(const OSEG* seg, const INST* i) {
  KIV_NIL(seg);
  KIV_NIL(i);
  // Pointer subtraction counts whole entries, so i must point into seg's data; a result of
  // inst_make doesn't.
  return static_cast<int32_t>(i - static_cast<const INST*>(seg->data));
}

const char* inst_opname(int opcode) {
  static const char* const names[INST_NOPCODES] = {
      "POP",     "PUSH",    "IPUSH",  "FPUSH",  "LPUSH",  "CPUSH",   "SPUSH",   "MKCOMP",
      "APUSH",   "INC",     "PINC",   "DEC",    "PDEC",   "ADD",     "NPADD",   "SUB",
      "MUL",     "DIV",     "MOD",    "CONCAT", "NEGATE", "PAT",     "MATCH",   "LESS",
      "GTR",     "LEQ",     "GEQ",    "EQUAL",  "NEQ",    "NOT",     "AND",     "OR",
      "XOR",     "CMPL",    "ASSIGN", "PASSIGN", "PARRAY", "ARRAY",  "PTABLE",  "TABLE",
      "PSTRING", "STRING",  "BSITE",  "COLL",   "CONN",   "CV",      "PROC",    "CAST",
      "JUMP",    "FCALL",   "PFCALL", "RFCALL", "PRFCALL", "FRET",   "CCALL",   "PCCALL",
      "INIT",    "2ASC",    "FLOAT",  "RPUSH",  "PROD",   "GENERIC", "PPUSH",   "TCAST",
      "BINARY",  "PBINARY"};
  static char other[16];
  // The table position is the opcode, so 0 gives POP and 1 gives PUSH; other numbers come back in
  // decimal in the static buffer.
  if (opcode >= 0 && opcode < INST_NOPCODES) return names[opcode];
  snprintf(other, sizeof other, "%d", opcode);
  return other;
}

const char* inst_admstr(int admode) {
  static const char* const modes[8] = {"UNK", "IMM", "STK", "FRM", "REL", "SEG", "6", "7"};
  // Room for the longest text: three letters plus all four suffixes take 18 characters and the
  // terminator.
  static char buf[32];
  int mods = inst_adm_mods(admode);
  snprintf(buf, sizeof buf, "%s%s%s%s%s", modes[inst_adm_type(admode)],
           mods & AMM_IND ? "+IND" : "", mods & AMM_OFF ? "+OFF" : "",
           mods & AMM_INX ? "+INX" : "", mods & AMM_NP ? "+NP" : "");
  return buf;
}

void inst_print(const OSEG* seg, const INST* i, FILE* out) {
  KIV_NIL(i);
  // Without a segment there is no index to compute, so the prefix is left out.
  if (seg) fprintf(out, "inst(0x%x): ", uint32_t(inst_index(seg, i)));
  fprintf(out, "op = %s (%d)", inst_opname(inst_get_opcode(i)), inst_get_arg(i));
  fprintf(out, " adm = %s (%d) operand = 0x%x\n", inst_admstr(inst_get_admode(i)), inst_get_adm(i),
          uint32_t(i->operand));
}

void inst_dump(const OSEG* seg, const OSEG*, FILE* out) {
  oseg_dump_head(seg, OSID_INST, out);
  for (int32_t n = 0; n < seg->numused; n++) {
    const INST* i = oseg_entry<INST>(seg, n);
    fprintf(out, "    inst(0x%x): opc = %s (%d)", uint32_t(n), inst_opname(inst_get_opcode(i)),
            inst_get_arg(i));
    fprintf(out, " adm = %s (%d) operand = 0x%x\n", inst_admstr(inst_get_admode(i)),
            inst_get_adm(i), uint32_t(i->operand));
  }
}
