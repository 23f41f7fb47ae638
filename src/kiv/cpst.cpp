// Composite values: walking, comparison, copying, freeing, casts and the
// "p" text form (read at top level into a body of its own, or in place).
#include "kiv/cpst.h"

#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/dary.h"
#include "kiv/dcont.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/tabl.h"
#include "util/kiv_assert.h"

namespace {

// A size counts the size cell itself, so an empty composite has size 1, not 0.
void check_size(int32_t size) { KIV_ASSERT(size >= 1 && size <= CPST_MAX_BODY); }

// A set storage value: its cell owns a block (generic-aware).
bool owns_storage(const dval* c) {
  // An in-place composite is excluded because its value word is the distance 1, not the address of
  // a block that could be copied or freed.
  return dval_is_set(c) && dval_bt_has_storage(dval_get_gnrcbt(c)) && !cpst_is_inplace(c);
}

// Leaf cells of a body run (nested composite cells and size cells aside)
// that hold storage.
template <class F>
void each_storage_cell(dval* body, int32_t size, F f) {
  // Nested bodies lie in the same run of cells, so this flat loop reaches their members at every
  // depth without recursion. Index 0 is the size cell.
  for (int32_t i = 1; i < size; i++)
    if (!cpst_is_inplace(&body[i]) && dutl_cell_has_storage(&body[i])) f(&body[i]);
}

}  // namespace

// --- Walking --------------------------------------------------------------------

int cpst_is_inplace(const dval* cell) {
  // The generic test is needed because dval_get_gnrcbt looks through a generic to what it holds; a
  // generic occupies one cell whatever its content.
  return !dval_is_generic(cell) && dval_get_gnrcbt(cell) == BT_COMP &&
         (dval_get_flags(cell) & RELP) != 0;
}

dval* cpst_body(const dval* comp) {
  KIV_NIL(comp);
  // The composite must be set. Callers that may meet an unset one test dval_is_set first.
  KIV_ASSERT(dval_get_gnrcbt(comp) == BT_COMP && dval_is_set(comp));
  uint32_t f = dval_get_flags(comp);
  // With RELP the body starts in the very next cell and the value word holds that distance, 1.
  // With ABSP the word is the address of a separate block.
  if (f & RELP) {
    KIV_ASSERT(dval_get_ival(comp) == 1);
    return const_cast<dval*>(comp) + 1;
  }
  KIV_ASSERT(f & ABSP);
  auto* body = static_cast<dval*>(dval_get_ptr(comp));
  KIV_NIL(body);
  return body;
}

int32_t cpst_size(const dval* comp) {
  const dval* body = cpst_body(comp);
  KIV_ASSERT(dval_get_gnrcbt(body) == BT_INTEGER);
  return dval_get_ival(body);
}

// A nested composite of two integers takes 4 cells: its own cell, the size cell (holding 3) and
// the two members.
int32_t cpst_cells(const dval* member) {
  if (dval_is_generic(member) || dval_get_gnrcbt(member) != BT_COMP) return 1;
  // A composite inside a body is always laid out in place.
  KIV_ASSERT(cpst_is_inplace(member));
  return 1 + cpst_size(member);
}

dval* cpst_next(const dval* member) {
  KIV_NIL(member);
  return const_cast<dval*>(member) + cpst_cells(member);
}

// Members are counted, not cells. For (int,(int,int)) the size is 6; the walk visits cell 1, then
// cell 2, then jumps by 4 to the end, giving 2.
int32_t cpst_member_count(const dval* comp) {
  dval* body = cpst_body(comp);
  int32_t size = cpst_size(comp), n = 0;
  for (dval* m = body + 1; m < body + size; m = cpst_next(m)) n++;
  return n;
}

// --- Comparison and types ----------------------------------------------------------

int cpst_compare(const dval* a, const dval* b) {
  // The result is 0 for equal and 2 for different; no order is worked out here. The loop tests
  // only a's end, so equal sizes and leaving at the first difference are what keep the walk
  // through b in step.
  int32_t size = cpst_size(a);
  if (size != cpst_size(b)) return 2;
  const dval *ba = cpst_body(a), *bb = cpst_body(b);
  for (const dval *x = ba + 1, *y = bb + 1; x < ba + size; x = cpst_next(x), y = cpst_next(y)) {
    if (dval_get_basetype(x) != dval_get_basetype(y)) return 2;
    if (dutl_compare(x, y) != 0) return 2;
  }
  return 0;
}

// The sense is the reverse of cpst_compare: 1 means the types agree. Values play no part here.
int cpst_same_type(const dval* a, const dval* b) {
  int32_t size = cpst_size(a);
  if (size != cpst_size(b)) return 0;
  const dval *ba = cpst_body(a), *bb = cpst_body(b);
  for (const dval *x = ba + 1, *y = bb + 1; x < ba + size; x = cpst_next(x), y = cpst_next(y))
    if (!dutl_same_type(x, y)) return 0;
  return 1;
}

// --- Runs of cells -------------------------------------------------------------------

int cpst_adopt_run(dval* cells, int32_t n, mtxid pool, int copy) {
  // Gives a run of bitwise-copied cells its own storage in pool. With copy 0, cells that own a
  // block are left as they are, including their recorded pool.
  for (int32_t i = 0; i < n; i++) {
    dval* c = &cells[i];
    if (cpst_is_inplace(c)) {
      // Only the pool is recorded: the nested size cell and members follow in the run and get
      // their turn in later iterations.
      dval_set_uval(c, pool);
      continue;
    }
    if (!dutl_cell_has_storage(c)) continue;
    if (copy && owns_storage(c)) {
      KIV_ASSERT(pool != MTXID_BAD);
      // Source and destination are the same cell, so the old contents are saved before the copy
      // overwrites them.
      dval src = *c;
      if (!dutl_copy_into(pool, &src, c)) {
        // What was not copied must not stay shared with the source.
        for (int32_t j = i; j < n; j++)
          if (owns_storage(&cells[j])) {
            // Clearing flags and pointer makes the cell unset, so freeing this run later cannot
            // free blocks that the source still owns. Cells before i already have their own copies
            // and stay set.
            dval_set_flags(&cells[j], 0);
            dval_set_ptr(&cells[j], nullptr);
          }
        return 0;
      }
      continue;
    }
    // Unset storage and generics holding scalars keep no block: they only
    // learn where their storage is to be made.
    if (!owns_storage(c)) dval_set_uval(c, pool);
  }
  return 1;
}

// Tells whether the in-place composite at index i has its whole body within the n cells, checking
// before anything walks it. With n = 5 and i = 1 the size cell is at 2; a size of 3 fits (1 + 1 +
// 3 = 5), a size of 4 does not.
int cpst_body_inside(const dval* cells, int32_t n, int32_t i) {
  const dval* c = &cells[i];
  if (!(dval_get_flags(c) & RELP)) return 0;
  // The sums are made in 64 bits so that a huge size read from the cell cannot wrap round and pass
  // the test.
  int64_t dist = dval_get_ival(c);
  if (dist != 1 || i + dist >= n) return 0;
  const dval* body = c + dist;
  if (dval_get_basetype(body) != BT_INTEGER || (dval_get_flags(body) & (ABSP | RELP | SINX))) return 0;
  int64_t count = dval_get_ival(body);
  return count >= 1 && i + dist + count <= n;
}

// The caller must provide room at dst for 1 + size cells. The source may have either layout; the
// result is in place.
int cpst_copy_inplace(mtxid pool, const dval* src, dval* dst) {
  int32_t size = cpst_size(src);
  check_size(size);
  const dval* body = cpst_body(src);
  // This copy still shares the members' blocks with the source until cpst_adopt_run replaces them
  // with copies.
  dval_copy_n(dst + 1, body, size_t(size));
  *dst = *src;
  // The source cell may be ABSP, so the flags, pool and word it brought along are replaced by
  // those of an in-place composite.
  dval_set(dst, BT_COMP, INIT | RELP, pool, 1);
  return cpst_adopt_run(dst + 1, size, pool, 1);
}

// --- Copying, freeing, assigning ---------------------------------------------------------

namespace {

// Copies src's body over body (room for its size) with members' storage in pool.
int copy_body(mtxid pool, const dval* src, dval* body) {
  int32_t size = cpst_size(src);
  check_size(size);
  const dval* from = cpst_body(src);
  // When the cells are already in body only the storage is still to be copied. Adoption starts
  // after the size cell, hence size - 1 cells.
  if (from != body) dval_copy_n(body, from, size_t(size));
  return cpst_adopt_run(body + 1, size - 1, pool, 1);
}

}  // namespace

// Overwrites dst without freeing what it held, so a caller replacing a value frees it first, as
// cpst_assign does. A non-null body is the caller's buffer and must have room for the source's
// size; otherwise one is allocated in pool.
int cpst_copy_into(mtxid pool, const dval* src, dval* dst, dval* body) {
  KIV_NIL(src);
  KIV_NIL(dst);
  if (!dval_is_set(src)) {
    *dst = *src;
    // An unset composite has no body to copy; the cell only records where its storage is to be
    // made.
    dval_set_uval(dst, pool);
    return 1;
  }
  int32_t size = cpst_size(src);
  check_size(size);
  dval* own = body;
  if (!own && !(own = static_cast<dval*>(mtx_alloc(pool, sizeof(dval) * size_t(size)))))
    return 0;
  if (!copy_body(pool, src, own)) {
    // A buffer passed in stays with the caller; only a body allocated here is given back.
    if (!body) mtx_free(pool, own);
    return 0;
  }
  uint32_t low = dst->type & DVAL_LOW_MASK;
  dst->type = low;
  dval_set(dst, BT_COMP, INIT | ABSP, pool, own);
  return 1;
}

// Frees the members' storage, and the body too if asked and if it is a block of its own. An
// in-place body is part of its container's cells and is never freed here.
int cpst_free(dval* comp, int body_too) {
  KIV_NIL(comp);
  if (!dval_is_set(comp)) return 1;
  dval* body = cpst_body(comp);
  int32_t size = cpst_size(comp);
  check_size(size);
  each_storage_cell(body, size, [](dval* c) { dutl_free(c); });
  if (body_too && (dval_get_flags(comp) & ABSP)) {
    // The block goes back to the pool recorded in the cell, which is why moving or copying a body
    // must keep that record current.
    mtx_free(dval_get_uval(comp), body);
    dval_set_ptr(comp, nullptr);
  }
  return 1;
}

int cpst_release(dval* comp) {
  KIV_NIL(comp);
  if (!dval_is_set(comp) || !dval_tracks_refs()) return 1;
  dval* body = cpst_body(comp);
  int32_t size = cpst_size(comp);
  // The range includes its last cell, hence size - 1. References to the body's cells are
  // invalidated before the members release their own.
  dval_invalidate_refs(body, body + size - 1);
  each_storage_cell(body, size, [](dval* c) { dutl_release(c); });
  return 1;
}

int cpst_assign(dval* dst, dval* src) {
  KIV_NIL(dst);
  KIV_NIL(src);
  if (!dval_is_set(src)) {
    // An unset source leaves an unset destination; a composite laid out in
    // place keeps its body, which its container walks.
    if (cpst_is_inplace(dst)) return 1;
    if (dval_is_set(dst)) cpst_free(dst, 1);
    dval_set_flags(dst, 0);
    return 1;
  }
  // The destination's own pool decides where the new storage goes, so it is read before the cell
  // is changed.
  mtxid pool = dval_get_uval(dst);
  if (dval_is_set(dst)) {
    dval* body = cpst_body(dst);
    // Source and destination share one body; freeing the destination's members first would destroy
    // the values to be copied.
    if (body == cpst_body(src)) return 1;
    // With equal sizes the body is kept and refilled, so its cells stay at the same addresses.
    // This is the one way a set value can be assigned to an in-place composite.
    if (cpst_size(dst) == cpst_size(src)) {
      cpst_free(dst, 0);
      return copy_body(pool, src, body);
    }
    // An in-place body cannot grow or shrink, since the cells after it belong to the container's
    // next members.
    if (cpst_is_inplace(dst)) {
      EMI_PUSH(2, CPST_MSG_SIZE);
      return 0;
    }
    cpst_free(dst, 1);
  }
  return cpst_copy_into(pool, src, dst, nullptr);
}

namespace {

// The storage passes to pool: an ABSP body is re-recorded, an in-place one
// copied into a new body; members' storage is moved along.
int op_move(mtxid pool, dval* src, dval* dst) {
  if (!dval_is_set(src)) {
    *dst = *src;
    dval_set_uval(dst, pool);
    return 1;
  }
  dval* body = cpst_body(src);
  int32_t size = cpst_size(src);
  check_size(size);
  dval* nb = body;
  // An in-place body lies inside its container's block and cannot change pools alone, so its cells
  // are copied. An ABSP body is moved only if it is in another pool; then nb and body are the same
  // cells.
  if (cpst_is_inplace(src)) {
    if (!(nb = static_cast<dval*>(mtx_copy(pool, body, sizeof(dval) * size_t(size))))) return 0;
  } else if (dval_get_uval(src) != pool && !mtx_move(pool, dval_get_uval(src), body)) {
    return 0;
  }
  for (int32_t i = 1; i < size; i++) {
    dval* from = &body[i];
    if (cpst_is_inplace(from)) {
      // A nested composite has no block of its own to move; its members come later in this flat
      // loop.
      dval_set_uval(&nb[i], pool);
      continue;
    }
    if (!dutl_cell_has_storage(from)) continue;
    // The source cell gives up its block (its pointer word becomes 0).
    dval moved;
    if (!dutl_move(pool, from, &moved)) return 0;
    nb[i] = moved;
    // A cell that came through without a block records the new pool, as in cpst_adopt_run.
    if (!owns_storage(&nb[i])) dval_set_uval(&nb[i], pool);
  }
  bool inplace = cpst_is_inplace(src);
  *dst = *src;
  dval_set(dst, BT_COMP, INIT | ABSP, pool, nb);
  // The body now belongs to dst alone. An in-place source keeps its word 1, which its container
  // needs to walk over it.
  if (!inplace) dval_set_ptr(src, nullptr);
  return 1;
}

}  // namespace

// --- Casts -----------------------------------------------------------------------------

dval* cpst_cast(mtxid pool, dval* src, const dval* target, int copy) {
  // The cast changes no values: it checks that source and target have the same layout. Without
  // copy the result is src itself, with copy a temporary cell with its own body.
  int32_t size = cpst_size(src);
  if (size != cpst_size(target)) {
    EMI_PUSH(2, CPST_MSG_SIZE);
    return nullptr;
  }
  const dval *sb = cpst_body(src), *tb = cpst_body(target);
  // All cells are compared in one flat pass, nested ones included. ((int,int),int) and
  // ((int),int,int) both have 6 cells with the same base types in the same order; only the nested
  // size cells, 3 against 2, tell them apart.
  for (int32_t i = 0; i < size; i++) {
    if (dval_get_basetype(&sb[i]) != dval_get_basetype(&tb[i]) ||
        // Nested composites must have the same extent, not only cell types.
        (cpst_is_inplace(&tb[i]) && dval_get_ival(&sb[i + 1]) != dval_get_ival(&tb[i + 1]))) {
      EMI_PUSH(2, CPST_MSG_MISMATCH);
      return nullptr;
    }
  }
  if (!copy) return src;
  dval* t = dval_push_tmp(src);
  return cpst_copy_into(pool, src, t, nullptr) ? t : nullptr;
}

namespace {

// The target's base type picks the conversion, and the copy flag matters only between composites.
dval* op_cast(mtxid pool, dval* src, const dval* target, int copy) {
  switch (dval_get_basetype(target)) {
    case BT_ARRAY: return dary_from_composite(pool, src, target);
    case BT_TABLE: return tabl_from_composite(pool, src, target);
    case BT_COMP: return cpst_cast(pool, src, target, copy);
    default: KIV_ASSERT(!"cast of a composite to this type"); return nullptr;
  }
}

}  // namespace

// --- The text form ------------------------------------------------------------------------

namespace {

const char* bad_text() {
  EMI_PUSH(2, CPST_MSG_BAD_TEXT);
  return nullptr;
}

// Reads the count after the type character and the members into body, which
// has room for avail cells.
const char* read_body(mtxid pool, const char* text, dval* body, int32_t avail, dutl_reader* rd) {
  // The count in the text is the number of cells after the size cell, not of members: (1,(2,3))
  // has count 5, and its nested composite count 2.
  int32_t count;
  const char* p = dutl_scan_count(text + 1, rd->end, &count);
  if (!p || count > CPST_MAX_COUNT || count + 1 > avail) return bad_text();
  int32_t size = count + 1;
  // Cells must start as zeros because cpst_read_inplace keeps the low bits of the type word it
  // finds.
  memset(static_cast<void*>(body), 0, sizeof(dval) * size_t(size));
  dval_set(&body[0], BT_INTEGER, INIT, MTXID_BAD, size);
  for (int32_t i = 1; i < size;) {
    if (p >= rd->end) return bad_text();
    if (dcont_type_char(p, rd, BT_COMP)) {
      // A nested composite is read where it stands and must fit what is left.
      if (rd->depth >= DUTL_MAX_DEPTH) {
        EMI_PUSH(2, DUTL_MSG_BAD_TEXT);
        return nullptr;
      }
      rd->depth++;
      // What is left includes the nested composite's own cell. In a body of size 6 a composite at
      // i = 2 gets 4 cells, just enough for one of count 2: its cell, the size cell and two
      // members.
      p = cpst_read_inplace(pool, p, &body[i], size - i, rd);
      // The depth is lowered before the result is tested, so it is balanced on failure too.
      rd->depth--;
      if (!p) return nullptr;
      // The nested size cell is set by now, so cpst_cells can tell how far to step.
      i += cpst_cells(&body[i]);
    } else {
      if (!(p = dutl_read_value(pool, p, &body[i], rd))) return nullptr;
      i++;
    }
  }
  return p;
}

// A top-level composite: its body is allocated in pool.
const char* op_read(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  int32_t count;
  // The count is scanned here to size the block and again by read_body, which starts from the same
  // text. dst is written only after the whole body has been read.
  const char* p = dutl_scan_count(text + 1, rd->end, &count);
  if (!p || count > CPST_MAX_COUNT) return bad_text();
  auto* body = static_cast<dval*>(mtx_alloc(pool, sizeof(dval) * size_t(count + 1)));
  if (!body) return nullptr;
  if (!(p = read_body(pool, text, body, count + 1, rd))) return nullptr;
  dval_set(dst, BT_COMP, INIT | ABSP, pool, body);
  return p;
}

dstr* op_write(mtxid pool, dstr* out, const dval* cell, int variant) {
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  KIV_ASSERT(dval_is_set(cell));
  const dval* body = cpst_body(cell);
  int32_t size = cpst_size(cell);
  char head[16];
  // The count written is size - 1, the same cell count that read_body expects.
  int n = snprintf(head, sizeof head, "p%d", size - 1);
  out = dstr_append(pool, out, head, n);
  // Nested composites are written by dutl_write_value as one member each. A failed append leaves
  // out null, which ends the loop and is returned.
  for (const dval* m = body + 1; out && m < body + size; m = cpst_next(m))
    out = dutl_write_value(pool, out, m, variant);
  return out;
}

int op_free(dval* cell) { return cpst_free(cell, 1); }

int op_copy_into(mtxid pool, const dval* src, dval* dst) {
  return cpst_copy_into(pool, src, dst, nullptr);
}

int op_assign(dval* dst, dval* src, int copy) {
  (void)copy;  // composites are always copied
  return cpst_assign(dst, src);
}

void op_dump(const dval* cell, int depth, FILE* out) {
  if (!dval_is_set(cell)) return;
  const dval* body = cpst_body(cell);
  int32_t size = cpst_size(cell);
  dutl_dump(body, depth, out);
  for (const dval* m = body + 1; m < body + size; m = cpst_next(m)) dutl_dump(m, depth, out);
}

int32_t op_size(const dval* cell) {
  const dval* body = cpst_body(cell);
  int32_t size = cpst_size(cell);
  int32_t total = 12 + dutl_size(body);
  // Stepping by member leaves a nested composite's cells to its own dutl_size call, so they are
  // not added twice.
  for (const dval* m = body + 1; m < body + size; m = cpst_next(m)) total += dutl_size(m);
  return total;
}

void op_type_name(const dval* cell, std::string& out) {
  out += '(';
  // An unset composite and an empty one both give "()".
  if (dval_is_set(cell)) {
    const dval* body = cpst_body(cell);
    int32_t size = cpst_size(cell);
    for (const dval* m = body + 1; m < body + size; m = cpst_next(m)) {
      if (m != body + 1) out += ',';
      dutl_type_name_append(m, 1, out);
    }
  }
  out += ')';
}

int op_release(dval* cell) { return cpst_release(cell); }

// The entries are positional and must follow the field order of dtype_ops. Some share a signature,
// such as op_free and op_release, so the compiler would not notice a swap.
const dtype_ops comp_ops = {
    op_copy_into, op_free, op_assign,  op_move, cpst_compare, cpst_same_type, op_cast,
    op_write,     op_read, op_dump,    op_size, op_release,   op_type_name,
};

}  // namespace

const char* cpst_read_inplace(mtxid pool, const char* text, dval* cell, int32_t avail,
                              dutl_reader* rd) {
  KIV_NIL(cell);
  // Even an empty composite needs two cells, its own and the size cell.
  if (avail < 2 || !dcont_type_char(text, rd, BT_COMP)) return bad_text();
  const char* p = read_body(pool, text, cell + 1, avail - 1, rd);
  if (!p) return nullptr;
  // The cell is marked as a composite only after its body has been read, so a failed read does not
  // leave a cell that claims a body.
  cell->type &= DVAL_LOW_MASK;
  dval_set(cell, BT_COMP, INIT | RELP, pool, 1);
  return p;
}

void cpst_register_type() { dtype_register(BT_COMP, &comp_ops); }
