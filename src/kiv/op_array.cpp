// The array methods (ARRAY, PARRAY).
#include <iterator>

#include "kiv/dary.h"
#include "kiv/dutl.h"
#include "kiv/op_method.h"
#include "kiv/op_typed.h"
#include "kiv/op_util.h"
#include "kiv/trace.h"
#include "kiv/xstk.h"

namespace {

dval* ary(op_call& c) { return c.recv.cell; }

int give_int(op_call& c, int32_t v) { return c.give(op_util_scalar(BT_INTEGER, v)); }

// An element to store must have the element type (any type for a generic
// array), so that every element agrees with the template.
dval* element_arg(op_call& c, int i) {
  dval* e = c.arg(i, -1, false);
  if (!e) return nullptr;
  const dval* t = dary_elements(ary(c));
  if (!dval_is_generic(t) && !dutl_same_type(e, t)) {
    std::string need = std::string(dutl_type_name(t)) + " element";
    op_util_wrong_type(c.x, need.c_str(), e);
    return nullptr;
  }
  return e;
}

// Removes element index: the result, or with PARRAY its storage released.
int take_element(op_call& c, int32_t index) {
  dval e = op_util_scalar(BT_VOID, 0);
  if (!dary_remove(c.pool, ary(c), index, &e)) return 0;
  if (!c.pform) return c.give(e);
  dutl_release(&e);
  dutl_free(&e);
  return 1;
}

int m_join(op_call& c) {
  dval* sep = c.arg(0, BT_STRING, false);
  dval res = op_util_scalar(BT_VOID, 0);
  if (!sep || !dary_join(c.pool, ary(c), sep, &res)) return 0;
  return c.give(res);
}

int insert_at(op_call& c, int32_t index, int elem_arg, int32_t result) {
  dval* e = element_arg(c, elem_arg);
  if (!e || !dary_insert(ary(c), index, e)) return 0;
  return give_int(c, result);
}

// The stack cell of argument i (read as e) when it is a set string that is
// no pointer and holds its own storage (or its own hold on a shared block):
// popping the arguments would let go of it, so it may move instead.  Null
// otherwise, and while a trace shows the arguments after the operation.
dval* sole_owner(op_call& c, int i, const dval* e) {
  XSTK* s = c.x->stack;
  dval* home = xstk_cells(s) + xstk_size(s) - c.nargs + i;
  uint32_t t = home->type;
  if ((t & (0xFF000000u | DVAL_GENERIC | INIT | ABSP)) != ((uint32_t(BT_STRING) << 24) | INIT | ABSP) ||
      !home->w.ptr || e->w.ptr != home->w.ptr || exec_trace_active())
    return nullptr;
  return home;
}

// The pushed string moves into the array where it would be copied and
// then freed with the arguments.
int m_push(op_call& c) {
  int32_t n = dary_count(ary(c));
  dval* e = element_arg(c, 0);
  if (!e) return 0;
  dval* home = sole_owner(c, 0, e);
  if (!home) return dary_insert(ary(c), n, e) ? give_int(c, n) : 0;
  if (!dary_insert(ary(c), n, e, 0)) return 0;
  dval_set_ptr(home, nullptr);  // the array holds it now
  return give_int(c, n);
}

int m_insert(op_call& c) {
  dval* a = c.arg(0, BT_INTEGER, false);
  if (!a) return 0;
  int32_t i = dval_get_ival(a);
  return insert_at(c, i, 1, i);
}

int m_unshift(op_call& c) { return insert_at(c, 0, 0, 0); }

int m_pop(op_call& c) { return take_element(c, dary_count(ary(c)) - 1); }
int m_shift(op_call& c) { return take_element(c, 0); }

int m_delete(op_call& c) {
  dval* a = c.arg(0, BT_INTEGER, false);
  return a ? take_element(c, dval_get_ival(a)) : 0;
}

int m_size(op_call& c) { return give_int(c, dary_count(ary(c))); }
int m_min(op_call& c) { return give_int(c, 0); }
int m_max(op_call& c) { return give_int(c, dary_count(ary(c)) - 1); }

int m_clear(op_call& c) { return dary_clear(ary(c)) ? 1 : op_util_no_memory(); }

// Arrays of composites are left as they are.
int m_sort(op_call& c) {
  dary_sort(ary(c));
  return 1;
}

int m_concatenate(op_call& c) {
  dval* a = c.arg(0, BT_ARRAY, false);
  if (!a) return 0;
  if (!dutl_same_type(a, ary(c))) return op_util_wrong_type(c.x, dutl_type_name(ary(c)), a);
  return dary_concat(a, ary(c));
}

const op_method array_methods[] = {
    {op_meth::JOIN, "join", 0, 1, m_join},
    {op_meth::PUSH, "push", 1, 1, m_push},
    {op_meth::POP, "pop", 0, 0, m_pop},
    {op_meth::ASIZE, "size", 1, 0, m_size},
    {op_meth::MIN, "min", 1, 0, m_min},
    {op_meth::MAX, "max", 1, 0, m_max},
    {op_meth::INSERT, "insert", 1, 2, m_insert},
    {op_meth::ADELETE, "delete", 0, 1, m_delete},
    {op_meth::SHIFT, "shift", 0, 0, m_shift},
    {op_meth::UNSHIFT, "unshift", 1, 1, m_unshift},
    {op_meth::ACLEAR, "clear", 1, 0, m_clear},
    {op_meth::SORT, "sort", 0, 0, m_sort},
    {op_meth::CONCATENATE, "concatenate", 1, 1, m_concatenate},
};

}  // namespace

int op_array(xcon* x) {
  return op_method_run(x, BT_ARRAY, "array", array_methods, std::size(array_methods));
}
