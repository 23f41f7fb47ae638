// Value operations that treat cells of any type alike: compare, assign,
// copy, move, free, cast, describe, and the value text form (writing and
// reading, in the text and the wire variant).  Scalars are handled here;
// storage types dispatch through their registered operations (dtype_ops.h).
//
// Shared results: dutl_cast's result cell, dutl_type_name's text and the
// lists' static parts are valid until the next call; callers copy what they
// keep.  Single-threaded, process-wide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kiv/dtype_ops.h"
#include "kiv/dval.h"
#include "util/mtx.h"

struct dstr;

// Messages of the value operations (severity 2).
constexpr int32_t DUTL_MSG_BAD_TEXT = 5300;    // "illegal string representation of Kivran data"
constexpr int32_t DUTL_MSG_BAD_STRING = 5400;  // "illegal format for ASCII-encoded Kivran string"
constexpr int32_t DUTL_MSG_GNRC_CAST = 5001;   // "operand of generic cast has an incompatible type"

// --- Comparison, assignment, storage ----------------------------------------
// -1, 0 or 1 (ordered), 2 (different and unordered).  Two unset values give 0,
// one unset and one set 2.  Types 0 and 18 are a fatal assertion.
int dutl_compare(const dval* a, const dval* b);
// By the destination's generic-aware type; nonzero on success.  With copy
// the destination gets its own copy, without it the source's storage moves.
int dutl_assign(dval* dst, dval* src, int copy);
// dst becomes a deep copy of src with its storage in pool.  Nonzero.
int dutl_copy_into(mtxid pool, const dval* src, dval* dst);
// The storage passes to pool and dst; src keeps its type and flags, and its
// pointer word becomes 0 when it was ABSP.  Nonzero.
int dutl_move(mtxid pool, dval* src, dval* dst);
// Frees the storage (nothing for scalars and unset values); the cell stays as
// it was except that a generic cell becomes a void generic.  Nonzero.
int dutl_free(dval* cell);
// Tells the reference tracking that a set array's, table's or composite's
// storage goes away.  Nonzero.
int dutl_release(dval* cell);
// Nonzero when the cell holds storage that an array element pool must keep:
// the generic flag or type string, array, table or binary.
int dutl_cell_has_storage(const dval* cell);

// --- Types and casts ------------------------------------------------------------
// Converts src to the type of target: a shared static cell or a temporary
// cell, or null (after message 5001 for a generic of another type).
dval* dutl_cast(mtxid pool, dval* src, const dval* target, int copy);
// Nonzero when dutl_cast handles the pair of types (an unset source casts
// to anything); casting any other pair is a fault of the caller.
int dutl_can_cast(const dval* src, const dval* target);
// The cast of a generic value to a concrete type.
dval* gnrc_cast(mtxid pool, dval* src, const dval* target, int copy);
// Nonzero when the cell's generic-aware type is bt and, for arrays, the
// element type (for generics, the held type) is elem_bt.
int dutl_is_type(const dval* cell, int bt, int elem_bt);
// Nonzero when both have the same generic-aware base type and, for arrays,
// tables and composites, the same element, key/value or member types.
int dutl_same_type(const dval* a, const dval* b);
// "integer", "array(string)", "table(string,array(integer))" ...; a growable
// shared buffer, valid until the next call.
const char* dutl_type_name(const dval* cell);
// Appends a cell's type name to out; nested cells (elements, members) are
// named "generic" when generic, the outermost by the type it holds.
void dutl_type_name_append(const dval* cell, int nested, std::string& out);
// Storage estimate in bytes: 12 without storage, else the type's estimate.
int32_t dutl_size(const dval* cell);
// The cell's line, then its storage one level deeper.
void dutl_dump(const dval* cell, int depth, FILE* out);
// The registry pair for one or two templates (the second may be null): the
// first template's cells (a composite in place: its cell with RELP 1 and its
// body), followed by the second's.  Equal types share one pair, kept for the
// life of the process.  Null when memory runs out or when a new pair would
// take the registry beyond its budget (DUTL_TEMPLATE_BUDGET bytes).
dval* dutl_intern_template(const dval* first, const dval* second);
constexpr size_t DUTL_TEMPLATE_BUDGET = size_t(2) << 20;
// Bytes the registry has charged against its budget so far.
size_t dutl_template_bytes();
// Test seam: sets the budget; the previous one.
size_t dutl_set_template_budget(size_t bytes);

// --- The value text form -------------------------------------------------------
// Appends the value's text form to out (created in pool when null); the block,
// possibly moved, or null when memory ran out.  Types 0 and 18 and unset
// composites are a fatal assertion.
dstr* dutl_dval2asc(mtxid pool, dstr* out, const dval* cell);
dstr* dutl_dval2wire(mtxid pool, dstr* out, const dval* cell);
dstr* dutl_write_value(mtxid pool, dstr* out, const dval* cell, int variant);
// Reads one value into dst (keeping bits 0-15 of its type word); the position
// after it, or null after pushing a message.  Storage is created in pool.
// The first form reads a NUL-terminated text; the others stop at end.
const char* dutl_asc2dval(mtxid pool, const char* text, dval* dst);
const char* dutl_asc2dval(mtxid pool, const char* text, const char* end, dval* dst);
const char* dutl_wire2dval(mtxid pool, const char* text, const char* end, dval* dst);
// One nested value (for the container readers): refuses text at the end and
// nesting beyond DUTL_MAX_DEPTH with 5300.
const char* dutl_read_value(mtxid pool, const char* text, dval* dst, dutl_reader* rd);

// Number scanners of the readers, bounded by end.  dutl_scan_count: one or
// more digits, saturated at INT32_MAX; null when p holds no digit.
// dutl_scan_int: every '-' and digit from p, converted as a signed decimal
// number with 32-bit saturation (an empty run gives 0).
const char* dutl_scan_count(const char* p, const char* end, int32_t* out);
const char* dutl_scan_int(const char* p, const char* end, int32_t* out);
// Writes v in decimal (as "%d" does) at buf, which has room for 11 bytes;
// the number of bytes written, no NUL.
int dutl_int_text(char* buf, int32_t v);
// strtol with the host's 32-bit long: white space, sign, base 0 prefixes;
// out-of-range results saturate at INT32_MIN/INT32_MAX.
int32_t kv_strtol32(const char* s, const char** endp, int base);

// --- Conversions between native lists and arrays -------------------------------
// Makes dst a set, empty string array in pool (template: an unset string)
// with room for n elements.  Nonzero.
int dutl_strary_new(mtxid pool, dval* dst, int32_t n);
// Appends a string of len bytes as the array's new last element.  Nonzero.
int dutl_strary_push(dval* ary, const char* text, int32_t len);
// A set string array of copies of the texts (list ended by a null).
int dutl_strary2dval(mtxid pool, const char* const* texts, dval* dst);
// A set array of the scalar elem_bt whose elements carry the words of the
// list ended by a 0 word; for generic, set void generics carrying the words.
int dutl_ary2dval(mtxid pool, const uint32_t* words, int elem_bt, dval* dst);
// Null-terminated list of copies of the strings (unset elements give "").
char** dutl_dval2strary(mtxid pool, const dval* ary, int32_t* count);
// Zero-terminated list of the elements' pointer words.
int32_t* dutl_dval2ary(mtxid pool, const dval* ary, int32_t* count);
// Zero-terminated list of the elements' pointer words as addresses (the
// storage of strings and binaries).
uintptr_t* dutl_dval2ptrary(mtxid pool, const dval* ary, int32_t* count);
// The elements' floats (no terminator).
float* dutl_dval2fltary(mtxid pool, const dval* ary, int32_t* count);
// A set array of generics read from the value texts (a null entry: a set
// void generic).  Nonzero; 0 after a message when a text is bad.
int dutl_strary2generic(mtxid pool, const char* const* texts, int32_t count, dval* dst);
