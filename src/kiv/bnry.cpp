// Binary blocks, binary cells and their text conversions.
#include "kiv/bnry.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dutl_block.h"
#include "util/kiv_assert.h"

namespace {

// Size of the fields in front of the bytes. A block is allocated as this plus its capacity.
constexpr size_t HEADER = offsetof(bnry, bytes);
constexpr char HEX[] = "0123456789ABCDEF";

// Returns null when len is outside 0..BNRY_MAX_LENGTH or memory runs out. With null bytes the
// block is all zeros but its length is already len, so callers can fill the bytes in afterwards.
bnry* make_block(mtxid pool, const unsigned char* bytes, int32_t len) {
  if (len < 0 || len > BNRY_MAX_LENGTH) return nullptr;
  int32_t cap = len > BNRY_MIN_CAPACITY ? len : BNRY_MIN_CAPACITY;
  auto* b = static_cast<bnry*>(mtx_alloc(pool, HEADER + size_t(cap)));
  if (!b) return nullptr;
  b->capacity = cap;
  b->length = len;
  // The bytes given, then zeros to the end of the room.
  int32_t copied = bytes ? len : 0;
  if (copied > 0) memcpy(b->bytes, bytes, size_t(copied));
  memset(b->bytes + copied, 0, size_t(cap - copied));
  return b;
}

// Room for a length of need: the block resized to exactly that.
bnry* grow(mtxid pool, bnry* b, int64_t need) {
  // need is 64 bits wide so that the sum of two 32-bit lengths reaches the limit check below
  // without wrapping. Once the block has been resized, only the returned pointer may be used.
  if (need <= b->capacity) return b;
  if (need > BNRY_MAX_LENGTH) return nullptr;
  auto* nb = static_cast<bnry*>(mtx_realloc(pool, b, HEADER + size_t(need)));
  if (!nb) return nullptr;
  nb->capacity = int32_t(need);
  return nb;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of a digit pair, or -1.
int hex_pair(const char* p) {
  int hi = hex_value(static_cast<unsigned char>(p[0]));
  int lo = hex_value(static_cast<unsigned char>(p[1]));
  // The digits "4f" give 4 << 4 | 15 = 0x4F. A bad digit in either place makes the whole pair -1,
  // which no valid pair can produce.
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

// Appends the bytes' hexadecimal digits to out, whose room has been reserved.
dstr* append_hex(dstr* out, const bnry* b) {
  KIV_ASSERT(out->capacity - out->used >= 2 * int64_t(b->length));
  // used counts the terminating NUL, so the first digit replaces it. With text "ab", used is 3 and
  // writing starts at index 2; one byte adds two digits and used becomes 5.
  char* o = out->text + out->used - 1;
  for (int32_t i = 0; i < b->length; i++) {
    *o++ = HEX[b->bytes[i] >> 4];
    *o++ = HEX[b->bytes[i] & 15];
  }
  *o = 0;
  out->used += 2 * b->length;
  return out;
}

}  // namespace

// --- Blocks -------------------------------------------------------------------

bnry* bnry_create(mtxid pool, const unsigned char* bytes, int32_t len) {
  return make_block(pool, bytes, len);
}

int bnry_free(mtxid pool, bnry* block) {
  KIV_NIL(block);
  return mtx_free(pool, block);
}

void bnry_clear(bnry* block) {
  KIV_NIL(block);
  // The whole capacity is wiped, not just the length, so that raising the length again with
  // bnry_set_length shows zeros instead of the old bytes.
  memset(block->bytes, 0, size_t(block->capacity));
  block->length = 0;
}

// Callers must go on with the returned pointer, since growing may move the block. A len of zero or
// less changes nothing and returns the block as it is.
bnry* bnry_append(mtxid pool, bnry* block, const unsigned char* bytes, int32_t len) {
  KIV_NIL(block);
  if (len <= 0) return block;
  KIV_NIL(bytes);
  // The bytes may lie in the block itself, which may move.
  const unsigned char* base = block->bytes;
  // For a source inside the block only its offset survives a move: bytes at base + 3 are read from
  // b->bytes + 3 after the growth.
  bool self = bytes >= base && bytes < base + block->capacity;
  ptrdiff_t off = self ? bytes - base : 0;
  bnry* b = grow(pool, block, int64_t(block->length) + len);
  if (!b) return nullptr;
  if (self) bytes = b->bytes + off;
  // memmove, because a source inside the block may reach past the current length and so overlap
  // the destination.
  memmove(b->bytes + b->length, bytes, size_t(len));
  b->length += len;
  return b;
}

bnry* bnry_set_bytes(mtxid pool, bnry* block, const unsigned char* bytes, int32_t len) {
  KIV_NIL(block);
  if (len > 0 && bytes >= block->bytes && bytes < block->bytes + block->capacity) {
    // Bytes of the block itself survive the clear as a copy.
    std::string copy(reinterpret_cast<const char*>(bytes), size_t(len));
    bnry_clear(block);
    return bnry_append(pool, block, reinterpret_cast<const unsigned char*>(copy.data()), len);
  }
  // Clearing keeps the capacity, so a value that fits is stored without a new allocation.
  bnry_clear(block);
  return bnry_append(pool, block, bytes, len);
}

bnry* bnry_append_bnry(mtxid pool, bnry* block, const bnry* other) {
  KIV_NIL(other);
  return bnry_append(pool, block, other->bytes, other->length);
}

bnry* bnry_set_bnry(mtxid pool, bnry* block, const bnry* other) {
  KIV_NIL(other);
  return bnry_set_bytes(pool, block, other->bytes, other->length);
}

bnry* bnry_dup(mtxid pool, const bnry* block) {
  KIV_NIL(block);
  return make_block(pool, block->bytes, block->length);
}

// Always makes a new block, unless allocation fails. A negative start becomes 0 without shortening
// count, and a count of -1 means up to the end. From 5 bytes, start 3 and count 10 give the last
// 2; a start at or past the end, a count of 0 or one below -1 gives an empty block.
bnry* bnry_sub(mtxid pool, const bnry* block, int32_t start, int32_t count) {
  KIV_NIL(block);
  if (start < 0) start = 0;
  if (start >= block->length || count == 0 || count < -1) return make_block(pool, nullptr, 0);
  int32_t rest = block->length - start;
  if (count == -1 || count > rest) count = rest;
  return make_block(pool, block->bytes + start, count);
}

// Only shortens: returns 1 when the length changed and 0 when n is not below it. The cut bytes
// stay in the block.
int bnry_truncate(bnry* block, int32_t n) {
  KIV_NIL(block);
  if (n < 0) n = 0;
  if (n >= block->length) return 0;
  block->length = n;
  return 1;
}

// Can also lengthen, but only within the capacity, as it has no pool to grow from. Bytes that
// become visible are whatever the block holds there, including those cut off by bnry_truncate.
int bnry_set_length(bnry* block, int32_t n) {
  KIV_NIL(block);
  if (n < 0) n = 0;
  if (n > block->capacity) return 0;
  block->length = n;
  return 1;
}

unsigned char* bnry_bytes(bnry* block) {
  KIV_NIL(block);
  return block->bytes;
}

const unsigned char* bnry_bytes(const bnry* block) {
  KIV_NIL(block);
  return block->bytes;
}

int32_t bnry_length(const bnry* block) {
  KIV_NIL(block);
  return block->length;
}

// --- Cells --------------------------------------------------------------------

namespace {

void* kind_dup(mtxid pool, const void* b) { return bnry_dup(pool, static_cast<const bnry*>(b)); }
void* kind_replace(mtxid pool, void* dst, const void* src) {
  return bnry_set_bnry(pool, static_cast<bnry*>(dst), static_cast<const bnry*>(src));
}
int kind_free(mtxid pool, void* b) { return bnry_free(pool, static_cast<bnry*>(b)); }
int32_t kind_capacity(const void* b) { return static_cast<const bnry*>(b)->capacity; }

// Connects the shared block-cell code to this type: through these functions it duplicates,
// replaces, frees and measures a block without knowing its layout.
const dutl_block_kind binary_kind = {BT_BINARY, kind_dup, kind_replace, kind_free, kind_capacity};

}  // namespace

bnry* bnry_of(const dval* cell) { return static_cast<bnry*>(dutl_block_of(cell)); }

unsigned char* bnry_getbytes(const dval* cell) {
  KIV_NIL(cell);
  KIV_ASSERT(dval_get_gnrcbt(cell) == BT_BINARY && (dval_get_flags(cell) & ABSP));
  auto* b = static_cast<bnry*>(dval_get_ptr(cell));
  return b ? b->bytes : nullptr;
}

int bnry_assign(dval* dst, dval* src, int copy) {
  return dutl_block_assign(binary_kind, dst, src, copy);
}

int bnry_make_value(mtxid pool, dval* cell, const unsigned char* bytes, int32_t len) {
  bnry* b = make_block(pool, bytes, len);
  // The cell has not been touched yet, so a failed allocation leaves its old value in place.
  if (!b) return 0;
  dutl_block_set(binary_kind, cell, pool, b);
  return 1;
}

int bnry_concat_value(dval* dst, const dval* src) {
  KIV_NIL(dst);
  KIV_NIL(src);
  bnry* b = bnry_of(dst);
  if (!b) {
    // A destination without a block first gets an empty one from the pool in its uval. It
    // therefore ends up with a block even when the source is empty.
    if (!bnry_make_value(dst->uval, dst, nullptr, 0)) return 0;
    b = bnry_of(dst);
  }
  const bnry* s = bnry_of(src);
  if (!s || s->length == 0) return 1;
  // The source may be the destination itself: append a stable copy.
  std::string bytes(reinterpret_cast<const char*>(s->bytes), size_t(s->length));
  bnry* nb = bnry_append(dst->uval, b, reinterpret_cast<const unsigned char*>(bytes.data()),
                         s->length);
  if (!nb) return 0;
  // The append may have moved the block, so the cell must take the new address.
  dval_set_ptr(dst, nb);
  return 1;
}

// --- Text conversions -------------------------------------------------------------

dstr* bnry_to_hex(mtxid pool, dstr* out, const dval* cell) {
  KIV_NIL(cell);
  if (!out) {
    out = dstr_create(pool, nullptr, 0);
    if (out) out = dstr_reserve(pool, out, BNRY_HEX_INITIAL);
    if (!out) return nullptr;
  }
  const bnry* b = bnry_of(cell);
  if (!b || b->length == 0) return out;
  // The doubled length is tested in 64 bits, so an oversized value is refused before the 32-bit
  // multiplication on the next line.
  if (2 * int64_t(b->length) > DSTR_MAX_LENGTH) return nullptr;
  if (!(out = dstr_reserve(pool, out, 2 * b->length))) return nullptr;
  return append_hex(out, b);
}

// Conversion stops at the first pair that is not hexadecimal and keeps the bytes before it,
// without reporting an error. Halving the length drops an odd last digit, so "4A7" and "4AZZ10"
// both give the single byte 0x4A.
bnry* bnry_from_hex(mtxid pool, const dstr* text) {
  KIV_NIL(text);
  const char* t = dstr_text(text);
  int32_t pairs = dstr_length(text) / 2;
  bnry* b = make_block(pool, nullptr, pairs);
  if (!b) return nullptr;
  int32_t n = 0;
  for (; n < pairs; n++) {
    int v = hex_pair(t + 2 * n);
    if (v < 0) break;
    b->bytes[n] = static_cast<unsigned char>(v);
  }
  b->length = n;
  return b;
}

dstr* bnry_to_raw(mtxid pool, dstr* out, const dval* cell) {
  KIV_NIL(cell);
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  const bnry* b = bnry_of(cell);
  if (!b || b->length == 0) return out;
  return dstr_append(pool, out, reinterpret_cast<const char*>(b->bytes), b->length);
}

// --- The binary type's value operations ------------------------------------------

namespace {

using block_ops = dutl_block_ops<binary_kind>;

// Tells only equal (0) from different (2) and gives no order. A cell without a block equals one
// with an empty block.
int op_compare(const dval* a, const dval* b) {
  const bnry* x = bnry_of(a);
  const bnry* y = bnry_of(b);
  int32_t xl = x ? x->length : 0, yl = y ? y->length : 0;
  if (xl != yl) return 2;
  return xl == 0 || memcmp(x->bytes, y->bytes, size_t(xl)) == 0 ? 0 : 2;
}

dstr* op_write(mtxid pool, dstr* out, const dval* cell, int variant) {
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  if (!dval_is_set(cell)) return dstr_append_char(pool, out, 'S');
  const bnry* b = bnry_of(cell);
  int32_t n = b ? b->length : 0;
  bool hex = variant == DUTL_TEXT;
  // Characters that follow the header: 3 bytes take 6 as hexadecimal digits and 3 as raw bytes.
  int64_t body = hex ? 2 * int64_t(n) : n;
  if (body > DSTR_MAX_LENGTH) return nullptr;
  if (!(out = dutl_block_head(pool, out, 's', n, body)) || n == 0) return out;
  if (hex) return append_hex(out, b);
  return dstr_append(pool, out, reinterpret_cast<const char*>(b->bytes), n);
}

// Reads what op_write produced and returns the position after it, or null on failure. A lone 'S'
// stands for an unset cell.
const char* op_read(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  if (*text == 'S') {
    dval_set(dst, BT_BINARY, 0, pool, nullptr);
    return text + 1;
  }
  int32_t n;
  const char* p = dutl_block_header(text, rd, &n);
  if (!p) return nullptr;
  int64_t need = rd->variant == DUTL_TEXT ? 2 * int64_t(n) : n;
  // Checked before the body is read, so a length in the header that exceeds the remaining text is
  // rejected instead of read past the end.
  if (need > rd->end - p) return dutl_bad_block();
  bool wire = rd->variant == DUTL_WIRE;
  bnry* b = make_block(pool, wire ? reinterpret_cast<const unsigned char*>(p) : nullptr, n);
  if (!b) return nullptr;
  if (!wire) {
    for (int32_t i = 0; i < n; i++) {
      int v = hex_pair(p + 2 * i);
      if (v < 0) {
        // dst does not own the block until dutl_block_set below, so it has to be freed here.
        bnry_free(pool, b);
        return dutl_bad_block();
      }
      b->bytes[i] = static_cast<unsigned char>(v);
    }
  }
  dutl_block_set(binary_kind, dst, pool, b);
  return p + need;
}

void op_dump(const dval* cell, int depth, FILE* out) {
  const bnry* b = bnry_of(cell);
  // The field width 2 * depth indents by two columns per level. A cell without a block prints
  // nothing.
  if (b) fprintf(out, "%*s len = %d\n", 2 * depth, "", b->length);
}

// The entries are matched by position, so the null ones must stay to keep the later functions in
// their slots.
const dtype_ops binary_ops = {
    block_ops::copy_into, block_ops::free, bnry_assign, block_ops::move, op_compare,
    nullptr, nullptr, op_write, op_read, op_dump, block_ops::size, nullptr, nullptr,
};

}  // namespace

// Passes the address of a table with static lifetime, so it stays valid for the whole run.
void bnry_register_type() { dtype_register(BT_BINARY, &binary_ops); }
