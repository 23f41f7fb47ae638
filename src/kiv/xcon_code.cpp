// The decoded form of code segments that the plain loop runs: each
// instruction's case and resolved operand, decoded once per segment.
#include <cstring>

#include "emi/emi.h"
#include "kiv/xcon_int.h"

namespace {

// Bits 8 to 14 of the word: three mode bits above four modifier bits. Bit 15 is left out, so it
// never affects a match.
constexpr uint32_t MODE_MODS = 0x7F00;  // addressing mode and modifiers
// These constants are compared for equality with the masked word. One set modifier, such as +OFF,
// therefore rules out the plain forms and leaves the instruction to its general case.
constexpr uint32_t FRM_PLAIN = uint32_t(AMT_FRAME) << 12;
constexpr uint32_t IMM_PLAIN = uint32_t(AMT_IMMEDIATE) << 12;
constexpr uint32_t STK_PLAIN = uint32_t(AMT_STACK) << 12;
constexpr uint32_t FRM_INX = FRM_PLAIN | (uint32_t(AMM_INX) << 8);

struct general_table {
  uint8_t k[256];
};

// Opcodes not named here keep XK_HANDLER, so all 256 values of the opcode byte have a case and
// lookups need no range check.
constexpr general_table make_general() {
  general_table t{};
  for (auto& e : t.k) e = XK_HANDLER;
  t.k[OP_PUSH] = XK_PUSH;
  t.k[OP_PINC] = XK_PINC;
  t.k[OP_PDEC] = XK_PDEC;
  for (int op : {OP_ADD, OP_SUB, OP_MUL, OP_AND, OP_OR, OP_XOR}) t.k[op] = XK_BINOP;
  for (int op : {OP_LESS, OP_GTR, OP_LEQ, OP_GEQ, OP_EQUAL, OP_NEQ}) t.k[op] = XK_COMPARE;
  t.k[OP_JUMP] = XK_JUMP;
  t.k[OP_FRET] = XK_FRET;
  t.k[OP_FCALL] = t.k[OP_PFCALL] = XK_CALL;
  t.k[OP_SPUSH] = XK_SPUSH;
  t.k[OP_ASSIGN] = XK_ASSIGN;
  t.k[OP_PASSIGN] = XK_PASSIGN;
  return t;
}

constinit const general_table g_general = make_general();

// The index a relative jump at i lands on, -1 when outside the code.
int64_t jump_target(const INST* code, int32_t n, int32_t i) {
  // The sum is taken in 64 bits, so a huge operand cannot wrap back into the valid range.
  int64_t t = int64_t(i) + code[i].operand;
  return t >= 0 && t < n ? t : -1;
}

// The decoded form of a conditional or plain relative jump; false when it
// is another jump or lands outside the code.
bool decode_jump(const INST* code, int32_t n, int32_t i, xc_op* o) {
  // On false, o is left untouched, so a caller may pass an op that already holds its general form.
  uint32_t w = code[i].word;
  if ((w >> 24) != uint32_t(OP_JUMP) || ((w >> 12) & 7) != uint32_t(AMT_RELATIVE) ||
      jump_target(code, n, i) < 0)
    return false;
  uint32_t kind = (w >> 16) & 0xFF;
  if (kind > 2) return false;
  o->kind = kind == 0 ? XK_GOTO : XK_JUMP_IF;
  // Kind 1 gives arg 1 and kind 2 gives arg 0; a plain jump, kind 0, also gets 0.
  o->arg = kind == 1 ? 1 : 0;
  return true;
}

xc_op decode(const INST* code, int32_t n, int32_t i) {
  const INST& in = code[i];
  uint32_t w = in.word, op = w >> 24, arg = (w >> 16) & 0xFF, mm = w & MODE_MODS, adm = w & 0xFF;
  // Start from the general case with the raw argument and operand. The switch below only replaces
  // the kind when a faster form applies exactly.
  xc_op o{g_general.k[op], uint8_t(arg), 0, 0, in.operand};
  bool imm_int = mm == IMM_PLAIN && adm == uint32_t(BT_INTEGER);
  switch (op) {
    case OP_PUSH:
      if (mm == FRM_INX) {
        o.kind = XK_PUSH_INX;
      } else if (mm == FRM_PLAIN) {
        o.kind = XK_PUSH_FRM;
      } else if (mm == IMM_PLAIN && (adm == uint32_t(BT_INTEGER) || adm == uint32_t(BT_BOOLEAN))) {
        o.kind = XK_PUSH_IMM;
        o.aux = uint8_t(adm);
      }
      break;
    case OP_PINC:
    case OP_PDEC:
      if (mm == FRM_PLAIN) o.kind = op == uint32_t(OP_PINC) ? XK_PINC_FRM : XK_PDEC_FRM;
      break;
    case OP_ADD:
    case OP_SUB:
      // Argument byte 1 swaps the operands: the general case takes it.
      if (arg == 1) break;
      if (imm_int) {
        o.kind = op == uint32_t(OP_ADD) ? XK_ADD_IMM : XK_SUB_IMM;
      } else if (op == uint32_t(OP_ADD) && mm == FRM_PLAIN) {
        o.kind = XK_ADD_FRM;
      } else if (op == uint32_t(OP_ADD) && mm == STK_PLAIN && in.operand <= 0) {
        // A negative operand counts as depth 0, just as exec_decode_any treats it, so both mean
        // the top cell.
        o.kind = XK_ADD_STK;
      }
      break;
    case OP_LESS:
    case OP_GTR:
    case OP_LEQ:
    case OP_GEQ:
    case OP_EQUAL:
    case OP_NEQ: {
      if (arg == 1 || (!imm_int && mm != FRM_PLAIN)) break;
      // The table is indexed from OP_LESS, so no comparison opcode may be numbered below it.
      o.aux = XC_HOLDS[op - OP_LESS];
      xc_op j{};
      // Only a conditional jump fuses. It still gets its own op at i + 1, so indexes stay equal to
      // instruction numbers and a jump landing there finds a valid op.
      bool fused = i + 1 < n && decode_jump(code, n, i + 1, &j) && j.kind == XK_JUMP_IF;
      if (fused) {
        o.kind = imm_int ? XK_CMPJ_IMM : XK_CMPJ_FRM;
        o.arg = j.arg;
      } else {
        o.kind = imm_int ? XK_CMP_IMM : XK_CMP_FRM;
      }
      break;
    }
    case OP_JUMP:
      // The result can be ignored: on false the op stays XK_JUMP.
      decode_jump(code, n, i, &o);
      break;
    case OP_SPUSH:
      if (in.operand >= 0) o.kind = XK_SPUSH_N;
      break;
    case OP_ASSIGN:
    case OP_PASSIGN:
      if (mm == FRM_PLAIN) o.kind = op == uint32_t(OP_ASSIGN) ? XK_ASSIGN_FRM : XK_PASSIGN_FRM;
      if (mm == FRM_INX && op == uint32_t(OP_PASSIGN)) o.kind = XK_PASSIGN_INX;
      break;
    default:
      break;
  }
  return o;
}

}  // namespace

// One block holds the head, n + 1 ops and one callee slot per call; three instructions with one
// call need four ops and one slot. The returned ops lie inside code->xcode, so decoding again
// invalidates them.
xc_op* xc_decode_code(OSEG* code) {
  KIV_NIL(code);
  int32_t n = code->numused;
  const auto* insts = static_cast<const INST*>(code->data);
  int32_t calls = 0;
  for (int32_t i = 0; i < n; ++i)
    if (g_general.k[insts[i].word >> 24] == XK_CALL) ++calls;
  size_t bytes = sizeof(xc_code_head) + (size_t(n) + 1) * sizeof(xc_op) + size_t(calls) * sizeof(xc_callee);
  if (code->xcode) mtx_free(code->pool, code->xcode);
  code->xcode = mtx_alloc(code->pool, bytes);
  if (!code->xcode) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return nullptr;
  }
  auto* h = static_cast<xc_code_head*>(code->xcode);
  *h = xc_code_head{code->data, n};
  auto* ops = reinterpret_cast<xc_op*>(h + 1);
  calls = 0;
  for (int32_t i = 0; i < n; ++i) {
    ops[i] = decode(insts, n, i);
    // Calls are numbered in code order, giving each its own slot in the callee array. The count
    // above agrees because decode never turns a call into another kind.
    if (ops[i].kind == XK_CALL) ops[i].a = calls++;
  }
  // A frame cell pushed to be compared and popped by the jump that follows.
  for (int32_t i = 0; i + 1 < n; ++i)
    if (ops[i].kind == XK_PUSH_FRM && (ops[i + 1].kind == XK_CMPJ_IMM || ops[i + 1].kind == XK_CMPJ_FRM))
      ops[i].kind = XK_PUSH_CMPJ;
  // The extra op ends the run when execution passes the last instruction; an empty segment
  // consists of it alone.
  ops[n] = xc_op{XK_END, 0, 0, 0, 0};
  static_assert(sizeof(xc_code_head) % alignof(xc_callee) == 0 && sizeof(xc_op) % alignof(xc_callee) == 0);
  auto* callees = reinterpret_cast<xc_callee*>(ops + n + 1);
  for (int32_t i = 0; i < calls; ++i) callees[i] = xc_callee{nullptr, -1, -1};
  return ops;
}
