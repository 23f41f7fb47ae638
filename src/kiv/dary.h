// Array values: growable sequences of elements of one type.  An element is
// one value cell, or for arrays of composites a fixed group of cells (the
// composite cell, RELP 1, followed by its body).
//
// A set array cell (type 13, INIT|ABSP) holds the address of a DARY block
// allocated in the pool named by its uval.  An unset array cell (ABSP only)
// points at its element template and names in uval the pool where its
// storage will be created.  Slot 0 of a block holds the template, the value
// every new element starts as; slot k holds element k - 1; unused slots hold
// copies of the template.  Element storage (strings, binaries, nested arrays
// and tables, generics) lives in the element pool, a child of the block's
// pool, so that clearing, freeing and moving an array is one pool operation.
//
// Results follow the 1/0 convention; failures push a numbered message.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

// Messages of arrays.
constexpr int32_t DARY_MSG_UNSET = 4400;      // "attempt to access uninitialized data"
constexpr int32_t DARY_MSG_UNSET_ELEM = 4401; // "attempt to access uninitialized array element"
constexpr int32_t DARY_MSG_NO_ELEM = 4402;    // "attempt to access non-existent array element"
constexpr int32_t DARY_MSG_COMP_CAST = 4403;  // "type mismatch in cast of composite to array"
constexpr int32_t DARY_MSG_BAD_TEXT = 4404;   // "illegal ASCII representation of Kivran data"
constexpr int32_t DARY_MSG_JOIN = 4405;       // "attempt to join non-string array"

constexpr int32_t DARY_MIN_CAPACITY = 4;
// A composite member count below this is accepted by dary_from_composite.
constexpr int32_t DARY_MAX_COMP_MEMBERS = 9999;

struct DARY {
  mtxid amtx;           // the pool holding this block
  mtxid emtx;           // element pool (child of amtx), MTXID_BAD without element storage
  int32_t capacity;     // slots allocated, at least DARY_MIN_CAPACITY
  int32_t asize;        // slots in use, slot 0 included: elements + 1
  int32_t esize;        // cells per slot
  int32_t has_storage;  // 1 when a template cell is generic or a string, array, table, binary
  uint32_t signature;   // DARY_SIGNATURE
  dval cells[];         // capacity * esize cells
};

// --- Blocks and cells ---------------------------------------------------------
// A new empty block in pool: capacity max(n + 1, 4), asize 1; null when
// memory runs out.  The cells are zero; the caller fills slot 0.
DARY* dary_create(mtxid pool, int32_t esize, int32_t n = 0);
// The block of a set array (signature checked).
DARY* dary_block(const dval* ary);
// First cell of slot k of a block.
inline dval* dary_slot(DARY* d, int32_t k) { return &d->cells[size_t(k) * size_t(d->esize)]; }
inline const dval* dary_slot(const DARY* d, int32_t k) {
  return &d->cells[size_t(k) * size_t(d->esize)];
}

// Gives an unset array its own empty storage with room for n elements,
// copied from its template.  A set array is left alone.
int dary_realize(dval* ary, int32_t n = 0);
// Address of element index's first cell, or null after 4400, 4401 or 4402.
// With create the array is realized and grown as needed.
dval* dary_elem(dval* ary, int32_t index, int create);
int32_t dary_count(const dval* ary);  // 0 when unset
int dary_elem_type(const dval* ary);  // base type of the template's first cell
mtxid dary_mtxid(const dval* ary);    // the element pool (MTXID_BAD when unset)
// The template of an unset array, or slot 0 of a set one.
dval* dary_elements(const dval* ary);

// --- Changing elements --------------------------------------------------------
// Inserts a copy of value at index (past the end: the gap keeps the
// template), moving later elements up.  With copy 0 the value's storage
// moves into the array instead and value is left without it: for a value
// that owns its storage and is discarded next (never an element of ary).
// With DARY_SHARE a set string appended to an array of strings shares the
// value's block (see dstr_share) instead of copying it.
constexpr int DARY_SHARE = 2;
int dary_insert(dval* ary, int32_t index, dval* value, int copy = 1);
// Removes element index, moving later elements down; its value moves to dst
// (into pool) when dst is given.  4402 for a missing element.
int dary_remove(mtxid pool, dval* ary, int32_t index, dval* dst);
// Drops the last element (its storage stays in the element pool); 0 when empty.
int dary_pop(dval* ary);
// Moves element from over element to (its storage goes along).
int dary_copy_slot(dval* ary, int32_t from, int32_t to);
// Appends copies of src's elements to dst; 4400 when src is unset.
int dary_concat(const dval* src, dval* dst);
// Sorts the elements with the value comparison ("unordered" counts as
// greater); 0 for arrays of composites, which are left as they are.
int dary_sort(dval* ary);
// result: a new string in pool, the elements joined with the joiner between
// consecutive ones (unset elements and an unset joiner count as empty).
// 4405 when the element type is not string.
int dary_join(mtxid pool, const dval* ary, const dval* joiner, dval* result);

// --- Storage ----------------------------------------------------------------------
// Frees the element storage and leaves the array set and empty.
int dary_clear(dval* ary);
// Frees the element pool and the block.
int dary_free(dval* ary);
// Tells the reference tracking that the elements go away.
int dary_release(dval* ary);
// The block and its element pool pass to pool.
int dary_move(mtxid pool, dval* ary);
// Copy (a deep copy in dst's pool) or move; a set dst is freed first.
int dary_assign(dval* dst, dval* src, int copy);
// dst becomes a deep copy of src in pool (an unset src: an unset dst with
// the same template).
int dary_deep_copy(mtxid pool, const dval* src, dval* dst);
// 0 equal, 2 different.
int dary_compare(const dval* a, const dval* b);
// Nonzero when the templates have the same type.
int dary_same_type(const dval* a, const dval* b);

// --- Conversions ------------------------------------------------------------------
// A temporary cell holding a new array (target's element type) of the
// composite's members, or null after 4403.
dval* dary_from_composite(mtxid pool, const dval* comp, const dval* target);
// A set array of generics carrying the words (list ended by a 0 word) with
// the held base types of the parallel list.
int dary_from_generic_list(mtxid pool, const uint32_t* words, const int* types, dval* dst);
