/*
 * Gives strings and binaries one set of cell operations, with the differences between them
 * supplied by the dutl_block_kind callbacks. The operations on an existing cell start from
 * dutl_block_of, so an unset cell and a set cell with a null pointer both count as holding no
 * block. A cell's uval names the pool its block lives in, and moving a block elsewhere changes
 * pool and pointer together. Assignment releases what the destination held, while copy_into and
 * move overwrite the destination cell without looking at it. The head and header functions write
 * and read the start of the text form.
 */
#include "kiv/dutl_block.h"

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "util/kiv_assert.h"

void* dutl_block_of(const dval* cell) {
  if ((dval_get_flags(cell) & (INIT | ABSP)) != (INIT | ABSP)) return nullptr;
  return dval_get_ptr(cell);
}

void dutl_block_set(const dutl_block_kind& kind, dval* cell, mtxid pool, void* block) {
  dval_set(cell, kind.bt, INIT | ABSP, pool, block);
}

int dutl_block_assign(const dutl_block_kind& kind, dval* dst, dval* src, int copy) {
  KIV_NIL(dst);
  KIV_NIL(src);
  if (dst == src) return 1;
  void* sblock = dutl_block_of(src);
  void* dblock = dutl_block_of(dst);
  if (!sblock) {
    // The source holds nothing: so does the destination afterwards.
    if (dblock) kind.free(dst->uval, dblock);
    dval_set_flags(dst, 0);
    dval_set_ptr(dst, nullptr);
    return 1;
  }
  if (copy) {
    KIV_ASSERT(dst->uval != MTXID_BAD);
    void* nb = dblock ? kind.replace(dst->uval, dblock, sblock) : kind.dup(dst->uval, sblock);
    if (!nb) return 0;
    dval_set_ptr(dst, nb);
  } else {
    if (dst->uval == MTXID_BAD) dval_set_uval(dst, src->uval);
    // With the pool adopted from the source this step is skipped. Otherwise it must precede the
    // free, so that a failed move leaves the destination's old block in place.
    if (src->uval != dst->uval && !mtx_move(dst->uval, src->uval, sblock)) return 0;
    if (dblock) kind.free(dst->uval, dblock);
    dval_set_ptr(dst, sblock);
    dval_set_ptr(src, nullptr);
  }
  dval_mark_owned(dst);
  return 1;
}

int dutl_block_copy_into(const dutl_block_kind& kind, mtxid pool, const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  void* sblock = dutl_block_of(src);
  if (!sblock) {
    *dst = *src;
    dval_set_uval(dst, pool);
    dval_set_ptr(dst, nullptr);
    return 1;
  }
  // Duplicating before dst is touched means that running out of memory leaves dst as it was.
  void* nb = kind.dup(pool, sblock);
  if (!nb) return 0;
  *dst = *src;
  dval_set_uval(dst, pool);
  dval_set_ptr(dst, nb);
  dval_mark_owned(dst);
  return 1;
}

int dutl_block_move(const dutl_block_kind& kind, mtxid pool, dval* src, dval* dst) {
  (void)kind;
  KIV_NIL(src);
  KIV_NIL(dst);
  void* sblock = dutl_block_of(src);
  if (sblock && src->uval != pool && !mtx_move(pool, src->uval, sblock)) return 0;
  *dst = *src;
  dval_set_uval(dst, pool);
  // Without ABSP the value word is not an address, so it is left alone. With it, clearing the
  // pointer leaves dst as the only holder of the block.
  if (dval_get_flags(src) & ABSP) dval_set_ptr(src, nullptr);
  return 1;
}

int dutl_block_free(const dutl_block_kind& kind, dval* cell) {
  KIV_NIL(cell);
  if (void* block = dutl_block_of(cell)) {
    kind.free(cell->uval, block);
    // No dangling address stays behind in the cell.
    dval_set_ptr(cell, nullptr);
  }
  return 1;
}

int32_t dutl_block_size(const dutl_block_kind& kind, const dval* cell) {
  const void* block = dutl_block_of(cell);
  return block ? kind.capacity(block) + 20 : 12;
}

dstr* dutl_block_head(mtxid pool, dstr* out, char type_char, int32_t length, int64_t body) {
  char head[16];
  int n = 0;
  head[n++] = type_char;
  n += dutl_int_text(head + n, length);
  head[n++] = ',';
  // Summed in 64 bits so a huge body cannot wrap before the clamp. Length 5 with body 5 gives a
  // 3-character head and room for 8.
  int64_t room = n + body;
  if (room > DSTR_MAX_LENGTH) room = DSTR_MAX_LENGTH;
  if (!(out = dstr_reserve(pool, out, int32_t(room)))) return nullptr;
  return dstr_append(pool, out, head, n);
}

const char* dutl_block_header(const char* text, const dutl_reader* rd, int32_t* length) {
  // The count saturates at INT32_MAX and is not compared here with the bytes left before rd->end.
  const char* p = dutl_scan_count(text + 1, rd->end, length);
  if (!p || p >= rd->end || *p != ',') return dutl_bad_block();
  return p + 1;
}

const char* dutl_bad_block() {
  EMI_PUSH(2, DUTL_MSG_BAD_STRING);
  return nullptr;
}
