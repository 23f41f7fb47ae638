// String blocks: the storage of string values.  A block lives in a pool; a
// set string cell (type 12, INIT|ABSP) holds its address and names the pool
// in uval.  The text is NUL-terminated and may also hold NULs inside when it
// is used as a byte buffer (the wire form of values): dstr_length counts
// them.
//
// Blocks grow to exactly what is needed; operations that may move a block
// return its new address, or null when memory runs out (the old block then
// stays valid).
//
// A block may be shared by several cells (a string pushed by value shares
// its source's block): each holding cell's pool keeps a shared record of it
// and refs counts them; 0 means the block is its pool's own.  A shared
// block is never written: readers take dstr_read, writers dstr_writable,
// which gives the cell a block of its own first.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/mtx.h"

struct dstr {
  int32_t capacity;  // character bytes allocated
  int32_t used;      // length + 1 (the NUL counts); used <= capacity
  int32_t refs;      // holders of a shared block; 0: owned by its pool alone
  char text[];       // capacity bytes: the text and its NUL
};

constexpr int32_t DSTR_MIN_CAPACITY = 8;
// The longest text a block holds (its used count must fit 32 bits).
constexpr int32_t DSTR_MAX_LENGTH = INT32_MAX - 64;

// --- Blocks -------------------------------------------------------------------
// A new block holding the text (null: empty); len 0 takes strlen.  Capacity
// len + 1 from 7 characters on, else 8.
dstr* dstr_create(mtxid pool, const char* text, int32_t len);
int dstr_free(mtxid pool, dstr* block);
void dstr_clear(dstr* block);  // used count 1
// Appends len bytes (0: strlen; an empty text changes nothing).
dstr* dstr_append(mtxid pool, dstr* block, const char* bytes, int32_t len);
dstr* dstr_append_char(mtxid pool, dstr* block, char c);
dstr* dstr_set(mtxid pool, dstr* block, const char* text, int32_t len);
dstr* dstr_append_dstr(mtxid pool, dstr* block, const dstr* other);
dstr* dstr_set_dstr(mtxid pool, dstr* block, const dstr* other);
dstr* dstr_dup(mtxid pool, const dstr* block);
// Characters from start (negative: 0), count of them (-1: to the end; cut to
// what remains); a start past the end or a count <= 0 gives an empty block.
dstr* dstr_substr(mtxid pool, const dstr* block, int32_t start, int32_t count);
// 1 and the text shortened when it ends with the suffix (len 0: strlen).
int dstr_remove_suffix(dstr* block, const char* suffix, int32_t len);
// Offset of the pattern's first occurrence, or -1 (len 0: strlen; empty: -1).
int32_t dstr_find(const dstr* block, const char* pattern, int32_t len);
char* dstr_text(dstr* block);
const char* dstr_text(const dstr* block);
int32_t dstr_length(const dstr* block);
// Reserves room for len more bytes without changing the text.
dstr* dstr_reserve(mtxid pool, dstr* block, int32_t len);
// Nonzero for a byte that the value text form escapes: one below 0x20 or
// from 0x80 up, and each of the three escape leads (' " `).
inline bool dstr_escaped(unsigned char c) {
  return static_cast<unsigned char>(c - 0x20) >= 0x60 || c == 0x27 || c == 0x22 || c == 0x60;
}

// --- Cells --------------------------------------------------------------------
// The text of a set string, for reading; the cell must be a string with ABSP.
const char* dstr_getstr(const dval* cell);
// The block of a string cell (null when it has none).  Writing through it is
// sound only for a block that is not shared: the product's code reads with
// dstr_read and writes with dstr_writable.
dstr* dstr_of(const dval* cell);
// The block of a string cell for reading (null when it has none).
inline const dstr* dstr_read(const dval* cell) { return dstr_of(cell); }
// The block of a string cell for writing in place: a shared block is first
// replaced by a copy of the cell's own.  Null when the cell has no block or
// memory runs out (the cell then keeps its block).
dstr* dstr_writable(dval* cell);
// Nonzero when the block is shared.
inline int dstr_shared(const dstr* block) { return block->refs != 0; }
// src's block (src a set string cell) with one more holder, recorded in
// pool; null when it cannot be shared (its record is not among its pool's
// newest, or memory runs out), and the caller copies it instead.
dstr* dstr_share(mtxid pool, const dval* src);
// A copy of a set string cell in pool (dst becomes src with uval pool) that
// shares src's block where it can, else holds a copy of it.  Nonzero; 0 when
// memory runs out.
int dstr_share_into(mtxid pool, const dval* src, dval* dst);
// With copy: a set destination keeps its block and takes the source's text,
// an unset one gets a new block in its own pool.  Without: the destination's
// block is freed and it takes the source's (moved to its pool when they
// differ); the source's pointer word becomes 0.  dst ends INIT|ABSP.
// Nonzero; 0 when memory runs out.
int dstr_assign(dval* dst, dval* src, int copy);
// Makes the cell a set string in pool holding a new block with len bytes
// of text (exactly; 0 gives the empty string).
int dstr_make_value(mtxid pool, dval* cell, const char* text, int32_t len);

// --- Operations of the string operators ----------------------------------------
// A new NUL-terminated text (not a block) with the characters reversed; len
// must be the text's strlen.
char* dstr_reverse(mtxid pool, const char* text, int32_t len);
// result: a set integer, the offset of the first (last) occurrence, or -1.
int dstr_index(const dstr* block, const char* pattern, dval* result, int last);
// Nonzero when the regular expression matches somewhere in the text.
int dstr_regexp_match(mtxid pool, const char* text, const char* pattern);
// result: a set integer, the offset where the first (last) match begins, or -1.
int dstr_regexp_index(mtxid pool, const dstr* block, const char* pattern, dval* result,
                      int last);
// result: a new string in pool with the text of the first match's last group
// (the whole match without groups), or ""; with cut those characters are also
// removed from the block in place.
int dstr_regexp_extract(mtxid pool, dstr* block, const char* pattern, int cut, dval* result);
// result: a new string in pool, the block's text with the first (every) match
// replaced; "\&" "\0".."\9" "\U" "\L" "\E" "\e" "\u" "\l" "\\" expand.
int dstr_substitute(mtxid pool, const dstr* block, const char* pattern, const char* replacement,
                    int global, dval* result);
// result: a string array of the matched texts (groups when the pattern has any).
int dstr_match_groups(mtxid pool, const dstr* block, const char* pattern, int global,
                      dval* result);
// result: a string array of the pieces between matches.
int dstr_split(mtxid pool, const dstr* block, const char* pattern, dval* result);
