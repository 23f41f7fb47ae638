// Calls between interpreted functions, result transfer, link resolution
// with module initialisation, and the hand-off of native and remote calls.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/strs.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/entrypoints.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "kiv/exec_hooks.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"

namespace {

void set_void_result(dval* d) { xc_set(d, EXEC_VOID_RESULT_TYPE, MTXID_BAD, 0); }

// Moves (the callee's own cell) or copies (one of its arguments) a stack
// value into the caller's activation pool; any other location becomes a
// pointer to it.  res receives the result.
int transfer(xcon* c, xcon* n, const opdesc& od, dval* res) {
  if (!(od.cell->type & (ABSP | RELP))) {
    *res = *od.cell;
    return 1;
  }
  if (od.loc == OL_STACK && (c->frame == -1 || od.stackptr >= c->frame)) {
    mtxid pool = exec_get_mtxid(c);
    if (pool == MTXID_BAD) return 0;
    if (n->frame == -1 || od.stackptr >= n->frame) return dutl_move(pool, od.cell, res);
    return dutl_copy_into(pool, od.cell, res);
  }
  XSTK* s = n->stack;
  if (!exec_push_ref(n, &od, 0)) return 0;
  *res = *xstk_top(s);
  if (res->type & RELP) res->w.word = uintptr_t(intptr_t(xc_ival(res) + xstk_size(s) + XSTKPTR_BASE - 1));
  xstk_pop(s, 1);
  return 1;
}

// Writes the modified-argument report for argument i (from 1).
void report_modified(int i, const dval& before, const dval& after) {
  fprintf(stderr, "Error -- argument %d has been modified\n", i);
  fflush(stderr);
  fputs("DVAL dump (before - after):\n", stderr);
  fflush(stderr);
  auto row = [](const char* fmt, uint32_t a, uint32_t b) {
    fprintf(stderr, fmt, a, b);
    fflush(stderr);
  };
  row("filler: %X %X\n", before.type & 0xFFFF, after.type & 0xFFFF);
  row("flags: %X %X\n", (before.type >> 16) & 0x7F, (after.type >> 16) & 0x7F);
  row("generic: %X %X\n", (before.type >> 23) & 1, (after.type >> 23) & 1);
  row("basetype: %X %X\n", before.type >> 24, after.type >> 24);
  row("utlval: %X %X\n", uint32_t(before.uval), uint32_t(after.uval));
  row("ptrval: %X %X\n", uint32_t(before.w.word), uint32_t(after.w.word));
}

bool same_words(const dval& a, const dval& b) {
  return a.type == b.type && a.uval == b.uval && a.w.word == b.w.word;
}

// Interpreted calls nest on the native stack (exec_call -> exec_run ->
// exec_call): the outermost call marks where its stack began, and a call
// whose frame lies deeper than the budget fails instead of overflowing it.
// The budget is three quarters of the stack limit (at most 8 MB), leaving
// the rest to builtins and what ran before the first call.
// A call that runs inside its caller's loop takes no native stack of its
// own; it counts as XC_LEVEL_BYTES of it, so that recursion ends with the
// same message either way.
using exec_detail::call_depth;
using exec_detail::loop_levels;
using exec_detail::stack_floor;

bool below_floor(uintptr_t here) {
  return here < stack_floor + uintptr_t(loop_levels) * XC_LEVEL_BYTES;
}

uintptr_t stack_budget() {
  constexpr uintptr_t MAX_STACK = uintptr_t(8) << 20;
  rlimit rl;
  uintptr_t limit = MAX_STACK;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < MAX_STACK)
    limit = uintptr_t(rl.rlim_cur);
  return limit / 4 * 3;
}

struct depth_scope {
  depth_scope() {
    if (call_depth++ == 0) {
      static const uintptr_t budget = stack_budget();
      auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
      stack_floor = here > budget ? here - budget : 0;
    }
  }
  ~depth_scope() { --call_depth; }
  bool too_deep() const { return below_floor(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))); }
};

int too_deep_message() {
  return exec_fail_text(("Kivran calls nested too deeply (" + std::to_string(call_depth) + " levels)").c_str());
}

// True when none of the top n cells is a pointer or holds storage: popping
// them releases nothing.
bool owns_nothing(const XSTK* s, int n) {
  const dval* c = xstk_cells(s) + s->seg->numused - n;
  for (int i = 0; i < n; ++i)
    if (xc_is_pointer(c + i) || ((c[i].type & ABSP) && c[i].w.ptr)) return false;
  return true;
}

}  // namespace

namespace exec_detail {
int call_depth = 0;
int loop_levels = 0;
int loop_capacity = 0;
uintptr_t stack_floor = 0;
xc_call* loop_frames = nullptr;
}  // namespace exec_detail

uintptr_t xc_stack_here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

xc_call* xc_level_refused(uintptr_t here) {
  using namespace exec_detail;
  if (!loop_frames) {
    // Made once: the levels the stack budget can hold never exceed it.
    loop_capacity = int(stack_budget() / XC_LEVEL_BYTES) + 2;
    loop_frames = new xc_call[size_t(loop_capacity)];
  }
  ++call_depth;
  ++loop_levels;
  if (loop_levels <= loop_capacity && !below_floor(here)) return &loop_frames[loop_levels - 1];
  too_deep_message();
  xc_level_leave();
  return nullptr;
}

void xc_call_release(xc_call* k) {
  xcon* n = &k->callee;
  if (k->locked) omgr_unlockseg(n->objset, n->module, OSID_INST);
  k->locked = false;
  if (n->pool != MTXID_BAD) mtx_close(n->pool);
  n->pool = MTXID_BAD;
}

int xc_call_enter(xcon* c, xc_call* k) {
  if (c->oldxcon) KIV_ASSERT(c->oldxcon->signature == XCON_SIGNATURE);
  const INST* ci = c->pc;
  KIV_NIL(ci);
  k->pf = (ci->word >> 24) == uint32_t(OP_PFCALL);
  k->n = int((ci->word >> 16) & 0xFF);
  k->locked = false;
  XSTK* s = c->stack;
  if (k->n > xstk_size(s)) return exec_fail_text("Kivran call with more arguments than the stack holds");

  xcon& callee = k->callee;
  callee = *c;
  callee.oldxcon = c;
  callee.pool = MTXID_BAD;
  callee.frame = xstk_frame_ptr(s);

  oseginx entry;
  int mode = int((ci->word >> 12) & 7);
  if (mode == AMT_RELATIVE) {
    KIV_NIL(c->iseg);
    callee.pc = c->pc + ci->operand;
    entry = (OSID_INST << 16) + int32_t(callee.pc - static_cast<INST*>(c->iseg->data));
  } else if (mode == AMT_SEGMENT) {
    int32_t module = c->module;
    entry = ci->operand;
    if ((entry >> 16) == OSID_LINK) {
      auto* link = static_cast<LINK*>(xc_entry(c->objset, c->module, entry, OSID_LINK));
      if (!link) return 0;
      if (!link_is_linked(link) && !exec_link_func(c->objset, c->module, link, nullptr, nullptr))
        return 0;
      module = link->module;
      entry = link->entry;
    }
    if (entry == -1) {
      // The caller's loop reports the abort message for it.
      EMI_PUSH(2, EXEC_MSG_NO_FUNC, "(unknown)");
      return 0;
    }
    callee.module = module;
    OSEG* code = c->module == module ? c->iseg : nullptr;
    int32_t index = entry & 0xFFFF;
    if (code && (entry >> 16) == OSID_INST && index < code->numused) {
      // A call within the module: the caller holds its code locked.
      callee.pc = static_cast<INST*>(code->data) + index;
    } else {
      callee.iseg = omgr_lockseg(c->objset, module, OSID_INST);
      if (!callee.iseg) return 0;
      k->locked = true;
      auto* first = static_cast<INST*>(xc_entry(c->objset, module, entry, OSID_INST));
      if (!first) return 0;
      callee.pc = first;
    }
  } else {
    return exec_fail_text("Kivran call without a target");
  }
  k->entry = entry;
  return 1;
}

int xc_call_leave(xcon* c, xc_call* k, const xc_call_trace* t, const dval* saved, int nsaved) {
  xcon& callee = k->callee;
  XSTK* s = c->stack;
  int n = k->n;
  bool pf = k->pf;
  if (xstk_size(s) < xstk_ptr_index(callee.frame)) {
    // Broken code: the function popped cells of its caller.
    exec_fail_text("Kivran function took more cells from the stack than it was given");
    exec_abort_message(&callee);
    return 0;
  }

  dval result{};
  if (!pf) {
    const INST* ret = callee.pc;
    int rmode = int((ret->word >> 12) & 7);
    const dval* top = xstk_size(s) > 0 ? xstk_top(s) : nullptr;
    if (rmode == AMT_UNKNOWN || (rmode == AMT_IMMEDIATE && inst_get_adm(ret) == 0)) {
      set_void_result(&result);
    } else if (rmode == AMT_STACK && ((ret->word >> 8) & 0xF) == 0 && ret->operand <= 0 && top &&
               !xc_is_pointer(top) && (top->type & INIT) && !(top->type & (ABSP | RELP))) {
      // The common return of a set value without storage from the top.
      result = *top;
    } else {
      opdesc od;
      xc_tmp_scope tmp;
      if (!exec_decode(&od, &callee, ret, 0, 0) || !transfer(c, &callee, od, &result)) {
        exec_abort_message(&callee);
        return 0;
      }
    }
  }

  // Back to the frame: the arguments remain.
  int32_t base = xstk_ptr_index(callee.frame);
  xc_refs_cut(s, base);
  s->seg->numused = base;  // within the stack: checked above
  if (t && t->tr->ret) t->tr->ret(&callee, t->mname, t->fname, n);

  for (int i = 0; i < nsaved; ++i) {
    const dval& now = xstk_cells(s)[base - n + i];
    if (!same_words(saved[i], now) && (saved[i].type & INIT)) {
      report_modified(i + 1, saved[i], now);
      exec_abort_message(&callee);
      emi_flush(0);
    }
  }

  if (c->oldxcon) {
    if (owns_nothing(s, n)) {
      s->seg->numused -= n;
    } else {
      // Releasing the arguments may clear a result that points into them.
      xc_set_inflight(pf ? nullptr : &result);
      exec_pop(s, n);
      xc_set_inflight(nullptr);
    }
  }
  if (!pf) {
    if (result.type & RELP) result.w.word = uintptr_t(intptr_t(xc_ival(&result) - xstk_size(s) - XSTKPTR_BASE));
    if (!xstk_push(s, &result, 1)) return 0;
  }
  if (t && t->tr->result) t->tr->result(&callee, !pf);
  if (!c->oldxcon) return 1;
  ++c->pc;
  return 1;
}

int exec_call(xcon* c, int check) {
  exec_check(c);
  depth_scope depth;
  if (depth.too_deep()) return too_deep_message();
  const exec_trace_hooks* tr = xc_trace;
  bool tracing = tr && tr->active && tr->active();

  xc_call k;
  struct release_scope {
    xc_call* k;
    ~release_scope() { xc_call_release(k); }
  } release{&k};
  k.callee.pool = MTXID_BAD;
  k.locked = false;
  // The arguments as they were, for the modified-argument check.
  dval saved[EXEC_MAX_CHECKED_ARGS];
  int nsaved = 0;
  if (check) {
    const INST* ci = c->pc;
    KIV_NIL(ci);
    int n = int((ci->word >> 16) & 0xFF);
    XSTK* s = c->stack;
    if (n <= xstk_size(s)) {
      nsaved = n < EXEC_MAX_CHECKED_ARGS ? n : EXEC_MAX_CHECKED_ARGS;
      for (int i = 0; i < nsaved; ++i) saved[i] = xstk_cells(s)[xstk_size(s) - n + i];
    }
  }
  if (!xc_call_enter(c, &k)) return 0;

  xc_call_trace trace{tr, nullptr, nullptr};
  bool traced = false;
  struct mask_scope {
    const exec_trace_hooks* tr = nullptr;
    ~mask_scope() {
      if (tr) tr->mask_leave();
    }
  } masking;
  if (tracing) {
    trace.mname = omgr_modname(c->objset, k.callee.module);
    trace.fname = xc_func_name(c->objset, k.callee.module, k.entry);
    if (tr->mask_enter && tr->mask_leave && tr->mask_enter(trace.mname, trace.fname)) masking.tr = tr;
    traced = tr->applies && tr->applies(trace.mname, trace.fname);
    if (traced && tr->call) tr->call(&k.callee, trace.mname, trace.fname, k.n);
  }

  if (!exec_run(&k.callee)) return 0;
  return xc_call_leave(c, &k, traced ? &trace : nullptr, saved, nsaved);
}

// --- Links ----------------------------------------------------------------------------

namespace {

// Name of the MSYM entry of the calling module (a link's module).
const char* msym_name(OSET* set, int32_t module, oseginx ref) {
  auto* m = static_cast<MSYM*>(xc_entry(set, module, ref, OSID_MSYM));
  return m ? xc_text(set, module, m->name) : nullptr;
}

const char* fsym_name(OSET* set, int32_t module, oseginx ref) {
  auto* f = static_cast<FSYM*>(xc_entry(set, module, ref, OSID_FSYM));
  return f ? xc_text(set, module, f->name) : nullptr;
}

const char* dsym_name(OSET* set, int32_t module, oseginx ref) {
  auto* d = static_cast<DSYM*>(xc_entry(set, module, ref, OSID_DSYM));
  return d ? xc_text(set, module, d->name) : nullptr;
}

// A call or data operand naming a link of another kind.
int wrong_link(OSET* set, int32_t module) {
  std::string text = std::string("Kivran module ") + (module >= 0 ? omgr_modname(set, module) : "?") +
                     " holds a link of the wrong kind";
  return exec_fail_text(text.c_str());
}

int bad_name(OSET* set, int32_t module) {
  std::string text = std::string("Kivran module ") + (module >= 0 ? omgr_modname(set, module) : "?") +
                     " holds a link without a name";
  return exec_fail_text(text.c_str());
}

// The module of that name, initialised; -1 after 4304 or a failed __INIT__.
int32_t linked_module(OSET* set, const char* mname) {
  int32_t target = omgr_findmodule(set, mname);
  if (target == OBJID_BAD) {
    EMI_PUSH(2, EXEC_MSG_NO_MODULE, rfcreq_printable(mname));
    return -1;
  }
  return exec_init_module(set, target) ? target : -1;
}

}  // namespace

int exec_link_func(OSET* set, int32_t caller, LINK* link, const char* mname, const char* fname) {
  KIV_NIL(link);
  if (link_get_linktype(link) != LT_FUNC) return wrong_link(set, caller);
  std::string m, f;  // copies: the texts may live in segments that can move
  if (!mname) mname = caller >= 0 ? msym_name(set, caller, link->msym) : nullptr;
  if (!mname) return bad_name(set, caller);
  m = mname;
  if (!fname) fname = caller >= 0 ? fsym_name(set, caller, link->lsym) : nullptr;
  if (!fname) return bad_name(set, caller);
  f = fname;
  int32_t target = linked_module(set, m.c_str());
  if (target < 0) return 0;
  OSEG* fsyms = omgr_lockseg(set, target, OSID_FSYM);
  if (!fsyms) return 0;
  OSEG* strs = omgr_lockseg(set, target, OSID_STRS);
  const FSYM* sym = strs ? fsym_find(fsyms, strs, f.c_str(), 0) : nullptr;
  if (sym) {
    link->module = target;
    link->entry = sym->inst;
    link->linked = 1;
  }
  if (strs) omgr_unlockseg(set, target, OSID_STRS);
  omgr_unlockseg(set, target, OSID_FSYM);
  if (!strs) return 0;
  if (sym || f == INIT_FUNC_NAME) return 1;
  EMI_PUSH(2, EXEC_MSG_NO_FUNC, rfcreq_printable(f.c_str()));
  return 0;
}

namespace {
// Keeps the module and function names that a link's MSYM and FSYM entries
// give as the link's name handles.
int keep_link_names(OSET* set, int32_t caller, LINK* link) {
  const char* m = msym_name(set, caller, link->msym);
  if (!m) return bad_name(set, caller);
  uint32_t mh = exec_name_handle(m);
  const char* f = fsym_name(set, caller, link->lsym);
  if (!f) return bad_name(set, caller);
  link->modname = mh;
  link->funcname = exec_name_handle(f);
  return 1;
}
}  // namespace

int exec_link_rfunc(OSET* set, int32_t caller, LINK* link) {
  KIV_NIL(link);
  if (link_get_linktype(link) != LT_RFUNC) return wrong_link(set, caller);
  return keep_link_names(set, caller, link);
}

int exec_link_data(OSET* set, int32_t caller, LINK* link) {
  KIV_NIL(link);
  if (link_get_linktype(link) != LT_DATA) return wrong_link(set, caller);
  const char* mname = msym_name(set, caller, link->msym);
  if (!mname) return bad_name(set, caller);
  std::string m = mname;
  int32_t target = linked_module(set, m.c_str());
  if (target < 0) return 0;
  const char* dname = dsym_name(set, caller, link->lsym);
  if (!dname) return bad_name(set, caller);
  std::string d = dname;
  OSEG* dsyms = omgr_lockseg(set, target, OSID_DSYM);
  if (!dsyms) return 0;
  OSEG* strs = omgr_lockseg(set, target, OSID_STRS);
  const DSYM* sym = strs ? dsym_find(dsyms, strs, d.c_str()) : nullptr;
  if (sym) {
    link->module = target;
    link->entry = sym->loc;
    link->linked = 1;
  }
  if (strs) omgr_unlockseg(set, target, OSID_STRS);
  omgr_unlockseg(set, target, OSID_DSYM);
  return sym != nullptr;
}

int exec_init_module(OSET* set, int32_t module) {
  if (omgr_get_initdone(set, module)) return 1;
  // Set first, so that links met while initialising do not start it again.
  omgr_set_initdone(set, module, 1);
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return 0;
  }
  int ok = interp_call(pool, set, module, nullptr, INIT_FUNC_NAME, nullptr, 0, nullptr);
  mtx_close(pool);
  return ok;
}

// --- Native calls -----------------------------------------------------------------------

int xc_op_ccall(xcon* x) {
  if (inst_adm_type(inst_get_admode(x->pc)) != AMT_SEGMENT)
    return exec_fail_text("Kivran builtin call without a link");
  auto* link = static_cast<LINK*>(xc_entry(x->objset, x->module, x->pc->operand, OSID_LINK));
  if (!link) return 0;
  if ((!link->modname || !link->funcname) && !keep_link_names(x->objset, x->module, link)) return 0;
  const char* m = exec_name_text(link->modname);
  const char* f = exec_name_text(link->funcname);
  if (!xc_ccall) {
    std::string text = std::string("Kivran builtin ") + m + ":" + f + " is not available";
    return exec_fail_text(text.c_str());
  }
  if (!xc_ccall(x, link, m, f)) return 0;
  return exec_next(x);
}

// --- Remote calls -----------------------------------------------------------------------

namespace {

int bad_rfc() {
  EMI_PUSH(2, EXEC_MSG_BAD_RFC);
  return 0;
}

// The address text and time-out of the address value: a string, or a
// composite of an address and one integer time-out in seconds.
int rfc_address(xcon* x, dval* cell, std::string* address, int* timeout) {
  dval* v = exec_deref(x, cell);
  if (!v) return 0;
  if (!(v->type & INIT)) {
    EMI_PUSH(2, EXEC_MSG_UNINIT);
    return 0;
  }
  *timeout = 0;
  int bt = xc_bt(v);
  if (bt == BT_STRING) {
    const char* text = dstr_getstr(v);
    *address = text ? text : "";
    return 1;
  }
  // A generic holding something else is refused like a bad composite.
  if (bt != BT_COMP) return bad_rfc();
  const dval* body = nullptr;
  if ((v->type & (ABSP | RELP)) == ABSP)
    body = static_cast<const dval*>(v->w.ptr);
  else if ((v->type & (ABSP | RELP)) == RELP)
    body = v + xc_ival(v);
  if (!body || xc_bt(body) != BT_INTEGER) return bad_rfc();
  int32_t cells = xc_ival(body);
  if (cells < 3 || cells > 5) return bad_rfc();
  const dval* a = body + 1;
  if (xc_bt(a) != BT_STRING || !(a->type & INIT)) return bad_rfc();
  for (int32_t i = 2; i < cells; ++i)
    if (xc_bt(body + i) != BT_INTEGER) return bad_rfc();
  if (cells != 3) return bad_rfc();
  const char* text = dstr_getstr(a);
  *address = text ? text : "";
  *timeout = xc_ival(body + 2);
  return 1;
}

}  // namespace

int xc_op_rfcall(xcon* x) {
  const INST* inst = x->pc;
  bool oneway = inst_get_opcode(inst) == OP_PRFCALL;
  int n = inst_get_arg(inst);
  XSTK* s = x->stack;
  if (n + 1 > xstk_size(s)) return exec_fail_text("Kivran remote call with more arguments than the stack holds");
  mtxid apool = exec_get_mtxid(x);
  if (apool == MTXID_BAD) return 0;
  mtxid scratch = mtx_open();
  if (scratch == MTXID_BAD) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return 0;
  }
  struct pool_closer {
    mtxid p;
    ~pool_closer() { mtx_close(p); }
  } closer{scratch};
  mtx_attach(apool, scratch);

  auto* link = static_cast<LINK*>(xc_entry(x->objset, x->module, inst->operand, OSID_LINK));
  if (!link) return 0;
  if (!link_is_linked(link) && !exec_link_rfunc(x->objset, x->module, link)) return 0;
  const char* m = exec_name_text(link->modname);
  const char* f = exec_name_text(link->funcname);
  if (!xc_rfc) {
    std::string text = std::string("Kivran remote call ") + m + ":" + f + " is not available";
    return exec_fail_text(text.c_str());
  }
  const exec_trace_hooks* tr = xc_trace;
  bool traced = tr && tr->active && tr->active() && tr->applies && tr->applies(m, f) &&
                xc_remote_call && xc_remote_return;
  if (traced) xc_remote_call(x, m, f, n);
  char* prefix = xc_rfc->call_prefix(scratch, oneway, inst_get_adm(inst), m, f);
  if (!prefix) return 0;
  dstr* payload = dstr_create(scratch, prefix, int32_t(strlen(prefix)));
  for (int i = n - 1; payload && i >= 0; --i) {
    dval* arg = exec_deref(x, xstk_cell_below(s, i));
    if (!arg) return 0;
    payload = dutl_dval2wire(scratch, payload, arg);
  }
  if (!payload) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return 0;
  }
  std::string address;
  int timeout;
  if (!rfc_address(x, xstk_cell_below(s, n), &address, &timeout)) return 0;

  char* reply = nullptr;
  int32_t reply_len = 0;
  if (!xc_rfc->call(scratch, address.c_str(), timeout, dstr_text(payload), dstr_length(payload), &reply,
                    &reply_len))
    return 0;
  struct reply_free {
    char* r;
    ~reply_free() { free(r); }
  } rf{reply};
  dval result{};
  if (!reply) {
    set_void_result(&result);
  } else if (!oneway) {
    if (reply_len == 0) {
      EMI_PUSH(2, EXEC_MSG_RFC_FAILED, m, f);
      return 0;
    }
    xc_set(&result, 0, apool, 0);
    if (!dutl_wire2dval(apool, reply, reply + reply_len, &result)) return 0;
    dval_set_generic(&result, 1);
  }
  xstk_pop(s, n + 1);
  if (!oneway && !xstk_push(s, &result, 1)) return 0;
  if (traced) xc_remote_return(x, m, f, !oneway);
  return exec_next(x);
}
