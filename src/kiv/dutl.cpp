// Value operations over cells of any type: comparison, assignment, copying,
// moving, freeing and type descriptions.
#include "kiv/dutl.h"

#include <cstring>
#include <string>

#include "kiv.tree/decl.h"
#include "kiv/dstr.h"
#include "util/kiv_assert.h"

namespace {

// The ops of a type that owns storage, else null.
const dtype_ops* storage_ops(int bt) { return dval_bt_has_storage(bt) ? dtype_get(bt) : nullptr; }

// A copy of the cell with the generic flag removed: its held value.
dval held(const dval* cell) {
  dval v = *cell;
  v.type &= ~DVAL_GENERIC;
  return v;
}

// The cell whose operations describe a value: the cell itself, or for a
// generic a copy without the generic flag.  The cell itself must be used where
// it can be: a composite laid out in place keeps its body right after its
// cell, which a copy on the stack does not have.
const dval* held_view(const dval* cell, dval* scratch) {
  if (!dval_is_generic(cell)) return cell;
  *scratch = held(cell);
  return scratch;
}

// Runs op on the held value of a generic cell in place, then marks the cell
// generic again.
template <class Op>
int on_held(dval* cell, Op op) {
  bool generic = dval_is_generic(cell);
  if (generic) dval_set_generic(cell, 0);
  int r = op();
  if (generic) dval_set_generic(cell, 1);
  return r;
}

int compare_ints(int32_t x, int32_t y) { return x < y ? -1 : x > y ? 1 : 0; }

}  // namespace

int dutl_compare(const dval* a, const dval* b) {
  KIV_NIL(a);
  KIV_NIL(b);
  bool as = dval_is_set(a), bs = dval_is_set(b);
  if (!as && !bs) return 0;
  if (as != bs) return 2;
  int bt = dval_get_basetype(a);
  KIV_ASSERT(bt != BT_BAD && bt != BT_POINTER);
  switch (bt) {
    case BT_BOOLEAN:
      return dval_get_ival(a) == dval_get_ival(b) ? 0 : 2;
    case BT_FLOAT: {
      float x = dval_get_float(a), y = dval_get_float(b);
      return x > y ? 1 : x == y ? 0 : -1;
    }
    case BT_TABLE:
      return 2;
    case BT_VOID:
      return 0;
    case BT_GENERIC: {
      if (dval_get_gnrcbt(a) != dval_get_gnrcbt(b)) return 2;
      dval x = held(a), y = held(b);
      return dutl_compare(&x, &y);
    }
    case BT_STRING:
    case BT_ARRAY:
    case BT_COMP:
    case BT_BINARY:
      // Values of another type cannot be equal to these.
      if (dval_get_basetype(b) != bt) return 2;
      return dtype_get(bt)->compare(a, b);
    default:  // integer, enum, the object types and time
      return compare_ints(dval_get_ival(a), dval_get_ival(b));
  }
}

namespace {

int assign_as(int bt, dval* dst, dval* src, int copy) {
  KIV_ASSERT(bt != BT_BAD);
  if (const dtype_ops* ops = storage_ops(bt)) return ops->assign(dst, src, copy);
  *dst = *src;
  return 1;
}

// A generic destination frees what it holds, takes the held type of the
// source, assigns as that type and stays generic with its own pool.
int assign_generic(dval* dst, dval* src, int copy) {
  dutl_free(dst);
  mtxid uval = dst->uval;
  return on_held(src, [&] {
    int bt = dval_get_gnrcbt(src);
    dval_set(dst, bt, 0, uval, nullptr);
    int ok = assign_as(bt, dst, src, copy);
    if (!dval_bt_has_storage(bt)) dval_set_uval(dst, uval);
    dval_set_generic(dst, 1);
    return ok;
  });
}

}  // namespace

int dutl_assign(dval* dst, dval* src, int copy) {
  KIV_NIL(dst);
  KIV_NIL(src);
  if (dst == src) return 1;
  if (dval_is_generic(dst)) return assign_generic(dst, src, copy);
  return assign_as(dval_get_gnrcbt(dst), dst, src, copy);
}

int dutl_copy_into(mtxid pool, const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  dval scratch;
  const dval* v = held_view(src, &scratch);
  int ok = 1;
  if (const dtype_ops* ops = storage_ops(dval_get_gnrcbt(v)))
    ok = ops->copy_into(pool, v, dst);
  else
    *dst = *v;
  if (dval_is_generic(src)) dval_set_generic(dst, 1);
  return ok;
}

int dutl_move(mtxid pool, dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  bool generic = dval_is_generic(src);
  int ok = on_held(src, [&] {
    if (const dtype_ops* ops = storage_ops(dval_get_gnrcbt(src))) return ops->move(pool, src, dst);
    *dst = *src;
    return 1;
  });
  if (generic) dval_set_generic(dst, 1);
  return ok;
}

int dutl_free(dval* cell) {
  KIV_NIL(cell);
  on_held(cell, [&] {
    const dtype_ops* ops = storage_ops(dval_get_gnrcbt(cell));
    return ops && dval_is_set(cell) ? ops->free(cell) : 1;
  });
  if (dval_is_generic(cell))
    cell->type = (cell->type & (DVAL_FLAG_MASK | DVAL_LOW_MASK)) | DVAL_VOID_GENERIC;
  return 1;
}

int dutl_release(dval* cell) {
  KIV_NIL(cell);
  return on_held(cell, [&] {
    const dtype_ops* ops = storage_ops(dval_get_gnrcbt(cell));
    return ops && ops->release && dval_is_set(cell) ? ops->release(cell) : 1;
  });
}

int dutl_cell_has_storage(const dval* cell) {
  KIV_NIL(cell);
  if (dval_is_generic(cell)) return 1;
  int bt = dval_get_gnrcbt(cell);
  return bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_BINARY;
}

// --- Types -------------------------------------------------------------------------

int dutl_is_type(const dval* cell, int bt, int elem_bt) {
  KIV_NIL(cell);
  if (dval_get_basetype(cell) != bt) return 0;
  if (bt == BT_ARRAY) return dtype_array()->elem_type(cell) == elem_bt;
  if (bt == BT_GENERIC) return dval_get_gnrcbt(cell) == elem_bt;
  return 1;
}

int dutl_same_type(const dval* a, const dval* b) {
  KIV_NIL(a);
  KIV_NIL(b);
  int bt = dval_get_basetype(a);
  if (bt != dval_get_basetype(b)) return 0;
  if (bt == BT_ARRAY || bt == BT_TABLE || bt == BT_COMP) {
    const dtype_ops* ops = dtype_get(bt);
    if (ops->same_type) return ops->same_type(a, b);
  }
  return 1;
}

void dutl_type_name_append(const dval* cell, int nested, std::string& out) {
  KIV_NIL(cell);
  if (nested && dval_is_generic(cell)) {
    out += decl_bt_name(BT_GENERIC);
    return;
  }
  dval scratch;
  const dval* v = held_view(cell, &scratch);
  int bt = dval_get_gnrcbt(v);
  out += decl_bt_name(bt);
  const dtype_ops* ops = dval_bt_has_storage(bt) ? dtype_find(bt) : nullptr;
  if (ops && ops->type_name) ops->type_name(v, out);
}

const char* dutl_type_name(const dval* cell) {
  static std::string name;
  name.clear();
  dutl_type_name_append(cell, 0, name);
  return name.c_str();
}

int32_t dutl_size(const dval* cell) {
  KIV_NIL(cell);
  dval scratch;
  const dval* v = held_view(cell, &scratch);
  const dtype_ops* ops = storage_ops(dval_get_gnrcbt(v));
  return ops && dval_is_set(v) ? ops->size(v) : 12;
}

void dutl_dump(const dval* cell, int depth, FILE* out) {
  dval_dump(cell, depth, out);
  dval scratch;
  const dval* v = held_view(cell, &scratch);
  if (const dtype_ops* ops = storage_ops(dval_get_gnrcbt(v))) ops->dump(v, depth + 1, out);
}
