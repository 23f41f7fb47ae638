// The table methods (TABLE, PTABLE).
#include <iterator>
#include <string>

#include "kiv/dutl.h"
#include "kiv/op_method.h"
#include "kiv/op_typed.h"
#include "kiv/op_util.h"
#include "kiv/tabl.h"

namespace {

dval* tbl(op_call& c) { return c.recv.cell; }

dval blank() { return op_util_scalar(BT_VOID, 0); }

// index(a), and the same leaving a on the stack: the key of entry a.
int m_index(op_call& c) {
  opdesc od;
  // 146 keeps its argument: it is the top either way.
  if (!op_util_top(c.x, &od, 1)) return 0;
  if (dval_get_basetype(od.cell) != BT_INTEGER) return op_util_wrong_type(c.x, "integer argument", od.cell);
  dval key = blank();
  if (!tabl_key_at(c.pool, tbl(c), dval_get_ival(od.cell), &key)) return 0;
  return c.pform ? 1 : c.give(key);
}

int m_max(op_call& c) { return c.give(op_util_scalar(BT_INTEGER, tabl_count(tbl(c)) - 1)); }
int m_size(op_call& c) { return c.give(op_util_scalar(BT_INTEGER, tabl_count(tbl(c)))); }

// delete(key): the value removed under the key (an unset value of the value
// type when there was none).
int m_delete(op_call& c) {
  dval* key = c.arg(0, -1, false);
  if (!key) return 0;
  if (c.pform) return tabl_delete(c.pool, tbl(c), key, nullptr);
  const dval *kt, *vt;
  tabl_templates(tbl(c), &kt, &vt);
  dval v = blank();
  if (!dutl_copy_into(c.pool, vt, &v)) return op_util_no_memory();
  if (!tabl_delete(c.pool, tbl(c), key, &v)) return 0;
  return c.give(v);
}

int m_exists(op_call& c) {
  dval* key = c.arg(0, -1, false);
  return key ? c.give(op_util_scalar(BT_BOOLEAN, tabl_exists(tbl(c), key) != 0)) : 0;
}

int m_clear(op_call& c) { return tabl_clear(tbl(c)) ? 1 : op_util_no_memory(); }

// set_default(v): v must have the value type (any type for generic values).
int m_set_default(op_call& c) {
  dval* v = c.arg(0, -1, false);
  if (!v) return 0;
  const dval *kt, *vt;
  tabl_templates(tbl(c), &kt, &vt);
  if (!dval_is_generic(vt) && !dutl_same_type(v, vt)) {
    std::string need = std::string(dutl_type_name(vt)) + " value";
    return op_util_wrong_type(c.x, need.c_str(), v);
  }
  return tabl_set_default(tbl(c), v) ? 1 : op_util_no_memory();
}

int copy_array(op_call& c, int (*copy)(mtxid, const dval*, dval*)) {
  dval a = blank();
  return copy(c.pool, tbl(c), &a) ? c.give(a) : op_util_no_memory();
}
int m_keys(op_call& c) { return copy_array(c, tabl_keys); }
int m_values(op_call& c) { return copy_array(c, tabl_values); }

int m_set_size(op_call& c) {
  dval* n = c.arg(0, BT_INTEGER, false);
  if (!n) return 0;
  return tabl_set_max(tbl(c), dval_get_ival(n)) ? 1 : op_util_no_memory();
}

const op_method table_methods[] = {
    {op_meth::INDEX, "index", 0, 1, m_index},
    {op_meth::INDEX_KEEP, "index", 0, 0, m_index},
    {op_meth::MAX, "max", 1, 0, m_max},
    {op_meth::TDELETE, "delete", 0, 1, m_delete},
    {op_meth::EXISTS, "exists", 1, 1, m_exists},
    {op_meth::TCLEAR, "clear", 1, 0, m_clear},
    {op_meth::SET_DEFAULT, "set_default", 1, 1, m_set_default},
    {op_meth::KEYS, "keys", 1, 0, m_keys},
    {op_meth::VALUES, "values", 1, 0, m_values},
    {op_meth::TSIZE, "size", 1, 0, m_size},
    {op_meth::SET_SIZE, "set_size", 1, 1, m_set_size},
};

}  // namespace

int op_table(xcon* x) {
  return op_method_run(x, BT_TABLE, "table", table_methods, std::size(table_methods));
}
