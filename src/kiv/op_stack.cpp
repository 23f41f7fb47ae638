// Pushes and pops, and the building of composites (MKCOMP).
#include <string>
#include <vector>

#include "kiv.obj/oset.h"
#include "kiv/cpst.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/op_util.h"
#include "kiv/xstk.h"

namespace {

constexpr int32_t MKCOMP_MAX = 9998;  // composite size the instruction may name

// The operand (pop, no create) copied into the activation pool.  1 or 0.
int copy_operand(xcon* x, mtxid* pool, dval* copy) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  if ((*pool = op_util_pool(x)) == MTXID_BAD) return 0;
  *copy = op_util_scalar(BT_VOID, 0);
  return dutl_copy_into(*pool, od.cell, copy) ? 1 : op_util_no_memory();
}

// IPUSH (create) and PPUSH: storage values by pointer, others by value.
int push_by_reference(xcon* x, int create) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, create)) return 0;
  int bt = dval_get_basetype(od.cell);
  bool stored = bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_GENERIC ||
                bt == BT_COMP || bt == BT_BINARY;
  // A popped stack operand has no place left to point at: it is pushed back
  // as it was.
  bool placed = od.loc != OL_IMMEDIATE && op_util_home(x, od) != nullptr;
  int ok = stored && placed ? exec_push_ref(x, &od, 0) : op_util_push(x, *od.cell);
  return ok ? exec_next(x) : 0;
}

// Pushes count consecutive cells of a module's data, starting at the operand
// (FPUSH, LPUSH): strings are copied into the activation pool and every cell
// takes that pool as its owner.
int push_run(xcon* x, const opdesc& od, int32_t count) {
  if (od.loc != OL_SEGMENT) return op_util_fail(x, "operand is not module data");
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  OSEG* seg = omgr_lockseg(x->objset, od.module, OSID_DVAL);
  if (!seg) return 0;
  int32_t first = od.segref & 0xFFFF;
  bool inside = (od.segref >> 16) == OSID_DVAL && count <= seg->numused - first;
  std::vector<dval> cells;
  if (inside) {
    const dval* from = static_cast<const dval*>(seg->data) + first;
    cells.assign(from, from + count);
  }
  omgr_unlockseg(x->objset, od.module, OSID_DVAL);
  if (!inside) return op_util_fail(x, "cells beyond the module's data");
  for (dval& c : cells) {
    if (dval_is_set(&c) && !dval_is_generic(&c) && dval_get_basetype(&c) == BT_STRING) {
      dval copy = c;
      if (!dutl_copy_into(pool, &c, &copy)) return op_util_no_memory();
      c = copy;
    }
    c.uval = pool;
  }
  return count == 0 || xstk_push(x->stack, cells.data(), count);
}

// APUSH and RPUSH (registered): a pointer to the operand.
int push_pointer(xcon* x, int reg) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 1)) return 0;
  return exec_push_ref(x, &od, reg) ? exec_next(x) : 0;
}

}  // namespace

// POP: a plain pop of argument byte + 1 cells.
int op_pop(xcon* x) {
  int32_t n = inst_get_arg(x->pc) + 1;
  if (!op_util_need(x, n)) return 0;
  xstk_pop(x->stack, n);
  return exec_next(x);
}

// PUSH: a copy of the operand in the activation pool.
int op_push(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  const dval* c = od.cell;
  uint32_t t = c->type;
  if (!(t & DVAL_GENERIC) && ((t >> 24) == uint32_t(BT_INTEGER) || (t >> 24) == uint32_t(BT_BOOLEAN))) {
    // A plain scalar owns nothing: its copy is the cell (as dutl_copy_into
    // makes it), read field by field (a wide load of a cell just written in
    // parts stalls).
    dval v;
    v.type = t;
    v.uval = c->uval;
    v.w.word = c->w.word;
    return op_util_push(x, v) ? exec_next(x) : 0;
  }
  // The activation pool is opened only for a value that owns storage.
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  dval copy = op_util_scalar(BT_VOID, 0);
  // A set string shares its source's block rather than copying it.
  bool text = (t & (0xFF000000u | DVAL_GENERIC | INIT | ABSP)) ==
              ((uint32_t(BT_STRING) << 24) | INIT | ABSP);
  if (!(text ? dstr_share_into(pool, c, &copy) : dutl_copy_into(pool, c, &copy)))
    return op_util_no_memory();
  return op_util_push(x, copy) ? exec_next(x) : 0;
}

int op_ipush(xcon* x) { return push_by_reference(x, 1); }

int op_ppush(xcon* x) { return push_by_reference(x, 0); }

// FPUSH: argument byte + 1 cells.
int op_fpush(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 1)) return 0;
  return push_run(x, od, inst_get_arg(x->pc) + 1) ? exec_next(x) : 0;
}

// LPUSH: as many cells as the integer on top says (popped first).
int op_lpush(xcon* x) {
  opdesc top;
  if (!op_util_top(x, &top)) return 0;
  if (dval_get_basetype(top.cell) != BT_INTEGER)
    return op_util_wrong_type(x, "an integer count", top.cell);
  int32_t count = dval_get_ival(top.cell);
  if (count < 0) return op_util_fail(x, "negative cell count " + std::to_string(count));
  xstk_pop(x->stack, 1);
  opdesc od;
  if (!op_util_decode(x, &od, 1, 1)) return 0;
  return push_run(x, od, count) ? exec_next(x) : 0;
}

// CPUSH: a copy of the operand; a composite is pushed laid out in place
// (its cell, then its body) and the copy's own body block freed.
int op_cpush(xcon* x) {
  mtxid pool;
  dval copy;
  if (!copy_operand(x, &pool, &copy)) return 0;
  if (dval_get_basetype(&copy) != BT_COMP) return op_util_push(x, copy) ? exec_next(x) : 0;
  dval* body = cpst_body(&copy);
  if (!op_util_push(x, op_util_comp_head(pool)) || !xstk_push(x->stack, body, cpst_size(&copy))) return 0;
  mtx_free(pool, body);
  return exec_next(x);
}

// SPUSH: operand-many unset void cells (room for locals).
int op_spush(xcon* x) {
  int32_t n = inst_get_operand(x->pc);
  if (n < 0) return op_util_fail(x, "negative cell count " + std::to_string(n));
  constexpr int32_t CHUNK = 16;
  dval room[CHUNK];
  for (dval& c : room) {
    c.type = uint32_t(BT_VOID) << 24;
    c.uval = MTXID_BAD;
    c.w.word = 0;
  }
  for (int32_t left = n; left > 0; left -= CHUNK)
    if (!xstk_push(x->stack, room, left < CHUNK ? left : CHUNK)) return 0;
  return exec_next(x);
}

int op_apush(xcon* x) { return push_pointer(x, 0); }

int op_rpush(xcon* x) { return push_pointer(x, 1); }

// MKCOMP: two placeholders and size - 1 field values on the stack become a
// composite of that size (the count cell included): laid out in place with
// argument byte 1, else a body in the activation pool.
int op_mkcomp(xcon* x) {
  int32_t size = inst_get_operand(x->pc);
  if (!(size > 0 && size <= MKCOMP_MAX))
    return op_util_fail(x, "composite of " + std::to_string(size) + " cells");
  // Bodies beyond the value layer's limit could never be copied or freed.
  if (size > CPST_MAX_BODY)
    return op_util_fail(x, "composite of " + std::to_string(size) + " cells (at most " +
                               std::to_string(CPST_MAX_BODY) + ")");
  if (!op_util_need(x, size + 1)) return 0;
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  XSTK* s = x->stack;
  int32_t base = xstk_size(s) - (size + 1);  // the first placeholder
  dval* cells = xstk_cells(s) + base;
  // A member composite must lie in place; one held elsewhere cannot be a member.
  for (dval* f = cells + 2; f < cells + size + 1; ++f)
    if (dval_get_basetype(f) == BT_COMP && !cpst_is_inplace(f))
      return op_util_fail(x, "a composite member must be laid out in place");
  dval count = op_util_scalar(BT_INTEGER, size);
  if (inst_get_arg(x->pc) == 1) {
    cells[0] = op_util_comp_head(pool);
    cells[1] = count;
    return exec_next(x);
  }
  auto* body = static_cast<dval*>(mtx_alloc(pool, sizeof(dval) * size_t(size)));
  if (!body) return op_util_no_memory();
  body[0] = count;
  dval_copy_n(body + 1, cells + 2, size_t(size - 1));
  xstk_pop(s, size + 1);
  return op_util_push(x, op_util_owned(BT_COMP, pool, body)) ? exec_next(x) : 0;
}
