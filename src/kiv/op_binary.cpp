// The binary methods (BINARY, PBINARY).
#include <iterator>

#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/op_method.h"
#include "kiv/op_typed.h"
#include "kiv/op_util.h"

namespace {

// The receiver's block; an empty one in the pool when its storage has moved.
const bnry* receiver(op_call& c) {
  const bnry* b = bnry_of(c.recv.cell);
  return b ? b : bnry_create(c.pool, nullptr, 0);
}

int give_binary(op_call& c, bnry* b) {
  return b ? c.give(op_util_owned(BT_BINARY, c.pool, b)) : op_util_no_memory();
}

int m_length(op_call& c) {
  const bnry* b = bnry_of(c.recv.cell);
  return c.give(op_util_scalar(BT_INTEGER, b ? bnry_length(b) : 0));
}

// concatenate(a): a's bytes appended to the receiver.
int m_concatenate(op_call& c) {
  dval* a = c.arg(0, BT_BINARY, false);
  if (!a) return 0;
  if (dval_is_set(a) && bnry_of(a) && !bnry_concat_value(c.recv.cell, a)) return op_util_no_memory();
  if (c.pform) return 1;
  const bnry* r = receiver(c);
  return give_binary(c, r ? bnry_dup(c.pool, r) : nullptr);
}

int m_bin2hex(op_call& c) {
  dstr* text = bnry_of(c.recv.cell) ? bnry_to_hex(c.pool, nullptr, c.recv.cell)
                                     : dstr_create(c.pool, nullptr, 0);
  return text ? c.give(op_util_owned(BT_STRING, c.pool, text)) : op_util_no_memory();
}

// slice(a, b): b bytes from a (b -1: to the end).
int m_slice(op_call& c) {
  dval* a = c.arg(0, BT_INTEGER, false);
  dval* n = a ? c.arg(1, BT_INTEGER, false) : nullptr;
  if (!n) return 0;
  const bnry* r = receiver(c);
  return give_binary(c, r ? bnry_sub(c.pool, r, dval_get_ival(a), dval_get_ival(n)) : nullptr);
}

const op_method binary_methods[] = {
    {op_meth::LENGTH, "length", 0, 0, m_length},
    {op_meth::CONCATENATE, "concatenate", 0, 1, m_concatenate},
    {op_meth::BIN2HEX, "bin2hex", 0, 0, m_bin2hex},
    {op_meth::SLICE, "slice", 0, 2, m_slice},
};

}  // namespace

int op_binary(xcon* x) {
  return op_method_run(x, BT_BINARY, "binary", binary_methods, std::size(binary_methods));
}
