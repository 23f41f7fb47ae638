// Binary blocks: the storage of binary values, arbitrary bytes with a
// length.  A set binary cell (type 19, INIT|ABSP) holds the block's address
// and names its pool in uval.  Bytes of a new or cleared block are 0; blocks
// grow to exactly what is needed and may move (the new address is returned,
// null when memory runs out and the old block stays valid).
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/mtx.h"

struct dstr;

struct bnry {
  int32_t capacity;        // bytes allocated, at least 8
  int32_t length;          // bytes in use; length <= capacity
  unsigned char bytes[];   // capacity bytes
};

constexpr int32_t BNRY_MIN_CAPACITY = 8;
constexpr int32_t BNRY_MAX_LENGTH = INT32_MAX - 64;
constexpr int32_t BNRY_HEX_INITIAL = 100;  // room of a new block of bnry_to_hex

// --- Blocks -------------------------------------------------------------------
// A new block holding len bytes (null: zeros); capacity max(len, 8).
bnry* bnry_create(mtxid pool, const unsigned char* bytes, int32_t len);
int bnry_free(mtxid pool, bnry* block);
void bnry_clear(bnry* block);  // every byte 0, length 0
// Appends len bytes (len <= 0: nothing).
bnry* bnry_append(mtxid pool, bnry* block, const unsigned char* bytes, int32_t len);
bnry* bnry_set_bytes(mtxid pool, bnry* block, const unsigned char* bytes, int32_t len);
bnry* bnry_append_bnry(mtxid pool, bnry* block, const bnry* other);
bnry* bnry_set_bnry(mtxid pool, bnry* block, const bnry* other);
bnry* bnry_dup(mtxid pool, const bnry* block);
// Bytes from start (negative: 0), count of them (-1: to the end; cut to what
// remains); a start past the end or a count <= 0 gives an empty block.
bnry* bnry_sub(mtxid pool, const bnry* block, int32_t start, int32_t count);
// n < 0 counts as 0; 1 and length n when n is below the length, else 0.
int bnry_truncate(bnry* block, int32_t n);
// n < 0 counts as 0; 1 and length n when n fits the capacity, else 0.
int bnry_set_length(bnry* block, int32_t n);
unsigned char* bnry_bytes(bnry* block);
const unsigned char* bnry_bytes(const bnry* block);
int32_t bnry_length(const bnry* block);

// --- Cells --------------------------------------------------------------------
// The bytes of a set binary; the cell must be a binary with ABSP.
unsigned char* bnry_getbytes(const dval* cell);
// The block of a binary cell (null when it has none).
bnry* bnry_of(const dval* cell);
// As dstr_assign.
int bnry_assign(dval* dst, dval* src, int copy);
// Appends the source's bytes to the destination's block; an unset
// destination first gets an empty block in its pool.  Nonzero.
int bnry_concat_value(dval* dst, const dval* src);
// Makes the cell a set binary in pool holding a new block with len bytes.
int bnry_make_value(mtxid pool, dval* cell, const unsigned char* bytes, int32_t len);

// --- Text conversions -------------------------------------------------------------
// Appends two capital hexadecimal digits per byte, high nibble first, to out
// (new with room for 100 characters when null); nothing for an unset binary.
dstr* bnry_to_hex(mtxid pool, dstr* out, const dval* cell);
// A new binary of length / 2 bytes decoded from the digit pairs (capital or
// small); decoding stops at the first pair that is not two digits, and an
// odd last character is ignored.
bnry* bnry_from_hex(mtxid pool, const dstr* text);
// Appends the binary's bytes unchanged.
dstr* bnry_to_raw(mtxid pool, dstr* out, const dval* cell);
