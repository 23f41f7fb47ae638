// Tests and conversions: INIT, 2ASC, GENERIC, CAST and TCAST.
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/tspc.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/op_util.h"
#include "kiv/xstk.h"

namespace {

int push_text(xcon* x, mtxid pool, dstr* text) {
  if (!text) return op_util_no_memory();
  return op_util_push(x, op_util_owned(BT_STRING, pool, text)) ? exec_next(x) : 0;
}

// The value cell that describes the type named by the operand (a TSPC
// entry of the module); null after a message.
const dval* type_operand(xcon* x) {
  oseginx ref = inst_get_operand(x->pc);
  const TSPC* t = nullptr;
  if ((ref >> 16) == OSID_TSPC) t = static_cast<const TSPC*>(omgr_addr(x->objset, x->module, ref));
  const dval* d = nullptr;
  if (t && (t->dvalinx >> 16) == OSID_DVAL)
    d = static_cast<const dval*>(omgr_addr(x->objset, x->module, t->dvalinx));
  if (!d) op_util_fail(x, "the operand names no type description");
  return d;
}

bool is_integral_object(int bt) { return bt >= BT_ENUM && bt <= BT_TIME; }

// The conversions between different base types that casts define.
bool convertible(int from, int to) {
  if (from == BT_GENERIC) return to != BT_VOID && to != BT_POINTER;
  if (to == BT_GENERIC) return from != BT_VOID && from != BT_POINTER;
  switch (from) {
    case BT_INTEGER:
      return to == BT_BOOLEAN || is_integral_object(to) || to == BT_FLOAT || to == BT_STRING ||
             to == BT_BINARY;
    case BT_BOOLEAN: return to == BT_INTEGER || to == BT_STRING;
    case BT_FLOAT: return to == BT_INTEGER || to == BT_STRING || to == BT_BINARY;
    case BT_STRING:
      return to == BT_INTEGER || to == BT_BOOLEAN || to == BT_TIME || to == BT_FLOAT || to == BT_BINARY;
    case BT_BINARY: return to == BT_INTEGER || to == BT_FLOAT || to == BT_STRING;
    case BT_COMP: return to == BT_ARRAY || to == BT_TABLE || to == BT_COMP;
    default:
      return is_integral_object(from) && (to == BT_INTEGER || (from == BT_TIME && to == BT_STRING));
  }
}

std::string type_text(const dval* d) {
  std::string s;
  dutl_type_name_append(d, 0, s);
  return dval_is_generic(d) ? "generic " + s : s;
}

}  // namespace

// INIT: whether the operand is set.
int op_init(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 1)) return 0;
  return op_util_push(x, op_util_scalar(BT_BOOLEAN, dval_is_set(od.cell) != 0)) ? exec_next(x) : 0;
}

// 2ASC: the operand's value text.
int op_2asc(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  int bt = dval_get_gnrcbt(od.cell);
  if (bt == BT_BAD || bt == BT_POINTER) return op_util_wrong_type(x, "a value", od.cell);
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  return push_text(x, pool, dutl_dval2asc(pool, nullptr, od.cell));
}

// GENERIC: the name of the operand's type.
int op_generic(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  return push_text(x, pool, dstr_create(pool, dutl_type_name(od.cell), 0));
}

// CAST: the top converted to the operand's type (its storage taken over
// when the top cell holds the value itself).
int op_cast(xcon* x) {
  const dval* target = type_operand(x);
  opdesc top;
  if (!target || !op_util_top(x, &top, 1)) return 0;
  dval* src = top.cell;
  int from = dval_get_basetype(src), to = dval_get_basetype(target);
  bool same = from == to && from != BT_COMP;
  if (!(same ? dutl_same_type(src, target) : convertible(from, to)))
    return op_util_fail(x, "no conversion from " + type_text(src) + " to " + type_text(target));
  if (from == BT_GENERIC && to != BT_GENERIC && !dval_is_set(src))
    return op_util_fail(x, "an unset generic value has no type to convert from");
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  bool take = top.loc == OL_STACK && top.stackptr == xstk_top_ptr(x->stack);
  dval_reset_tmp();
  int32_t before = emi_top(0);
  const dval* r = dutl_cast(pool, src, target, !take);
  if (!r) return emi_top(0) == before ? op_util_no_memory() : 0;
  op_util_replace_top(x, *r);
  return exec_next(x);
}

// TCAST: the top, seen without its generic flag, must have the operand's
// type (arrays, tables and composites compared inside); a mismatch fails
// the instruction without a message of its own.
int op_tcast(xcon* x) {
  const dval* target = type_operand(x);
  opdesc top;
  if (!target || !op_util_top(x, &top, 1)) return 0;
  dval v = *top.cell;
  dval_set_generic(&v, 0);
  return dutl_same_type(&v, target) ? exec_next(x) : 0;
}
