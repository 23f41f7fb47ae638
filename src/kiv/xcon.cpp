// Execution contexts, the handler table, the dispatch loop, scratch cells,
// the abort message and the texts of link entries.
#include "kiv/xcon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv/dary.h"
#include "kiv/dutl.h"
#include "kiv/op_cvbs.h"
#include "kiv/tabl.h"
#include "kiv/trace.h"
#include "kiv/op_typed.h"
#include "kiv/xcon_int.h"

namespace {

OSET* g_objset = OBJSET_BAD;
xcon* g_current = nullptr;
bool g_setup_pending = true;
int g_abort_tag = 0;

// The handler of each opcode, every slot filled so the loop needs no test.
// FCALL, PFCALL and FRET are the loop's own; opcodes without an operation
// fail with exec_unsupported.
struct handler_table {
  exec_handler h[INST_NOPCODES];
};

constexpr handler_table make_table() {
  handler_table t{};
  for (auto& e : t.h) e = exec_unsupported;
  auto set = [&t](std::initializer_list<int> ops, exec_handler h) {
    for (int op : ops) t.h[op] = h;
  };
  set({OP_POP}, op_pop);
  set({OP_PUSH}, op_push);
  set({OP_IPUSH}, op_ipush);
  set({OP_PPUSH}, op_ppush);
  set({OP_FPUSH}, op_fpush);
  set({OP_LPUSH}, op_lpush);
  set({OP_CPUSH}, op_cpush);
  set({OP_SPUSH}, op_spush);
  set({OP_APUSH}, op_apush);
  set({OP_RPUSH}, op_rpush);
  set({OP_MKCOMP}, op_mkcomp);
  set({OP_INC, OP_PINC, OP_DEC, OP_PDEC, OP_NEGATE, OP_CMPL}, op_unary);
  set({OP_ADD, OP_NPADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_AND, OP_OR, OP_XOR}, op_binop);
  set({OP_LESS, OP_GTR, OP_LEQ, OP_GEQ, OP_EQUAL, OP_NEQ}, op_compare);
  set({OP_NOT}, op_not);
  set({OP_FLOAT}, op_float);
  set({OP_JUMP}, op_jump);
  set({OP_ASSIGN, OP_PASSIGN}, op_assign);
  set({OP_INIT}, op_init);
  set({OP_2ASC}, op_2asc);
  set({OP_GENERIC}, op_generic);
  set({OP_CAST}, op_cast);
  set({OP_TCAST}, op_tcast);
  set({OP_CONCAT}, op_concat);
  set({OP_MATCH}, op_match);
  set({OP_STRING, OP_PSTRING}, op_string);
  set({OP_ARRAY, OP_PARRAY}, op_array);
  set({OP_TABLE, OP_PTABLE}, op_table);
  set({OP_BINARY, OP_PBINARY}, op_binary);
  set({OPC_CV}, exec_cv_op);
  set({OPC_BSITE}, exec_bsite_op);
  set({OP_CCALL, OP_PCCALL}, xc_op_ccall);
  set({OP_RFCALL, OP_PRFCALL}, xc_op_rfcall);
  return t;
}

constinit const handler_table g_table = make_table();

// Scratch copies beyond the first block, in chunks that never move.
constexpr int32_t TMP_CHUNK = 256;
std::vector<std::unique_ptr<dval[]>> g_tmp_chunks;

}  // namespace

namespace exec_detail {
int32_t tmp_base = 0;
int32_t tmp_next = 0;
dval tmp_first[TMP_FIRST];
dval scratch;
}  // namespace exec_detail
using exec_detail::tmp_base;
using exec_detail::tmp_next;

const exec_trace_hooks* xc_trace = nullptr;
exec_ccall_fn xc_ccall = nullptr;
const exec_rfc_port* xc_rfc = nullptr;

// --- Object set and contexts --------------------------------------------------------

int exec_set_objset(OSET* set) {
  KIV_ASSERT(g_objset == OBJSET_BAD && "exec_objset == OBJSET_BAD");
  KIV_NIL(set);
  g_objset = set;
  return 1;
}

OSET* exec_get_objset() {
  if (g_objset == OBJSET_BAD) kiv_assert_fail("exec_objset != OBJSET_BAD", __FILE__, __LINE__);
  return g_objset;
}

xcon* exec_new_xcon(mtxid pool, int32_t module, XSTK* stack) {
  if (g_setup_pending) {
    if (xc_trace && xc_trace->setup && !xc_trace->setup()) return nullptr;
    xc_refs_install();
    g_setup_pending = false;
  }
  auto* x = static_cast<xcon*>(mtx_alloc(pool, sizeof(xcon)));
  if (!x) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return nullptr;
  }
  *x = xcon{exec_get_objset(), module, stack, -1, nullptr, nullptr, pool, nullptr, XCON_SIGNATURE};
  return x;
}

mtxid exec_open_mtxid(xcon* x) {
  exec_check(x);
  if (x->pool == MTXID_BAD) {
    x->pool = mtx_open();
    if (x->pool == MTXID_BAD) EMI_PUSH(1, EXEC_MSG_NOMEM);
  }
  return x->pool;
}

xcon* exec_current() { return g_current; }


// --- Handlers -----------------------------------------------------------------------

int exec_fail_text(const char* text) {
  EMI_PUSH(2, EXEC_MSG_TEXT, text);
  return 0;
}

int exec_unsupported(xcon* x) {
  exec_check(x);
  int op = inst_get_opcode(x->pc);
  std::string text = std::string("Kivran opcode ") + inst_opname(op) + " (" + std::to_string(op) +
                     ") is not supported";
  return exec_fail_text(text.c_str());
}

const exec_trace_hooks* exec_set_trace_hooks(const exec_trace_hooks* hooks) {
  const exec_trace_hooks* old = xc_trace;
  xc_trace = hooks;
  return old;
}

exec_trace_remote_fn xc_remote_call = nullptr;
exec_trace_remote_fn xc_remote_return = nullptr;

void exec_set_remote_trace(exec_trace_remote_fn call, exec_trace_remote_fn ret) {
  xc_remote_call = call;
  xc_remote_return = ret;
}

exec_ccall_fn exec_set_ccall(exec_ccall_fn fn) {
  exec_ccall_fn old = xc_ccall;
  xc_ccall = fn;
  return old;
}

const exec_rfc_port* exec_set_rfc_port(const exec_rfc_port* port) {
  const exec_rfc_port* old = xc_rfc;
  xc_rfc = port;
  return old;
}

// --- Scratch copies ---------------------------------------------------------------

void xc_tmp_reset() { tmp_next = tmp_base; }

dval* exec_detail::tmp_more(const dval* cell) {
  KIV_ASSERT(tmp_next - tmp_base < EXEC_MAX_TMP);
  int32_t i = tmp_next++;
  if (i < TMP_FIRST) {
    tmp_first[i] = *cell;
    return &tmp_first[i];
  }
  i -= TMP_FIRST;
  while (size_t(i / TMP_CHUNK) >= g_tmp_chunks.size())
    g_tmp_chunks.push_back(std::make_unique<dval[]>(TMP_CHUNK));
  dval* d = &g_tmp_chunks[size_t(i / TMP_CHUNK)][i % TMP_CHUNK];
  *d = *cell;
  return d;
}

// --- The dispatch loop ------------------------------------------------------------

namespace {
// Instructions until the next polling point: a countdown over all runs, so
// that many short calls reach it as one long loop does.
exec_poll_fn g_poll = nullptr;
int64_t g_budget = -1;  // instructions left under the test budget; -1: none

// The instructions a run may take before its next polling point.
int32_t slice() {
  return g_budget >= 0 && g_budget < EXEC_POLL_INTERVAL ? int32_t(g_budget) : EXEC_POLL_INTERVAL;
}

// Takes used instructions off the budget.
void charge(int32_t used) {
  if (g_budget >= 0) g_budget = g_budget > used ? g_budget - used : 0;
}

// Each run counts down in a local of its own (no memory traffic on the hot
// path); the count is charged to the budget at each polling point, before
// each call and when the run ends.
struct countdown {
  int32_t start = slice();
  int32_t left = start;
  ~countdown() { charge(start - left); }
  void restart() { start = left = slice(); }
  // Before a call: what was used so far is charged, the rest stays.
  void settle() {
    if (g_budget < 0) return;
    charge(start - left);
    start = left = left < slice() ? left : slice();
  }
};

// The polling point: 0 after a message when the run must stop.
int poll_point(countdown& c) {
  c.settle();
  if (g_budget == 0) return exec_fail_text("Kivran instruction budget used up");
  c.restart();
  if (g_poll) g_poll();
  return 1;
}
}  // namespace

exec_poll_fn exec_set_poll(exec_poll_fn fn) {
  exec_poll_fn old = g_poll;
  g_poll = fn;
  return old;
}

void exec_set_instruction_budget(int64_t budget) { g_budget = budget < 0 ? -1 : budget; }

// Ends a run: the current context is cleared on every way out.
namespace {
struct run_scope {
  xc_tmp_scope tmp;
  ~run_scope() { g_current = nullptr; }
};

bool pc_in_segment(const xcon* x) {
  const OSEG* seg = x->iseg;
  const INST* first = seg ? static_cast<const INST*>(seg->data) : nullptr;
  return first && x->pc >= first && x->pc < first + seg->numused;
}

int pc_outside(xcon* x) {
  std::string text = std::string("Kivran execution left the code of module ") +
                     omgr_modname(x->objset, x->module);
  return exec_fail_text(text.c_str());
}

// The plain cases of the commonest instructions, done in line: set integers
// and booleans in frame cells, immediates and the top of the stack.  Any
// other case (another type, an unset or generic value, a pointer, a
// modifier, a stack without room) is left to the opcode's handler, which
// gives every message and every other effect exactly.
namespace fast {

constexpr uint32_t MODE_MODS = 0x7F00;  // addressing mode and modifiers
constexpr uint32_t FRM_PLAIN = uint32_t(AMT_FRAME) << 12;
constexpr uint32_t IMM_PLAIN = uint32_t(AMT_IMMEDIATE) << 12;
constexpr uint32_t STK_PLAIN = uint32_t(AMT_STACK) << 12;
constexpr uint32_t SET_MASK = 0xFF000000u | DVAL_GENERIC | INIT;
constexpr uint32_t SET_INT = (uint32_t(BT_INTEGER) << 24) | INIT;
constexpr uint32_t SET_BOOL = (uint32_t(BT_BOOLEAN) << 24) | INIT;

inline dval scalar(uint32_t type, int32_t v) {
  dval d;
  d.type = type;
  d.uval = MTXID_BAD;
  d.w.word = uintptr_t(intptr_t(v));
  return d;
}

// The stack as the plain loop holds it: cells, size and room, kept in
// registers while instructions run in line, written back to the stack
// before any handler runs and read again after it (a handler may push,
// pop, or move the cells when the stack grows).
struct view {
  dval* cells;
  int32_t size;
  int32_t room;
  int64_t frame;  // index of the frame base; far below 0 without a frame

  void load(const xcon* x, const OSEG* seg) {
    cells = static_cast<dval*>(seg->data);
    size = seg->numused;
    room = seg->capacity;
    frame = x->frame == -1 ? -(int64_t(1) << 40) : int64_t(x->frame) - XSTKPTR_BASE;
  }
  void store(OSEG* seg) const { seg->numused = size; }

  // The frame cell a plain FRM operand names; false when there is none.
  bool frame_cell(const INST* inst, dval** c) const {
    int64_t index = frame + inst->operand;
    if (uint64_t(index) >= uint64_t(size)) return false;
    *c = cells + index;
    return true;
  }
  // The top cell; false on an empty stack.
  bool top(dval** c) const {
    if (size <= 0) return false;
    *c = cells + size - 1;
    return true;
  }
  bool push(const dval& v) {
    if (size >= room) return false;
    cells[size++] = v;
    return true;
  }
};

// The value of a set integer operand (FRM or IMM, no modifiers); false when
// the operand is anything else.
inline bool int_operand(const view& v, const INST* inst, uint32_t* out) {
  uint32_t w = inst->word & MODE_MODS;
  if (w == IMM_PLAIN && (inst->word & 0xFF) == uint32_t(BT_INTEGER)) {
    *out = uint32_t(inst->operand);
    return true;
  }
  if (w != FRM_PLAIN) return false;
  dval* c;
  if (!v.frame_cell(inst, &c) || (c->type & SET_MASK) != SET_INT) return false;
  *out = uint32_t(c->w.word);
  return true;
}

// PUSH of a set integer or boolean (frame cell or immediate).
inline bool op_push(view& v, const INST* inst) {
  uint32_t w = inst->word & MODE_MODS;
  if (w == IMM_PLAIN) {
    uint32_t bt = inst->word & 0xFF;
    if (bt != uint32_t(BT_INTEGER) && bt != uint32_t(BT_BOOLEAN)) return false;
    return v.push(scalar((bt << 24) | INIT, inst->operand));
  }
  if (w != FRM_PLAIN) return false;
  dval* c;
  if (!v.frame_cell(inst, &c)) return false;
  uint32_t t = c->type & SET_MASK;
  if (t != SET_INT && t != SET_BOOL) return false;
  dval d;
  d.type = c->type;
  d.uval = c->uval;
  d.w.word = c->w.word;
  return v.push(d);
}

// SPUSH: room for n locals, unset void cells.
inline bool op_spush(view& v, const INST* inst) {
  int32_t n = inst->operand;
  if (n < 0 || n > v.room - v.size) return false;
  for (int32_t i = 0; i < n; ++i) v.cells[v.size++] = scalar(uint32_t(BT_VOID) << 24, 0);
  return true;
}

// ASSIGN and PASSIGN of a set integer or boolean on top to a frame cell of
// its type or to the room for a local: the cell becomes the value.
inline bool op_assign(view& v, const INST* inst, bool pop) {
  if ((inst->word & MODE_MODS) != FRM_PLAIN) return false;
  dval *c, *t;
  if (!v.frame_cell(inst, &c) || !v.top(&t)) return false;
  uint32_t tt = t->type & SET_MASK;
  if (tt != SET_INT && tt != SET_BOOL) return false;
  uint32_t ct = c->type & (0xFF000000u | DVAL_GENERIC);
  bool room = (c->type & (0xFF000000u | DVAL_GENERIC | INIT)) == uint32_t(BT_VOID) << 24;
  if (!room && ct != (tt & 0xFF000000u)) return false;
  dval d;
  d.type = t->type;
  d.uval = t->uval;
  d.w.word = t->w.word;
  *c = d;
  if (pop) --v.size;
  return true;
}

// Elements: PUSH and PASSIGN of FRM+INX operands, an array indexed by a set
// integer or a table by a key of its key type, where the value moved is a
// set integer or boolean.  The container and the key are those the handler
// would take; where it would push a message (no such element, a wrong key)
// the handler runs and gives it.
constexpr uint32_t FRM_INX = FRM_PLAIN | (uint32_t(AMM_INX) << 8);

inline bool plain_scalar(const dval* c) {
  uint32_t t = c->type & SET_MASK;
  return t == SET_INT || t == SET_BOOL;
}

inline dval copy_cell(const dval* c) {
  dval d;
  d.type = c->type;
  d.uval = c->uval;
  d.w.word = c->w.word;
  return d;
}

// The record a set container cell points at, read as dary_block and
// tabl_record read it but without their calls; null for any other cell, or
// a wrong signature (the general path, which reports those).
template <class Record>
inline Record* set_record(const dval* c, int bt, uint32_t signature) {
  constexpr uint32_t MASK = 0xFF000000u | DVAL_GENERIC | INIT | ABSP;
  if ((c->type & MASK) != ((uint32_t(bt) << 24) | INIT | ABSP)) return nullptr;
  auto* r = static_cast<Record*>(c->w.ptr);
  return r && r->signature == signature ? r : nullptr;
}
inline DARY* set_array(const dval* c) { return set_record<DARY>(c, BT_ARRAY, DARY_SIGNATURE); }
inline TABL* set_table(const dval* c) { return set_record<TABL>(c, BT_TABLE, TABL_SIGNATURE); }

// The table a FRM+INX operand names when key indexes it as the handler
// takes a key (set, not a pointer, of the key type); null otherwise.
inline dval* table_for(const view& v, const INST* inst, const dval* key) {
  dval* c;
  if ((inst->word & MODE_MODS) != FRM_INX || !v.frame_cell(inst, &c) ||
      (c->type & (0xFF000000u | DVAL_GENERIC)) != uint32_t(BT_TABLE) << 24 || xc_is_pointer(key) ||
      !(key->type & INIT))
    return nullptr;
  // The key template: slot 0 of a set table's keys array.
  const TABL* t = set_table(c);
  const DARY* keys = t ? set_array(&t->keys) : nullptr;
  const dval* kt = keys ? dary_slot(keys, 0) : tabl_key_template(c);
  if (!(kt->type & DVAL_GENERIC) && dval_get_gnrcbt(key) != xc_bt(kt)) return nullptr;
  return c;
}

// The value cell tabl_find gives for table and key, where table_for took
// them; *failed set after a message.
inline dval* find_entry(dval* table, const dval* key, int* failed) {
  if (TABL* t = set_table(table)) return tabl_find_in(t, key, failed);
  return tabl_find(table, key, failed);
}

// table[key] = value as PASSIGN stores a plain scalar: 1; 0 when the handler
// must run (it finds the entry made here); -1 after a message.
inline int assign_entry(dval* table, const dval* key, const dval* value) {
  TABL* t = set_table(table);
  dval* e = t ? tabl_lookup_in(t, key, 1) : tabl_lookup(table, key, 1);
  if (!e) return -1;
  if ((e->type & (0xFF000000u | DVAL_GENERIC)) != (value->type & 0xFF000000u)) return 0;
  *e = copy_cell(value);
  return 1;
}

// PUSH FRM+INX: 1 when done, 2 when the next instruction was done with it,
// 0 when the handler must run, -1 after a message (x->pc on the instruction
// that failed).  A string element of an array that the next instruction
// uses as a table key (PUSH or PASSIGN FRM+INX) is read where it lies
// instead of being copied to the stack and popped again.
[[gnu::noinline]] int push_element(xcon* x, view& v, INST* pc, const INST* end, int32_t left) {
  dval *c, *top;
  if (!v.frame_cell(pc, &c) || !v.top(&top)) return 0;
  uint32_t ct = c->type & (0xFF000000u | DVAL_GENERIC);
  if (ct == uint32_t(BT_TABLE) << 24) {
    dval* t = table_for(v, pc, top);
    if (!t) return 0;
    int failed;
    dval* r = find_entry(t, top, &failed);
    if (failed) return -1;
    if (!r || !plain_scalar(r)) return 0;
    *top = copy_cell(r);
    return 1;
  }
  DARY* d = set_array(c);
  if (!d || (top->type & SET_MASK) != SET_INT) return 0;
  auto i = int32_t(top->w.word);
  if (i < 0 || i >= d->asize - 1) return 0;
  dval* e = dary_slot(d, i + 1);
  if (plain_scalar(e)) {
    *top = copy_cell(e);
    return 1;
  }
  INST* j = pc + 1;
  if (left <= 1 || j >= end || (e->type & SET_MASK) != ((uint32_t(BT_STRING) << 24) | INIT)) return 0;
  uint32_t op = j->word >> 24;
  dval* t = op == uint32_t(OP_PUSH) || op == uint32_t(OP_PASSIGN) ? table_for(v, j, e) : nullptr;
  if (!t) return 0;
  int r;
  if (op == uint32_t(OP_PUSH)) {
    int failed;
    dval* found = find_entry(t, e, &failed);
    if (failed) {
      r = -1;
    } else {
      r = found && plain_scalar(found) ? 2 : 0;
      if (r) *top = copy_cell(found);
    }
  } else {
    if (v.size < 2 || !plain_scalar(top - 1)) return 0;
    r = assign_entry(t, e, top - 1);
    if (r > 0) {
      v.size -= 2;
      r = 2;
    }
  }
  if (r < 0) x->pc = j;
  return r;
}

// PUSH FRM of a set string followed by PARRAY (13) FRM of an array of
// strings (push, no result): the string goes into the array once (sharing
// its block), where PUSH would copy it to the stack and the push copy it
// again and free the first copy with its argument.  Not while tracing, which shows the
// method's argument.  2 when both are done, 0 when the handlers must run,
// -1 after a message (x->pc on the push).
[[gnu::noinline]] int push_to_array(xcon* x, const view& v, INST* pc, const INST* end, int32_t left) {
  INST* j = pc + 1;
  dval *s, *a;
  constexpr uint32_t SET_STRING = (uint32_t(BT_STRING) << 24) | INIT;
  if (left <= 1 || j >= end || (j->word >> 24) != uint32_t(OP_PARRAY) ||
      ((j->word >> 16) & 0xFF) != uint32_t(op_meth::PUSH) || (j->word & MODE_MODS) != FRM_PLAIN ||
      !v.frame_cell(pc, &s) || (s->type & SET_MASK) != SET_STRING || !v.frame_cell(j, &a) ||
      (a->type & (0xFF000000u | DVAL_GENERIC)) != uint32_t(BT_ARRAY) << 24 || exec_trace_active())
    return 0;
  const dval* t = dary_elements(a);
  if ((t->type & (0xFF000000u | DVAL_GENERIC)) != uint32_t(BT_STRING) << 24) return 0;
  if (dary_insert(a, dary_count(a), s, DARY_SHARE)) return 2;
  x->pc = j;
  return -1;
}

// PASSIGN FRM+INX of a table, the key on top and the value below it: as
// assign_entry.
[[gnu::noinline]] int assign_element(view& v, const INST* pc) {
  dval *top, *t;
  if (v.size < 2 || !v.top(&top) || !(t = table_for(v, pc, top)) || !plain_scalar(top - 1)) return 0;
  int r = assign_entry(t, top, top - 1);
  if (r > 0) v.size -= 2;
  return r;
}

// PINC and PDEC of an integer frame cell (set or not: the step sets it).
inline bool op_step(view& v, const INST* inst, bool down) {
  if ((inst->word & MODE_MODS) != FRM_PLAIN) return false;
  dval* c;
  if (!v.frame_cell(inst, &c) || (c->type & (0xFF000000u | DVAL_GENERIC)) != (uint32_t(BT_INTEGER) << 24))
    return false;
  uint32_t k = (inst->word >> 16) & 0xFF, n = uint32_t(c->w.word);
  if (!(c->type & INIT)) c->type |= INIT;
  c->w.word = uintptr_t(intptr_t(int32_t(down ? n - k : n + k)));
  return true;
}

// The binary integer operators that cannot fail, on the top and an
// operand (FRM, IMM, or STK 0 popped); argument byte 1 swaps them.
inline bool op_binop(view& v, const INST* inst, uint32_t op) {
  uint32_t r;
  if ((inst->word & MODE_MODS) == STK_PLAIN && inst->operand <= 0) {
    if (v.size < 2) return false;
    const dval* c = v.cells + v.size - 1;
    if ((c->type & SET_MASK) != SET_INT || (c[-1].type & SET_MASK) != SET_INT) return false;
    r = uint32_t(c->w.word);
    --v.size;
  } else if (!int_operand(v, inst, &r)) {
    return false;
  }
  dval* t;
  if (!v.top(&t) || (t->type & SET_MASK) != SET_INT) return false;
  uint32_t l = uint32_t(t->w.word);
  if (((inst->word >> 16) & 0xFF) == 1) std::swap(l, r);
  uint32_t n;
  switch (op) {
    case OP_ADD: n = l + r; break;
    case OP_SUB: n = l - r; break;
    case OP_MUL: n = l * r; break;
    case OP_AND: n = l & r; break;
    case OP_OR: n = l | r; break;
    default: n = l ^ r; break;
  }
  *t = scalar(SET_INT, int32_t(n));
  return true;
}

// The comparisons of a set integer on top with an integer operand: the
// boolean that replaces the top (the caller writes it), -1 when the handler
// must run.
inline int op_compare(view& v, const INST* inst, uint32_t op) {
  uint32_t rw;
  if (!int_operand(v, inst, &rw)) return -1;
  dval* t;
  if (!v.top(&t) || (t->type & SET_MASK) != SET_INT) return -1;
  int32_t l = int32_t(t->w.word), r = int32_t(rw);
  if (((inst->word >> 16) & 0xFF) == 1) std::swap(l, r);
  static_assert(OP_NEQ - OP_LESS == 5 && OP_GTR == OP_LESS + 1 && OP_EQUAL == OP_LESS + 4);
  return xc_holds(XC_HOLDS[op - OP_LESS], l, r);
}

// JUMP kinds 0-2 (always, on a set boolean true, on false): the next pc,
// null when the handler must take it.
inline INST* op_jump(view& v, INST* inst) {
  if (((inst->word >> 12) & 7) != uint32_t(AMT_RELATIVE)) return nullptr;
  uint32_t kind = (inst->word >> 16) & 0xFF;
  if (kind == 0) return inst + inst->operand;
  if (kind > 2) return nullptr;
  dval* t;
  if (!v.top(&t) || (t->type & SET_MASK) != SET_BOOL) return nullptr;
  bool taken = (uint32_t(t->w.word) != 0) == (kind == 1);
  --v.size;
  return taken ? inst + inst->operand : inst + 1;
}

// The module's segment of kind segid when it is loaded (the set's own
// record, read as the object manager keeps it), else null.
inline OSEG* loaded_seg(const OSET* set, int32_t module, int segid) {
  const omod* m = module >= 0 && module < set->nextent ? set->modules[module] : nullptr;
  return m && m->image && m->segs[segid].present ? m->segs[segid].seg : nullptr;
}

// A call of a function named by its first instruction in the module or by
// a resolved link (to this module or another): the callee's context in k,
// as xc_call_enter makes it.  The callee's code is read from its module's
// record, which holds it for the module's life (nothing unloads code while
// the module is in the set).  The call's op o keeps what the link gave: the
// callee's index within the module, or the callee's module, code and index
// in the call's record, valid while the module record holds that code (a
// resolved link never changes).  1; 0 when the general set-up must run.
inline int call_within(xcon* x, INST* ci, const view& v, xc_call* k, xc_op* o) {
  int n = o->arg;
  if (n > v.size) return 0;
  OSEG* code = x->iseg;
  int32_t module = x->module, index;
  if (o->aux == XC_CALL_HERE) {
    index = o->a;
  } else if (o->aux == XC_CALL_OTHER &&
             loaded_seg(x->objset, xc_callee_of(x->iseg, o)->module, OSID_INST) ==
                 xc_callee_of(x->iseg, o)->code) {
    const xc_callee* c = xc_callee_of(x->iseg, o);
    code = c->code;
    module = c->module;
    index = c->index;
    if (index >= code->numused) return 0;
  } else {
    if (((ci->word >> 12) & 7) != uint32_t(AMT_SEGMENT)) return 0;
    oseginx entry = ci->operand;
    if ((entry >> 16) == OSID_LINK) {
      int32_t at = entry & 0xFFFF;
      const OSEG* seg = loaded_seg(x->objset, x->module, OSID_LINK);
      if (!seg || at == 0xFFFF || at >= seg->numused) return 0;
      auto* link = reinterpret_cast<const LINK*>(static_cast<const char*>(seg->data) +
                                                 size_t(at) * size_t(seg->elmtsize));
      if (!link->linked) return 0;
      module = link->module;
      entry = link->entry;
    }
    index = entry & 0xFFFF;
    if ((entry >> 16) != OSID_INST || index == 0xFFFF) return 0;
    if (module != x->module && !(code = loaded_seg(x->objset, module, OSID_INST))) return 0;
    // Left to the general set-up, which reports it.
    if (index >= code->numused) return 0;
    if (module == x->module) {
      o->aux = XC_CALL_HERE;
      o->a = index;
    } else {
      *xc_callee_of(x->iseg, o) = xc_callee{code, module, index};
      o->aux = XC_CALL_OTHER;
    }
  }
  k->callee = xcon{x->objset,   module,     x->stack, v.size + XSTKPTR_BASE,
                   code,        static_cast<INST*>(code->data) + index,
                   MTXID_BAD,   x,          XCON_SIGNATURE};
  k->entry = (OSID_INST << 16) + index;
  k->n = n;
  k->pf = (ci->word >> 24) == uint32_t(OP_PFCALL);
  k->locked = false;
  return 1;
}

// The return of a call without an activation pool with a result without
// storage, to a caller with a caller, over arguments that own nothing: done
// on the view as xc_call_leave does it (the caller then gives back the
// callee's code lock).  False, with nothing changed, when xc_call_leave
// must run.
inline bool return_plain(const xc_call* k, view& v, const INST* ret) {
  const xcon& n = k->callee;
  if (n.pool != MTXID_BAD || !n.oldxcon->oldxcon) return false;
  int64_t base = int64_t(n.frame) - XSTKPTR_BASE;
  if (v.size < base || base < k->n) return false;
  dval result;
  if (!k->pf) {
    uint32_t mode = (ret->word >> 12) & 7, mods = (ret->word >> 8) & 0xF;
    dval* c;
    if (mode == uint32_t(AMT_UNKNOWN) || (mode == uint32_t(AMT_IMMEDIATE) && (ret->word & 0xFF) == 0)) {
      result = scalar(EXEC_VOID_RESULT_TYPE, 0);
    } else {
      if (mode == uint32_t(AMT_STACK) && mods == 0 && ret->operand <= 0) {
        if (!v.top(&c)) return false;
      } else if (mode == uint32_t(AMT_FRAME) && mods == 0) {
        int64_t index = base + ret->operand;
        if (uint64_t(index) >= uint64_t(v.size)) return false;
        c = v.cells + index;
      } else {
        return false;
      }
      if ((c->type >> 24) == uint32_t(BT_POINTER) || !(c->type & INIT) || (c->type & (ABSP | RELP)))
        return false;
      result.type = c->type;
      result.uval = c->uval;
      result.w.word = c->w.word;
    }
  }
  const dval* args = v.cells + base - k->n;
  for (int i = 0; i < k->n; ++i)
    if (xc_is_pointer(args + i) || ((args[i].type & ABSP) && args[i].w.ptr)) return false;
  if (!k->pf && base - k->n >= v.room) return false;
  xc_refs_cut(n.stack, int32_t(base));
  v.size = int32_t(base) - k->n;
  if (!k->pf) v.cells[v.size++] = result;
  ++n.oldxcon->pc;
  return true;
}

}  // namespace fast

// An instruction that goes to its handler (every instruction when
// profiling, with prof the hooks): 1 to go on, 0 when the run ends (*result
// set: 1 after FRET, 0 after a failure and its abort message).
int run_handler(xcon* x, INST* inst, countdown& count, int* result,
                const exec_trace_hooks* prof) {
  g_current = x;
  tmp_next = tmp_base;
  dval_reset_tmp();  // each instruction may use the value layer's ten temporaries
  uint32_t op = inst->word >> 24;
  int ok;
  if (op >= uint32_t(INST_NOPCODES)) {
    exec_fail_text(("Kivran opcode " + std::to_string(op) + " does not exist").c_str());
    exec_abort_message(x);
    *result = 0;
    return 0;
  }
  if (op == OP_FRET) {
    *result = 1;
    return 0;
  }
  if (op == OP_FCALL || op == OP_PFCALL) {
    if (prof) prof->profile_call();
    count.settle();
    ok = exec_call(x, 0);
    count.settle();
    g_current = x;
  } else {
    ok = g_table.h[op](x);
  }
  if (prof) prof->profile_after(x, inst);
  if (!ok) {
    g_current = x;
    exec_abort_message(x);
    *result = 0;
    return 0;
  }
  return 1;
}

// Reports pc outside the code (at the instruction that left).  0.
int left_code(xcon* x, INST* last) {
  g_current = x;
  pc_outside(x);
  if (last) x->pc = last;
  exec_abort_message(x);
  return 0;
}

// The loop while profiling: the hooks run around every instruction and
// every instruction goes to its handler.
int run_profiled(xcon* x, const exec_trace_hooks* tr) {
  const INST* first = x->iseg ? static_cast<const INST*>(x->iseg->data) : nullptr;
  const INST* end = first ? first + x->iseg->numused : nullptr;
  INST* last = nullptr;
  countdown count;
  int result = 0;
  for (;;) {
    INST* inst = x->pc;
    if (inst < first || inst >= end) return left_code(x, last);
    last = inst;
    if (--count.left <= 0) {
      g_current = x;
      if (!poll_point(count)) {
        exec_abort_message(x);
        return 0;
      }
    }
    g_current = x;
    tr->profile_before(x);
    if (!run_handler(x, inst, count, &result, tr)) return result;
  }
}

// Whether interpreted calls run nested, through exec_call (a trace or the
// profiler on), as of the last time a loop came back from code that can
// switch either: its start, a handler (builtins among them), a call set up
// or ended by the general path, a nested call, a polling point (where
// signals are delivered).  In-line cases switch neither.
bool g_calls_nest = true;

void check_nesting() {
  const exec_trace_hooks* tr = xc_trace;
  g_calls_nest = tr && ((tr->active && tr->active()) || (tr->profiling && tr->profiling()));
}

// The code a loop runs for a context: its instructions and the distance
// from an instruction to its decoded op.  ok false after 4310 when the code
// cannot be decoded.
struct loop_code {
  const INST* first = nullptr;
  const INST* end = nullptr;
  uintptr_t xd = 0;
  bool ok = true;
};

inline loop_code code_of(const xcon* c) {
  loop_code r;
  if (!c->iseg) return r;
  xc_op* ops = xc_code(c->iseg);
  if (!ops) {
    r.ok = false;
    return r;
  }
  r.first = static_cast<const INST*>(c->iseg->data);
  r.end = r.first + c->iseg->numused;
  r.xd = reinterpret_cast<uintptr_t>(ops) - reinterpret_cast<uintptr_t>(r.first);
  return r;
}

// The plain loop, over the decoded form of the code.  The plain cases of
// the common instructions run in line and go straight on to the next
// instruction; pc needs no check on a step (the op past the last
// instruction ends the run) nor on a decoded jump (its target was checked
// when it was decoded), only where it comes back from a handler, a general
// jump, a call or a return.  The loop steps through the ops (op), and finds
// the instruction of an op (pc) where it needs it.  The countdown to the
// next polling point is kept in a register.  An interpreted call runs in
// this loop too (x is then the callee's context, its caller's kept in the
// call's record), unless a trace or the profiler is on: then it runs
// nested, through exec_call.
int run_plain(xcon* x) {
  // Calls below this level belong to enclosing runs.
  const int32_t base = exec_detail::loop_levels;
  const uintptr_t stack_here = xc_stack_here();
  check_nesting();
  // The context's code: pc must stay inside it (code that runs past its end
  // or jumps outside it is never read there), and its decoded ops, found
  // from pc by the distance xd.
  const INST* first = nullptr;
  const INST* end = nullptr;
  uintptr_t xd = 0;
  // The stack's segment record stays for the stack's life (its cells may
  // move when it grows; they are read through it).
  OSEG* seg = x->stack->seg;
  fast::view v;
  v.load(x, seg);
  INST* last = nullptr;
  INST* pc = x->pc;
  xc_op* op = nullptr;
  countdown count;
  int32_t left = count.left;
  int result = 0;
  // Takes the code of context c, or fails the run after 4310.
#define XC_CODE(c)                 \
  do {                             \
    loop_code lc_ = code_of(c);    \
    if (!lc_.ok) goto failed_here; \
    first = lc_.first;             \
    end = lc_.end;                 \
    xd = lc_.xd;                   \
  } while (0)
#define XC_OP(p) reinterpret_cast<xc_op*>(reinterpret_cast<uintptr_t>(p) + xd)
#define XC_PC(o) reinterpret_cast<INST*>(reinterpret_cast<uintptr_t>(o) - xd)
#if defined(__GNUC__)
  // One indirect jump per case, each predicted on its own.
  static const void* const targets[] = {
      &&handler,  &&push,      &&pinc,       &&pdec,        &&binop,     &&compare,
      &&jump,     &&fret,      &&call,       &&spush,       &&assign,    &&passign,
      &&push_frm, &&push_imm,  &&pinc_frm,   &&pdec_frm,    &&add_imm,   &&sub_imm,
      &&add_frm,  &&add_stk,   &&cmp_imm,    &&cmp_frm,     &&cmpj_imm,  &&cmpj_frm,
      &&goto_,    &&jump_if,   &&assign_frm, &&passign_frm, &&spush_n,   &&push_cmpj,
      &&push_inx, &&passign_inx, &&end_};
  static_assert(sizeof targets / sizeof targets[0] == XK_COUNT, "one target per kind");
#define XC_DISPATCH() goto* targets[op->kind]
#else
#define XC_DISPATCH() goto dispatch
#endif
  // To op: the countdown, then its case.
#define XC_GO()                 \
  do {                          \
    if (--left <= 0) goto poll; \
    XC_DISPATCH();              \
  } while (0)
  // A decoded case done: the next op.
#define XC_NEXT() \
  do {            \
    ++op;         \
    XC_GO();      \
  } while (0)
  // A general case done with the instruction at pc: the next one.
#define XC_STEP()         \
  do {                    \
    op = XC_OP(pc) + 1;   \
    XC_GO();              \
  } while (0)
  // pc set by something that did not check it: checked against the code.
#define XC_MOVED(from)                 \
  do {                                 \
    if (pc < first || pc >= end) {     \
      last = from;                     \
      goto outside;                    \
    }                                  \
    op = XC_OP(pc);                    \
    XC_GO();                           \
  } while (0)

  // Back from a call out of the loop: the budget settled, x current again,
  // and on failure its abort message.
#define XC_BACK(ok)                \
  do {                             \
    count.settle();                \
    g_current = x;                 \
    if (!(ok)) {                   \
      exec_abort_message(x);       \
      goto failed;                 \
    }                              \
  } while (0)
  // Before an in-line case calls into the value layer: the stack, pc and the
  // current context as a handler finds them.
#define XC_OUT()        \
  do {                  \
    v.store(seg);       \
    x->pc = pc;         \
    g_current = x;      \
    dval_reset_tmp();   \
  } while (0)
  // The frame cell c that op's FRM operand names, or the general case g.
#define XC_FRAME_CELL(c, g)                       \
  dval* c;                                        \
  do {                                            \
    int64_t i_ = v.frame + op->a;                 \
    if (uint64_t(i_) >= uint64_t(v.size)) goto g; \
    c = v.cells + i_;                             \
  } while (0)
  // The set integer on top as l (else the general case g), replaced by the
  // integer e.
#define XC_INT_TOP(g, e)                                              \
  do {                                                                \
    if (v.size <= 0) goto g;                                          \
    dval* t_ = v.cells + v.size - 1;                                  \
    if ((t_->type & fast::SET_MASK) != fast::SET_INT) goto g;         \
    uint32_t l = uint32_t(t_->w.word);                                \
    *t_ = fast::scalar(fast::SET_INT, int32_t(e));                    \
    XC_NEXT();                                                        \
  } while (0)
  // A step of a set or unset integer frame cell by op's argument.
#define XC_STEP_CELL(sign, g)                                                                 \
  do {                                                                                        \
    XC_FRAME_CELL(c, g);                                                                      \
    if ((c->type & (0xFF000000u | DVAL_GENERIC)) != (uint32_t(BT_INTEGER) << 24)) goto g;    \
    c->type |= INIT;                                                                          \
    c->w.word = uintptr_t(intptr_t(int32_t(uint32_t(c->w.word) sign uint32_t(op->arg))));     \
    XC_NEXT();                                                                                \
  } while (0)
  // The set integer on top compared with r: the boolean replaces it, or with
  // fused the JUMP that pops it runs with it, when no polling point falls
  // between the two (its target was checked when it was decoded).
#define XC_COMPARE(r, fused)                                               \
  do {                                                                     \
    if (v.size <= 0) goto compare;                                         \
    dval* t_ = v.cells + v.size - 1;                                       \
    if ((t_->type & fast::SET_MASK) != fast::SET_INT) goto compare;        \
    int32_t l_ = int32_t(t_->w.word), r_ = (r);                            \
    int b_ = xc_holds(op->aux, l_, r_);                                    \
    if ((fused) && left > 1) {                                             \
      --left;                                                              \
      --v.size;                                                            \
      op = b_ == op->arg ? op + 1 + op[1].a : op + 2;                      \
      XC_GO();                                                             \
    }                                                                      \
    *t_ = fast::scalar(fast::SET_BOOL, b_);                                \
    XC_NEXT();                                                             \
  } while (0)

  XC_CODE(x);
  XC_MOVED(last);
#if !defined(__GNUC__)
dispatch:
  switch (op->kind) {
    case XK_PUSH: goto push;
    case XK_PINC: goto pinc;
    case XK_PDEC: goto pdec;
    case XK_BINOP: goto binop;
    case XK_COMPARE: goto compare;
    case XK_JUMP: goto jump;
    case XK_FRET: goto fret;
    case XK_CALL: goto call;
    case XK_SPUSH: goto spush;
    case XK_ASSIGN: goto assign;
    case XK_PASSIGN: goto passign;
    case XK_PUSH_FRM: goto push_frm;
    case XK_PUSH_IMM: goto push_imm;
    case XK_PINC_FRM: goto pinc_frm;
    case XK_PDEC_FRM: goto pdec_frm;
    case XK_ADD_IMM: goto add_imm;
    case XK_SUB_IMM: goto sub_imm;
    case XK_ADD_FRM: goto add_frm;
    case XK_ADD_STK: goto add_stk;
    case XK_CMP_IMM: goto cmp_imm;
    case XK_CMP_FRM: goto cmp_frm;
    case XK_CMPJ_IMM: goto cmpj_imm;
    case XK_CMPJ_FRM: goto cmpj_frm;
    case XK_GOTO: goto goto_;
    case XK_JUMP_IF: goto jump_if;
    case XK_ASSIGN_FRM: goto assign_frm;
    case XK_PASSIGN_FRM: goto passign_frm;
    case XK_SPUSH_N: goto spush_n;
    case XK_PUSH_CMPJ: goto push_cmpj;
    case XK_PUSH_INX: goto push_inx;
    case XK_PASSIGN_INX: goto passign_inx;
    case XK_END: goto end_;
    default: goto handler;
  }
#endif
  // --- Decoded forms: the plain case, else the general case of the opcode.
push_frm: {
  XC_FRAME_CELL(c, push);
  uint32_t t = c->type & fast::SET_MASK;
  if ((t != fast::SET_INT && t != fast::SET_BOOL) || v.size >= v.room) goto push;
  v.cells[v.size++] = fast::copy_cell(c);
  XC_NEXT();
}
push_cmpj: {
  // PUSH, the comparison and the JUMP as one, when no polling point falls
  // between them: the value pushed and the boolean made are popped again.
  XC_FRAME_CELL(c, push);
  const xc_op* k = op + 1;
  if ((c->type & fast::SET_MASK) != fast::SET_INT || left <= 2) goto push_frm;
  int32_t r;
  if (k->kind == XK_CMPJ_IMM) {
    r = k->a;
  } else {
    int64_t i = v.frame + k->a;
    if (uint64_t(i) >= uint64_t(v.size) || (v.cells[i].type & fast::SET_MASK) != fast::SET_INT)
      goto push_frm;
    r = int32_t(v.cells[i].w.word);
  }
  int32_t l = int32_t(c->w.word);
  int b = xc_holds(k->aux, l, r);
  left -= 2;
  op = b == k->arg ? op + 2 + op[2].a : op + 3;
  XC_GO();
}
push_imm:
  if (v.size >= v.room) goto push;
  v.cells[v.size++] = fast::scalar((uint32_t(op->aux) << 24) | INIT, op->a);
  XC_NEXT();
pinc_frm:
  XC_STEP_CELL(+, pinc);
pdec_frm:
  XC_STEP_CELL(-, pdec);
add_imm:
  XC_INT_TOP(binop, l + uint32_t(op->a));
sub_imm:
  XC_INT_TOP(binop, l - uint32_t(op->a));
add_frm: {
  XC_FRAME_CELL(c, binop);
  if ((c->type & fast::SET_MASK) != fast::SET_INT) goto binop;
  uint32_t r = uint32_t(c->w.word);
  XC_INT_TOP(binop, l + r);
}
add_stk: {
  if (v.size < 2) goto binop;
  dval* c = v.cells + v.size - 1;
  if ((c->type & fast::SET_MASK) != fast::SET_INT ||
      (c[-1].type & fast::SET_MASK) != fast::SET_INT)
    goto binop;
  c[-1] = fast::scalar(fast::SET_INT, int32_t(uint32_t(c[-1].w.word) + uint32_t(c->w.word)));
  --v.size;
  XC_NEXT();
}
cmp_imm:
  XC_COMPARE(op->a, false);
cmpj_imm:
  XC_COMPARE(op->a, true);
cmp_frm: {
  XC_FRAME_CELL(c, compare);
  if ((c->type & fast::SET_MASK) != fast::SET_INT) goto compare;
  XC_COMPARE(int32_t(c->w.word), false);
}
cmpj_frm: {
  XC_FRAME_CELL(c, compare);
  if ((c->type & fast::SET_MASK) != fast::SET_INT) goto compare;
  XC_COMPARE(int32_t(c->w.word), true);
}
goto_:
  op += op->a;
  XC_GO();
jump_if: {
  if (v.size <= 0) goto jump;
  dval* t = v.cells + v.size - 1;
  if ((t->type & fast::SET_MASK) != fast::SET_BOOL) goto jump;
  --v.size;
  op = (uint32_t(t->w.word) != 0) == (op->arg == 1) ? op + op->a : op + 1;
  XC_GO();
}
assign_frm:
  pc = XC_PC(op);
  if (!fast::op_assign(v, pc, false)) goto handler;
  XC_NEXT();
passign_frm:
  pc = XC_PC(op);
  if (fast::op_assign(v, pc, true)) XC_NEXT();
  goto handler;
spush_n:
  if (op->a > v.room - v.size) goto spush;
  for (int32_t i = 0; i < op->a; ++i) v.cells[v.size++] = fast::scalar(uint32_t(BT_VOID) << 24, 0);
  XC_NEXT();
push_inx:
  // An element: the plain case of a PUSH whose operand is no plain cell.
  pc = XC_PC(op);
  goto push_elem;
passign_inx:
  pc = XC_PC(op);
  goto assign_elem;
end_:
  pc = XC_PC(op);
  last = pc - 1;
  goto outside;

  // --- The general cases, reading the instruction.
push:
  pc = XC_PC(op);
  if (fast::op_push(v, pc)) XC_STEP();
  if ((pc->word & fast::MODE_MODS) == fast::FRM_INX) {
  push_elem:
    XC_OUT();
    fast::view w = v;
    int r = fast::push_element(x, w, pc, end, left);
    v.size = w.size;
    if (r < 0) goto failed_here;
    if (r == 2) {
      --left;
      ++pc;
    }
    if (r > 0) XC_STEP();
  } else if ((pc->word & fast::MODE_MODS) == fast::FRM_PLAIN) {
    XC_OUT();
    fast::view w = v;
    int r = fast::push_to_array(x, w, pc, end, left);
    if (r < 0) goto failed_here;
    if (r > 0) {
      --left;
      ++pc;
      XC_STEP();
    }
  }
  goto handler;
pinc:
  pc = XC_PC(op);
  if (!fast::op_step(v, pc, false)) goto handler;
  XC_STEP();
spush:
  pc = XC_PC(op);
  if (!fast::op_spush(v, pc)) goto handler;
  XC_STEP();
assign:
  pc = XC_PC(op);
  if (!fast::op_assign(v, pc, false)) goto handler;
  XC_STEP();
passign:
  pc = XC_PC(op);
  if (fast::op_assign(v, pc, true)) XC_STEP();
  if ((pc->word & fast::MODE_MODS) == fast::FRM_INX) {
  assign_elem:
    XC_OUT();
    fast::view w = v;
    int r = fast::assign_element(w, pc);
    v.size = w.size;
    if (r < 0) goto failed_here;
    if (r > 0) XC_STEP();
  }
  goto handler;
pdec:
  pc = XC_PC(op);
  if (!fast::op_step(v, pc, true)) goto handler;
  XC_STEP();
binop:
  pc = XC_PC(op);
  if (!fast::op_binop(v, pc, pc->word >> 24)) goto handler;
  XC_STEP();
compare: {
  pc = XC_PC(op);
  int b = fast::op_compare(v, pc, pc->word >> 24);
  if (b < 0) goto handler;
  // A JUMP on true or false that pops the boolean just made runs with it,
  // when no polling point falls between the two.
  if (pc + 1 < end && left > 1) {
    INST* j = pc + 1;
    uint32_t kind = (j->word >> 16) & 0xFF;
    if ((j->word >> 24) == uint32_t(OP_JUMP) && ((j->word >> 12) & 7) == uint32_t(AMT_RELATIVE) &&
        (kind == 1 || kind == 2)) {
      --left;
      --v.size;
      pc = b == (kind == 1) ? j + j->operand : j + 1;
      XC_MOVED(j);
    }
  }
  v.cells[v.size - 1] = fast::scalar(fast::SET_BOOL, b);
  XC_STEP();
}
jump:
  pc = XC_PC(op);
  if (INST* next = fast::op_jump(v, pc)) {
    INST* from = pc;
    pc = next;
    XC_MOVED(from);
  }
  goto handler;
fret:
  pc = XC_PC(op);
  // The caller reads the result with the value layer's temporaries free.
  dval_reset_tmp();
  v.store(seg);
  x->pc = pc;
  count.left = left;
  if (exec_detail::loop_levels == base) return 1;
  {
    // The end of a call this loop runs: back to the caller, as exec_call
    // ends a nested run.
    auto* k = reinterpret_cast<xc_call*>(x);
    xcon* c = x->oldxcon;
    INST* from = c->pc;
    int ok = 1;
    fast::view w = v;
    if (fast::return_plain(k, w, pc)) {
      v.size = w.size;
      v.store(seg);
      if (k->locked) xc_call_release(k);
    } else {
      g_current = nullptr;
      ok = xc_call_leave(c, k, nullptr, nullptr, 0);
      xc_call_release(k);
      check_nesting();
    }
    xc_level_leave();
    bool same_code = c->iseg == x->iseg;
    x = c;
    XC_BACK(ok);
    if (!same_code) XC_CODE(x);
    v.load(x, seg);
    left = count.left;
    pc = x->pc;
    XC_MOVED(from);
  }
call: {
  pc = XC_PC(op);
  // As the handler path does for a call, without its opcode tests.
  INST* from = pc;
  v.store(seg);
  x->pc = pc;
  count.left = left;
  g_current = x;
  tmp_next = tmp_base;
  dval_reset_tmp();
  count.settle();
  if (g_calls_nest) {
    int ok = exec_call(x, 0);
    check_nesting();
    XC_BACK(ok);
    v.load(x, seg);
    left = count.left;
    pc = x->pc;
    XC_MOVED(from);
  }
  xc_call* k = xc_level_enter(stack_here);
  int ok = k != nullptr;
  fast::view w = v;
  int here = ok ? fast::call_within(x, pc, w, k, op) : 1;
  if (!here) {
    k->callee.pool = MTXID_BAD;
    k->locked = false;
    if (!xc_call_enter(x, k)) {
      xc_call_release(k);
      xc_level_leave();
      ok = 0;
    }
    check_nesting();
  }
  XC_BACK(ok);
  bool same_code = k->callee.iseg == x->iseg;
  x = &k->callee;
  g_current = x;
  if (!same_code) XC_CODE(x);
  v.load(x, seg);
  left = count.left;
  pc = x->pc;
  XC_MOVED(nullptr);
}
handler: {
  pc = XC_PC(op);
  INST* from = pc;
  v.store(seg);
  x->pc = pc;
  count.left = left;
  if (!run_handler(x, pc, count, &result, nullptr)) {
    if (result) goto fret;  // a return the handler path saw
    goto failed;
  }
  check_nesting();
  v.load(x, seg);
  left = count.left;
  pc = x->pc;
  XC_MOVED(from);
}
poll:
  pc = XC_PC(op);
  v.store(seg);
  x->pc = pc;
  count.left = left;
  g_current = x;
  if (!poll_point(count)) {
    exec_abort_message(x);
    goto failed;
  }
  check_nesting();
  v.load(x, seg);
  left = count.left;
  XC_DISPATCH();
failed_here:
  // An in-line case that failed after its message, as a handler's failure.
  v.store(seg);
  count.left = left;
  g_current = x;
  exec_abort_message(x);
  goto failed;
outside:
  v.store(seg);
  x->pc = pc;
  count.left = left;
  left_code(x, last);
failed:
  // Each call this loop runs ends as a failed nested run does: its code and
  // pool given back, then the caller's abort message.
  while (exec_detail::loop_levels > base) {
    auto* k = reinterpret_cast<xc_call*>(x);
    xcon* c = x->oldxcon;
    xc_call_release(k);
    xc_level_leave();
    x = c;
    g_current = c;
    exec_abort_message(c);
  }
  return 0;
#undef XC_COMPARE
#undef XC_STEP_CELL
#undef XC_FRAME_CELL
#undef XC_INT_TOP
#undef XC_OUT
#undef XC_BACK
#undef XC_MOVED
#undef XC_STEP
#undef XC_NEXT
#undef XC_GO
#undef XC_DISPATCH
#undef XC_PC
#undef XC_OP
#undef XC_CODE
}
}  // namespace

int exec_run(xcon* x) {
  exec_check(x);
  xstk_check(x->stack);
  run_scope scope;
  g_current = x;
  const exec_trace_hooks* tr = xc_trace;
  if (tr && tr->profiling && tr->profiling()) return run_profiled(x, tr);
  return run_plain(x);
}

// --- Abort message ------------------------------------------------------------------

int exec_set_abort_tag(int tag) {
  int old = g_abort_tag;
  g_abort_tag = tag;
  return old;
}

int xc_abort_tag() { return g_abort_tag; }

int exec_abort_message(xcon* x) {
  exec_check(x);
  // Make sure a descriptor is free for printing the report.
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fputs("Closing fd 0 to ensure successful error reporting.\n", stdout);
    fflush(stdout);
    close(0);
  } else {
    close(fd);
  }
  const char* module = omgr_modname(x->objset, x->module);
  const char* file = "(unknown)";
  int line = 0;
  if (pc_in_segment(x)) {
    int32_t index = inst_index(x->iseg, x->pc);
    if (OSEG* srefs = omgr_lockseg(x->objset, x->module, OSID_SREF)) {
      if (srefs->numused > 0) {
        const SREF* s = sref_find(srefs, index);
        line = s->line;
        if (const char* f = xc_text(x->objset, x->module, s->file)) file = f;
      }
      omgr_unlockseg(x->objset, x->module, OSID_SREF);
    }
  }
  char text[1024];
  snprintf(text, sizeof text, "Kivran execution aborted in module %s, file %s, line %d", module,
           file, line);
  if (xc_trace && xc_trace->to_stderr && !xc_trace->to_stderr() && xc_trace->log_line) {
    xc_trace->log_line(text);
  } else if (g_abort_tag && !emi_empty(g_abort_tag)) {
    EMI_APPEND(g_abort_tag, 4, EXEC_MSG_TEXT, text);
  } else {
    EMI_PUSH(4, EXEC_MSG_TEXT, text);
  }
  return 1;
}

// --- Segment entries and names --------------------------------------------------------

void* xc_entry(OSET* set, int32_t module, oseginx ref, int segid) {
  if (ref != OSEGINX_NONE && (ref >> 16) == segid && (ref & 0xFFFF) != 0xFFFF) {
    if (void* e = omgr_addr(set, module, ref)) return e;
  }
  char text[200];
  snprintf(text, sizeof text, "Kivran module %s has no entry 0x%x", omgr_modname(set, module),
           unsigned(ref));
  exec_fail_text(text);
  return nullptr;
}

const char* xc_text(OSET* set, int32_t module, oseginx ref) {
  OSEG* strs = omgr_lockseg(set, module, OSID_STRS);
  if (!strs) return nullptr;
  const char* text = strs_get(strs, ref);
  omgr_unlockseg(set, module, OSID_STRS);
  return text;
}

const char* xc_func_name(OSET* set, int32_t module, oseginx entry) {
  const char* name = nullptr;
  if (OSEG* fsyms = omgr_lockseg(set, module, OSID_FSYM)) {
    if (const FSYM* f = fsym_find_inst(fsyms, entry)) name = xc_text(set, module, f->name);
    omgr_unlockseg(set, module, OSID_FSYM);
  }
  return name ? name : "(unknown)";
}

namespace {
std::deque<std::string> g_names;  // handle - 1 -> text; never moves
std::unordered_map<std::string, uint32_t> g_name_ids;
}  // namespace

uint32_t exec_name_handle(const char* text) {
  KIV_NIL(text);
  auto it = g_name_ids.find(text);
  if (it != g_name_ids.end()) return it->second;
  g_names.emplace_back(text);
  auto id = uint32_t(g_names.size());
  g_name_ids.emplace(g_names.back(), id);
  return id;
}

const char* exec_name_text(uint32_t handle) {
  if (handle == 0 || handle > g_names.size()) return nullptr;
  return g_names[handle - 1].c_str();
}
