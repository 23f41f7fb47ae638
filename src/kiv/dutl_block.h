// Cell-level operations shared by the two byte-block types (strings and
// binaries): assignment, copying, moving, freeing and the size estimate.
// Each type describes its block with a dutl_block_kind.
#pragma once
#include <cstdint>

#include "kiv/dtype_ops.h"
#include "kiv/dval.h"
#include "util/mtx.h"

struct dutl_block_kind {
  int bt;
  void* (*dup)(mtxid pool, const void* block);
  // dst's content replaced by src's; the block, possibly moved, or null.
  void* (*replace)(mtxid pool, void* dst, const void* src);
  int (*free)(mtxid pool, void* block);
  int32_t (*capacity)(const void* block);
};

// The cell's block when it is set (INIT, ABSP and a block), else null.
void* dutl_block_of(const dval* cell);
int dutl_block_assign(const dutl_block_kind& kind, dval* dst, dval* src, int copy);
int dutl_block_copy_into(const dutl_block_kind& kind, mtxid pool, const dval* src, dval* dst);
int dutl_block_move(const dutl_block_kind& kind, mtxid pool, dval* src, dval* dst);
int dutl_block_free(const dutl_block_kind& kind, dval* cell);
int32_t dutl_block_size(const dutl_block_kind& kind, const dval* cell);
// The type-table entries that are the same for every block kind.
template <const dutl_block_kind& K>
struct dutl_block_ops {
  static int copy_into(mtxid pool, const dval* src, dval* dst) {
    return dutl_block_copy_into(K, pool, src, dst);
  }
  static int free(dval* cell) { return dutl_block_free(K, cell); }
  static int move(mtxid pool, dval* src, dval* dst) { return dutl_block_move(K, pool, src, dst); }
  static int32_t size(const dval* cell) { return dutl_block_size(K, cell); }
};

// Makes the cell a set value of the kind's type holding the block in pool.
void dutl_block_set(const dutl_block_kind& kind, dval* cell, mtxid pool, void* block);

// Appends the head of a set block's text form (its type character, the
// length and a comma) after reserving room for it and body more bytes; the
// block, or null when memory runs out.
dstr* dutl_block_head(mtxid pool, dstr* out, char type_char, int32_t length, int64_t body);
// Reads that length and comma after the type character at text; the position
// of the first byte, or null after pushing 5400.
const char* dutl_block_header(const char* text, const dutl_reader* rd, int32_t* length);
// Pushes 5400 (a malformed string or binary text); null.
const char* dutl_bad_block();
