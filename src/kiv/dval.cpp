/*
 * Builds, reads and rewrites value cells, converts them to and from their 12-byte object-image
 * form, and prints them. Creation and setting both go through one routine that rebuilds the type
 * word around the cell's private low bits, so a cell needs a defined type word before it is set.
 * Numbers are widened to pointer size on the way in and cut back to 32 bits on the way out. The
 * temporary stack and the static result cells are process-wide state.
 */
#include "kiv/dval.h"

#include <cstring>

#include "kiv.tree/decl.h"
#include "util/be32.h"
#include "util/kiv_assert.h"

// Outside the unnamed namespace because the header's inline dval_reset_tmp writes it.
int dval_detail::tmp_fill = 0;

namespace {

// Fixed storage: pushed cells never move, but after dval_reset_tmp later pushes overwrite them.
dval tmp_cells[MAX_TMP_DVALS];
using dval_detail::tmp_fill;

// Type-word bits for a base type: 15 is void with the generic flag.
uint32_t bt_bits(int bt) {
  KIV_ASSERT(bt >= 0 && bt <= BT_LAST);
  // Generic is stored as void plus bit 23, giving 0x11800000; 15 itself never goes into bits 24-31
  // here.
  if (bt == BT_GENERIC) return DVAL_VOID_GENERIC;
  return uint32_t(bt) << 24;
}

// Sign-extends, so -1 fills all 64 bits and cutting back to 32 bits still yields -1.
uintptr_t int_word(int32_t v) { return static_cast<uintptr_t>(static_cast<intptr_t>(v)); }

void fill(dval* cell, int bt, uint32_t flags, mtxid uval) {
  KIV_ASSERT((flags & ~DVAL_FLAG_MASK) == 0);
  KIV_ASSERT(uval >= 0);
  // The old flags and the generic bit are dropped. Setting an integer (1) with INIT over
  // 0x0C0300AB gives 0x010100AB.
  cell->type = (cell->type & DVAL_LOW_MASK) | bt_bits(bt) | flags;
  cell->uval = uval;
}

dval* new_cell(mtxid pool) {
  auto* cell = static_cast<dval*>(mtx_alloc(pool, sizeof(dval)));
  // dval_set keeps bits 0-15 of whatever is there, so fresh pool memory must be zeroed first.
  if (cell) memset(cell, 0, sizeof *cell);
  return cell;
}

}  // namespace

dval* dval_create(mtxid pool, int bt, uint32_t flags, mtxid uval, int32_t ival) {
  dval* cell = new_cell(pool);
  if (cell) dval_set(cell, bt, flags, uval, ival);
  return cell;
}

dval* dval_create(mtxid pool, int bt, uint32_t flags, mtxid uval, void* ptr) {
  dval* cell = new_cell(pool);
  if (cell) dval_set(cell, bt, flags, uval, ptr);
  return cell;
}

dval* dval_make(int bt, uint32_t flags, mtxid uval, int32_t ival) {
  static dval cell;
  // Clears low bits that a caller may have left in the shared cell, which dval_set would otherwise
  // keep.
  cell.type = 0;
  dval_set(&cell, bt, flags, uval, ival);
  return &cell;
}

dval* dval_make(int bt, uint32_t flags, mtxid uval, void* ptr) {
  static dval cell;
  cell.type = 0;
  dval_set(&cell, bt, flags, uval, ptr);
  return &cell;
}

int dval_set(dval* cell, int bt, uint32_t flags, mtxid uval, int32_t ival) {
  KIV_NIL(cell);
  fill(cell, bt, flags, uval);
  cell->w.word = int_word(ival);
  return 1;
}

int dval_set(dval* cell, int bt, uint32_t flags, mtxid uval, void* ptr) {
  KIV_NIL(cell);
  fill(cell, bt, flags, uval);
  cell->w.ptr = ptr;
  return 1;
}

void dval_copy_one(dval* dst, const dval* src) {
  KIV_NIL(dst);
  KIV_NIL(src);
  *dst = *src;
}

void dval_copy_n(dval* dst, const dval* src, size_t n) {
  // Comes before the null checks, so an empty copy may pass null pointers.
  if (n == 0) return;
  KIV_NIL(dst);
  KIV_NIL(src);
  memmove(static_cast<void*>(dst), src, n * sizeof(dval));
}

int32_t dval_get_ival(const dval* cell) {
  KIV_NIL(cell);
  return static_cast<int32_t>(static_cast<uint32_t>(cell->w.word));
}

float dval_get_float(const dval* cell) {
  KIV_NIL(cell);
  uint32_t bits = static_cast<uint32_t>(cell->w.word);
  float f;
  // Copies the bit pattern without numeric conversion: 0x3F800000 reads as 1.0.
  memcpy(&f, &bits, sizeof f);
  return f;
}

int dval_set_basetype(dval* cell, int bt) {
  KIV_NIL(cell);
  // The mask leaves out bit 23, so a generic cell stops being generic unless bt is 15.
  cell->type = (cell->type & (DVAL_FLAG_MASK | DVAL_LOW_MASK)) | bt_bits(bt);
  return 1;
}

int dval_set_gnrcbt(dval* cell, int bt) {
  KIV_NIL(cell);
  KIV_ASSERT(bt >= 0 && bt <= BT_LAST && bt != BT_GENERIC);
  // Bit 23 survives here, unlike in dval_set_basetype: 0x11800000 set to string (12) becomes
  // 0x0C800000.
  cell->type = (cell->type & 0x00FFFFFFu) | (uint32_t(bt) << 24);
  return 1;
}

int dval_set_flags(dval* cell, uint32_t flags) {
  KIV_NIL(cell);
  KIV_ASSERT((flags & ~DVAL_FLAG_MASK) == 0);
  cell->type = (cell->type & ~DVAL_FLAG_MASK) | flags;
  return 1;
}

int dval_set_uval(dval* cell, mtxid uval) {
  KIV_NIL(cell);
  KIV_ASSERT(uval >= 0);
  cell->uval = uval;
  return 1;
}

int dval_set_ival(dval* cell, int32_t v) {
  KIV_NIL(cell);
  cell->w.word = int_word(v);
  return 1;
}

int dval_set_float(dval* cell, float f) {
  KIV_NIL(cell);
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  cell->w.word = bits;
  return 1;
}

int dval_set_typeword(dval* cell, uint32_t type) {
  KIV_NIL(cell);
  cell->type = type;
  return 1;
}

void dval_mark_owned(dval* cell) {
  KIV_NIL(cell);
  cell->type = (cell->type & ~DVAL_FLAG_MASK) | INIT | ABSP;
}

dval* dval_push_tmp(const dval* cell) {
  KIV_NIL(cell);
  // Checked before the write, since slot 10 would lie past the array.
  KIV_ASSERT(tmp_fill < MAX_TMP_DVALS);
  tmp_cells[tmp_fill] = *cell;
  return &tmp_cells[tmp_fill++];
}

int dval_nexttmp() { return tmp_fill; }

void dval_seg_ntoh(dval* cells, const unsigned char* file_bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Entries are 12 bytes apart on file but 16 in memory, so each word is converted singly.
    const unsigned char* e = file_bytes + i * DVAL_FILE_SIZE;
    cells[i].type = be32_get(e);
    cells[i].uval = static_cast<mtxid>(be32_get(e + 4));
    // Sign extension keeps backward distances negative: 0xFFFFFFFE becomes -2.
    cells[i].w.word = int_word(static_cast<int32_t>(be32_get(e + 8)));
  }
}

void dval_seg_hton(unsigned char* file_bytes, const dval* cells, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char* e = file_bytes + i * DVAL_FILE_SIZE;
    be32_put(e, cells[i].type);
    be32_put(e + 4, static_cast<uint32_t>(cells[i].uval));
    be32_put(e + 8, static_cast<uint32_t>(cells[i].w.word));
  }
}

const char* dval_flags_text(uint32_t flags) {
  // All four names take 20 characters plus the terminator.
  static char buf[24];
  buf[0] = 0;
  if (flags & INIT) strcat(buf, "INIT ");
  if (flags & ABSP) strcat(buf, "ABSP ");
  if (flags & RELP) strcat(buf, "RELP ");
  if (flags & SINX) strcat(buf, "SINX ");
  // Also the result when only bits 20-22 are set.
  if (!buf[0]) strcpy(buf, "(none)");
  return buf;
}

namespace {

const char* generic_text(const dval* cell) { return dval_is_generic(cell) ? "generic " : ""; }

// The pointer word as printed: the full address of storage, else 32 bits.
unsigned long ptr_shown(const dval* cell) {
  if (cell->type & ABSP) return static_cast<unsigned long>(cell->w.word);
  // Without the cut, a scalar -1 would print with its sign-extension digits.
  return static_cast<uint32_t>(cell->w.word);
}

}  // namespace

void dval_dump(const dval* cell, int depth, FILE* out) {
  KIV_NIL(cell);
  fprintf(out, "%*s dval(0x%lx): bt = %s%-8s mtx = %ld (%ld) flags = %s", 2 * depth, "",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cell)), generic_text(cell),
          decl_bt_name(dval_get_gnrcbt(cell)), long{cell->uval}, long{mtx_parent(cell->uval)},
          dval_flags_text(dval_get_flags(cell)));
  fprintf(out, " ptrval = 0x%lx\n", ptr_shown(cell));
}

void dval_dump_segment(const dval* cells, int n, FILE* out) {
  fprintf(out, "  Dump of DVAL segment (%d):\n", n);
  for (int i = 0; i < n; i++) {
    const dval* cell = &cells[i];
    fprintf(out, "    dval(0x%x): bt = %s%-8s uval = 0x%lx flags = %s", i, generic_text(cell),
            decl_bt_name(dval_get_gnrcbt(cell)), static_cast<unsigned long>(uint32_t(cell->uval)),
            dval_flags_text(dval_get_flags(cell)));
    // Prints 32 bits even for an ABSP cell, where dval_dump shows the wider address.
    fprintf(out, " ptrval = 0x%-8x\n", static_cast<uint32_t>(cell->w.word));
  }
}
