// Composite values: fixed sequences of member values of possibly different
// types, stored as a body of consecutive cells.
//
// A composite cell (type 16, INIT) finds its body either through its pointer
// word (ABSP, the body allocated in the pool named by uval) or right after
// itself (RELP with distance 1: nested composites and composites in array
// slots).  The body's first cell is a set integer holding the body size (the
// number of body cells, that cell included); the members follow.  A member
// that is itself a composite occupies its RELP cell followed by its own body,
// so walking steps over 1 cell for a plain member and 1 + body size cells for
// a composite member.  Members with storage keep it in the composite's pool.
#pragma once
#include <cstdint>

#include "kiv/dtype_ops.h"
#include "kiv/dval.h"
#include "util/mtx.h"

// Messages of composites (severity 2).
constexpr int32_t CPST_MSG_SIZE = 4900;      // "operand of cast is not of the same size as the destination type"
constexpr int32_t CPST_MSG_MISMATCH = 4901;  // "operand of cast does not match the destination type"
constexpr int32_t CPST_MSG_BAD_TEXT = 4902;  // "illegal ASCII representation of Kivran data"

constexpr int32_t CPST_MAX_BODY = 998;   // body cells at most, the size cell included
constexpr int32_t CPST_MAX_COUNT = CPST_MAX_BODY - 1;  // largest count of the text form

// --- Walking --------------------------------------------------------------------
// The body's first cell (the size cell); the cell must be a set composite
// with ABSP or RELP (distance 1).
dval* cpst_body(const dval* comp);
int32_t cpst_size(const dval* comp);  // the body size
// Nonzero for a composite laid out in place (a non-generic RELP composite).
int cpst_is_inplace(const dval* cell);
// Cells a member occupies: 1, or 1 + body size for a composite in place.
int32_t cpst_cells(const dval* member);
// The member after this one.
dval* cpst_next(const dval* member);
// The number of members (a nested composite counts as one).
int32_t cpst_member_count(const dval* comp);

// --- Values -----------------------------------------------------------------------
// 0 when the bodies are equal cell by cell, else 2.
int cpst_compare(const dval* a, const dval* b);
// Nonzero when the body sizes match and the members have the same types.
int cpst_same_type(const dval* a, const dval* b);
// dst becomes a set composite (ABSP, uval pool) whose body is a copy of
// src's, in body (src's size in cells) or newly allocated in pool; members'
// storage is copied into pool.  0 when memory runs out (dst unchanged).
int cpst_copy_into(mtxid pool, const dval* src, dval* dst, dval* body = nullptr);
// Frees the members' storage and, with body_too and an ABSP composite, the
// body itself.
int cpst_free(dval* comp, int body_too);
// Invalidates references into the body and releases nested containers.
int cpst_release(dval* comp);
// A set destination's members are freed and src copied into its body (an
// ABSP destination of another size gets a new body; an in-place one of
// another size gives 4900); an unset destination gets a new body (ABSP).
int cpst_assign(dval* dst, dval* src);
// src itself, or with copy a temporary cell holding a copy in pool, when
// src has target's body size (else 4900) and types cell by cell (else 4901).
dval* cpst_cast(mtxid pool, dval* src, const dval* target, int copy);

// --- Runs of cells ------------------------------------------------------------------
// Makes n consecutive cells (an array slot, a body) belong to pool: with
// copy, set storage is replaced by a deep copy in pool; every cell that
// holds or may hold storage (generic, string, array, table, binary) and
// every in-place composite takes pool as uval.  On failure the cells not yet
// copied are left unset, so that no storage is shared; 0.
int cpst_adopt_run(dval* cells, int32_t n, mtxid pool, int copy);
// Nonzero when cells[i] is a composite laid out in place (RELP 1) whose body
// lies whole within cells[0..n): a plain integer count of at least 1, then
// the rest of the body.
int cpst_body_inside(const dval* cells, int32_t n, int32_t i);
// Lays a composite out in place at dst: its cell (RELP 1, uval pool) and a
// copy of its body, members' storage copied into pool.  dst has room for
// cpst_size(src) + 1 cells.
int cpst_copy_inplace(mtxid pool, const dval* src, dval* dst);
// Reads a composite text in place: cell receives the composite (INIT|RELP 1,
// uval pool), its body the cells after it; avail is the number of cells from
// cell on that the composite may fill.  4902 when the text is bad or does
// not fit.
const char* cpst_read_inplace(mtxid pool, const char* text, dval* cell, int32_t avail,
                              dutl_reader* rd);
