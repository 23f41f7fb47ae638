// The common course of every method operator.
#include "kiv/op_method.h"

#include <string>

#include "emi/emi.h"
#include "kiv.tree/decl.h"
#include "kiv/op_cvbs.h"
#include "kiv/op_util.h"
#include "kiv/trace.h"
#include "kiv/xstk.h"

// Runs one method of a receiver type from a table of rows. op_method_run picks the row by the
// argument byte, decodes the receiver, checks its type and the stack depth, then calls the row's
// operation with an op_call. The operation fetches arguments through arg and hands back a value
// through give. Only after it succeeds is the receiver written back, the arguments popped and the
// result pushed, so a failed operation leaves its arguments on the stack.
dval* op_call::arg(int i, int bt, bool need_init) {
  opdesc od;
  // Depth counts from the top: with three arguments, argument 0 lies at depth 2 and argument 2 at
  // depth 0.
  if (!op_util_at(x, nargs - 1 - i, &od, 1)) return nullptr;
  if (bt >= 0 && dval_get_gnrcbt(od.cell) != bt) {
    std::string need = std::string(decl_bt_name(bt)) + " argument";
    op_util_wrong_type(x, need.c_str(), od.cell);
    return nullptr;
  }
  if (need_init && !dval_is_set(od.cell)) {
    EMI_PUSH(2, EXEC_MSG_UNINIT);
    return nullptr;
  }
  return od.cell;
}

// Only stores the value, since the arguments still cover the stack; a second call replaces the
// first.
int op_call::give(const dval& v) {
  result = v;
  has_result = true;
  return 1;
}

int op_method_run(xcon* x, int recv_bt, const char* what, const op_method* rows, size_t n) {
  int code = inst_get_arg(x->pc);
  const op_method* m = nullptr;
  for (size_t i = 0; i < n && !m; ++i)
    if (rows[i].code == code) m = &rows[i];
  if (!m) return op_util_fail(x, std::string(what) + " method " + std::to_string(code) + " does not exist");
  if (!m->run)
    return op_util_fail(x, std::string(what) + " method " + m->name + " (" + std::to_string(code) +
                               ") is not supported");
  int op = inst_get_opcode(x->pc);
  op_call c{x, {}, MTXID_BAD, m->nargs, op == OP_PSTRING || op == OP_PARRAY || op == OP_PTABLE || op == OP_PBINARY,
            false, {}};
  if (!op_util_decode(x, &c.recv, 1, m->create)) return 0;
  if (dval_get_basetype(c.recv.cell) != recv_bt) {
    std::string need = std::string(what) + " receiver";
    return op_util_wrong_type(x, need.c_str(), c.recv.cell);
  }
  if (!op_util_need(x, m->nargs)) return 0;
  // Array and table methods are traced as method calls, under the method
  // table's names (a code without a row there keeps the operator's own);
  // looked up only while tracing is on.
  const char* traced_as = nullptr;
  const char* name = m->name;
  if (exec_trace_active()) {
    const char* listed = nullptr;
    exec_method_info(recv_bt, code, &traced_as, &listed, nullptr);
    if (listed) name = listed;
  }
  // traced_as stays null for string and binary receivers, so their methods write no call lines
  // here.
  bool traced = traced_as && exec_trace_applies(traced_as, name);
  if (traced) exec_trace_method_call(x, traced_as, name, c.recv.cell, m->nargs);
  if ((c.pool = op_util_pool(x)) == MTXID_BAD) return 0;
  if (!m->run(c)) return 0;
  op_util_writeback(x, c.recv);
  if (traced) exec_trace_method_return(x, traced_as, name, c.recv.cell, m->nargs);
  exec_pop(x->stack, m->nargs);
  // A P form runs the same operation but drops its result, leaving the stack just without the
  // arguments.
  bool pushed = c.has_result && !c.pform;
  if (pushed && !op_util_push(x, c.result)) return 0;
  if (traced) exec_trace_result(x, pushed);
  return exec_next(x);
}
