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
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv/op_cvbs.h"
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

xc_tmp_scope::xc_tmp_scope() : saved_base(tmp_base) { tmp_base = tmp_next; }
xc_tmp_scope::~xc_tmp_scope() {
  tmp_next = tmp_base;
  tmp_base = saved_base;
}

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
}  // namespace

int exec_run(xcon* x) {
  exec_check(x);
  run_scope scope;
  const exec_trace_hooks* tr = xc_trace;
  bool profiling = tr && tr->profiling && tr->profiling();
  // The context's code: pc must stay inside it (code that runs past its end
  // or jumps outside it is never read there).
  const INST* first = x->iseg ? static_cast<const INST*>(x->iseg->data) : nullptr;
  const INST* end = first ? first + x->iseg->numused : nullptr;
  INST* last = nullptr;
  countdown count;
  for (;;) {
    g_current = x;
    INST* inst = x->pc;
    if (inst < first || inst >= end) {
      // Reported at the instruction that left.
      pc_outside(x);
      if (last) x->pc = last;
      exec_abort_message(x);
      return 0;
    }
    last = inst;
    if (--count.left <= 0 && !poll_point(count)) {
      exec_abort_message(x);
      return 0;
    }
    if (profiling) tr->profile_before(x);
    tmp_next = tmp_base;
    dval_reset_tmp();  // each instruction may use the value layer's ten temporaries
    uint32_t op = inst->word >> 24;
    int ok;
    if (op >= uint32_t(INST_NOPCODES)) {
      exec_fail_text(("Kivran opcode " + std::to_string(op) + " does not exist").c_str());
      exec_abort_message(x);
      return 0;
    }
    if (op == OP_FRET) return 1;
    if (op == OP_FCALL || op == OP_PFCALL) {
      if (profiling) tr->profile_call();
      count.settle();
      ok = exec_call(x, 0);
      count.settle();
      g_current = x;
    } else {
      ok = g_table.h[op](x);
    }
    if (profiling) tr->profile_after(x, inst);
    if (!ok) {
      exec_abort_message(x);
      return 0;
    }
  }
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
