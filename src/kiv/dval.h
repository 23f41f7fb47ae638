// Value cells.  Every datum of the interpreted language lives in a dval: a
// type word, the id of the pool that owns the value's storage, and a word
// that holds the scalar itself or locates the storage.
//
// Type word: bits 24-31 the base type (for a generic cell, the type it holds),
// bit 23 the generic flag, bits 16-22 flags (INIT, ABSP, RELP, SINX; bits
// 20-22 unused), bits 0-15 private to the cell's owner: operations that
// rebuild a value in an existing cell (dval_set, text reading, casts,
// storage creation) keep them; copying a cell copies all three words.
//
// In memory the cell is 16 bytes (a pointer-sized third word); in object
// images it is three 32-bit big-endian words (dval_seg_ntoh/hton).  Only the
// accessors below touch the fields.
//
// Shared results (dval_make's cell, dval_flags_text's text) are valid until
// the next call of the same function.  Single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/kiv_assert.h"
#include "util/mtx.h"

// --- Base types (bits 24-31 of the type word) -------------------------------
constexpr int BT_BAD = 0;
constexpr int BT_INTEGER = 1;
constexpr int BT_BOOLEAN = 2;
constexpr int BT_ENUM = 3;
constexpr int BT_BSITE = 4;
constexpr int BT_COLLECTOR = 5;
constexpr int BT_CONNECTOR = 6;
constexpr int BT_CV = 7;
constexpr int BT_PROCESSOR = 8;
constexpr int BT_PRODUCT = 9;
constexpr int BT_TIME = 10;
constexpr int BT_FLOAT = 11;
constexpr int BT_STRING = 12;
constexpr int BT_ARRAY = 13;
constexpr int BT_TABLE = 14;
constexpr int BT_GENERIC = 15;
constexpr int BT_COMP = 16;
constexpr int BT_VOID = 17;
constexpr int BT_POINTER = 18;
constexpr int BT_BINARY = 19;
constexpr int BT_LAST = 19;

// --- Type-word bits ---------------------------------------------------------
constexpr uint32_t DVAL_GENERIC = 0x800000;  // the cell is generic, holding bits 24-31
constexpr uint32_t INIT = 0x10000;  // the value is set
constexpr uint32_t ABSP = 0x20000;  // the third word is the address of the storage
constexpr uint32_t RELP = 0x40000;  // the third word is a distance in cells to the body
constexpr uint32_t SINX = 0x80000;  // the third word is an index into an image segment
constexpr uint32_t DVAL_FLAG_MASK = 0x7F0000;    // bits 16-22
constexpr uint32_t DVAL_UNUSED_FLAGS = 0x700000; // bits 20-22
constexpr uint32_t DVAL_LOW_MASK = 0xFFFF;       // bits 0-15
// A generic cell that holds nothing: void with the generic flag.
constexpr uint32_t DVAL_VOID_GENERIC = (uint32_t(BT_VOID) << 24) | DVAL_GENERIC;

struct dval {
  uint32_t type;  // see above
  mtxid uval;     // pool owning the storage, MTXID_BAD for scalars
  union {
    uintptr_t word;  // integers sign-extended; float bits zero-extended
    void* ptr;
  } w;
};
static_assert(sizeof(dval) == 16, "the in-memory cell is 16 bytes");

// Types that own storage: string, array, table, composite, binary.
inline bool dval_bt_has_storage(int bt) {
  return bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_COMP || bt == BT_BINARY;
}

// --- Construction -------------------------------------------------------------
// The pointer word is given as a 32-bit number (scalars, distances, indexes)
// or as an address.  A base type of 15 gives void with the generic flag.
// flags are type-word bits within DVAL_FLAG_MASK; uval must not be negative.
dval* dval_create(mtxid pool, int bt, uint32_t flags, mtxid uval, int32_t ival);
dval* dval_create(mtxid pool, int bt, uint32_t flags, mtxid uval, void* ptr);
// The same in one shared static cell, overwritten by the next call.
dval* dval_make(int bt, uint32_t flags, mtxid uval, int32_t ival);
dval* dval_make(int bt, uint32_t flags, mtxid uval, void* ptr);
// Sets every field but bits 0-15 of the type word.  Nonzero.
int dval_set(dval* cell, int bt, uint32_t flags, mtxid uval, int32_t ival);
int dval_set(dval* cell, int bt, uint32_t flags, mtxid uval, void* ptr);
// Copies one cell, or n consecutive cells (the areas may overlap).
void dval_copy_one(dval* dst, const dval* src);
void dval_copy_n(dval* dst, const dval* src, size_t n);

// --- Fields -------------------------------------------------------------------
// 15 for a generic cell, else bits 24-31.
inline int dval_get_basetype(const dval* cell) {
  KIV_NIL(cell);
  return (cell->type & DVAL_GENERIC) ? BT_GENERIC : int(cell->type >> 24);
}
// Bits 24-31 always (the held type of a generic cell).
inline int dval_get_gnrcbt(const dval* cell) {
  KIV_NIL(cell);
  return int(cell->type >> 24);
}
// Bits 16-22 as they stand in the word.
inline uint32_t dval_get_flags(const dval* cell) {
  KIV_NIL(cell);
  return cell->type & DVAL_FLAG_MASK;
}
inline int dval_is_generic(const dval* cell) {
  KIV_NIL(cell);
  return (cell->type & DVAL_GENERIC) != 0;
}
// The INIT flag.
inline int dval_is_set(const dval* cell) {
  KIV_NIL(cell);
  return (cell->type & INIT) != 0;
}
inline mtxid dval_get_uval(const dval* cell) {
  KIV_NIL(cell);
  return cell->uval;
}
int32_t dval_get_ival(const dval* cell);    // the pointer word as a 32-bit number
// The pointer word as an address.
inline void* dval_get_ptr(const dval* cell) {
  KIV_NIL(cell);
  return cell->w.ptr;
}
float dval_get_float(const dval* cell);     // the pointer word as float bits
inline uint32_t dval_get_typeword(const dval* cell) {
  KIV_NIL(cell);
  return cell->type;
}

// Setters change only the named field; nonzero.
int dval_set_basetype(dval* cell, int bt);  // 15: void with the generic flag
int dval_set_gnrcbt(dval* cell, int bt);    // bits 24-31 only
// Sets or clears the generic flag.
inline int dval_set_generic(dval* cell, int on) {
  KIV_NIL(cell);
  if (on)
    cell->type |= DVAL_GENERIC;
  else
    cell->type &= ~DVAL_GENERIC;
  return 1;
}
int dval_set_flags(dval* cell, uint32_t flags);  // bits 16-22
int dval_set_uval(dval* cell, mtxid uval);  // must not be negative
int dval_set_ival(dval* cell, int32_t v);
inline int dval_set_ptr(dval* cell, void* p) {
  KIV_NIL(cell);
  cell->w.ptr = p;
  return 1;
}
int dval_set_float(dval* cell, float f);
int dval_set_typeword(dval* cell, uint32_t type);

// After a value takes its own storage: flags INIT and ABSP, with RELP, SINX
// and bits 20-22 cleared (the generic flag and bits 0-15 stay).
void dval_mark_owned(dval* cell);

// Address of the n-th cell of an array of cells.
inline dval* dval_index(dval* first, ptrdiff_t n) { return first + n; }
inline const dval* dval_index(const dval* first, ptrdiff_t n) { return first + n; }

// --- Temporary cells ----------------------------------------------------------
// A process-wide stack of MAX_TMP_DVALS cells; the executor empties it before
// every instruction.  An 11th push is a fatal assertion.
constexpr int MAX_TMP_DVALS = 10;
dval* dval_push_tmp(const dval* cell);  // copy on the stack; its address
inline void dval_reset_tmp();
int dval_nexttmp();                     // fill level

namespace dval_detail {
extern int tmp_fill;  // the temporaries' fill level
}
inline void dval_reset_tmp() { dval_detail::tmp_fill = 0; }

// --- Object-image form ----------------------------------------------------------
// A DVAL segment entry on file: three 32-bit big-endian words.
constexpr size_t DVAL_FILE_SIZE = 12;
// n file entries (12 bytes each) into n cells; the third word is read as a
// signed 32-bit number (scalar, distance or segment index).
void dval_seg_ntoh(dval* cells, const unsigned char* file_bytes, size_t n);
// n cells into file entries; the third word's low 32 bits are written.
void dval_seg_hton(unsigned char* file_bytes, const dval* cells, size_t n);

// --- Diagnostics --------------------------------------------------------------
// "INIT ", "ABSP ", "RELP ", "SINX " for each flag set, or "(none)".
const char* dval_flags_text(uint32_t flags);
// "%*s dval(0x%x): bt = %s%-8s mtx = %ld (%ld) flags = %s ptrval = 0x%x\n".
void dval_dump(const dval* cell, int depth, FILE* out);
// "  Dump of DVAL segment (%d):\n" then one line per cell.
void dval_dump_segment(const dval* cells, int n, FILE* out);
