// Per-base-type operations.  The value operations of dutl treat scalars
// themselves and dispatch everything that touches storage through one table
// of operations per base type.  The string and binary units register theirs;
// the array, table and composite units register theirs through
// dary_register_type, tabl_register_type and cpst_register_type, which the
// table's first use calls.  dutl therefore never calls a container unit
// directly, and each unit can be tested with the others stubbed.
//
// Also here: the reading context of the value text form, the hooks into the
// executor's reference tracking, and the array primitives that the list
// converters of dutl need.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "kiv/dval.h"
#include "util/mtx.h"

struct dstr;

// --- The value text form: variants and reading context ----------------------
// The text variant writes binaries as hexadecimal digits; the wire variant
// writes them raw.  A container written in one variant writes all its parts
// in that variant.
constexpr int DUTL_TEXT = 0;
constexpr int DUTL_WIRE = 1;
// Values nested deeper than this are refused with 5300.
constexpr int DUTL_MAX_DEPTH = 256;

// Every reader works against an explicit end: it never looks at or past it,
// checks every announced length and count against what remains before it
// allocates, and refuses bad text with a numbered message (null result).
struct dutl_reader {
  const char* end;  // first byte past the text
  int variant;      // DUTL_TEXT or DUTL_WIRE
  int depth;        // nesting of the value being read: 1 at top level
};

// --- The table --------------------------------------------------------------
// Cells passed in have the entry's base type (generic-aware: a generic
// cell's held value is passed with the generic flag removed, and dutl sets
// it again afterwards).  Results follow the 1/0 convention unless noted.
struct dtype_ops {
  // dst becomes a deep copy of src whose storage lives in pool (src may be
  // unset: dst then becomes the unset value with pool as uval).
  int (*copy_into)(mtxid pool, const dval* src, dval* dst);
  // Frees the cell's storage; nothing for an unset value.
  int (*free)(dval* cell);
  // With copy, dst gets its own copy; without, src's storage moves to dst
  // and src's pointer word becomes 0.  dst ends INIT|ABSP (dval_mark_owned).
  int (*assign)(dval* dst, dval* src, int copy);
  // dst takes src's three words and the storage passes to pool (re-recorded,
  // not copied); src keeps its type and flags, its pointer word becomes 0.
  int (*move)(mtxid pool, dval* src, dval* dst);
  // Both set, same type: -1, 0, 1, or 2 for different and unordered.
  int (*compare)(const dval* a, const dval* b);
  // Nonzero when element, key/value or member types agree (null: the base
  // type alone decides).
  int (*same_type)(const dval* a, const dval* b);
  // Conversions from this type that the unit itself defines (composites to
  // arrays, tables, composites); null where dutl's own table serves.
  dval* (*cast)(mtxid pool, dval* src, const dval* target, int copy);
  // Appends the whole value (type character and payload) to out, created in
  // pool when null; the block, possibly moved, or null when memory ran out.
  dstr* (*write_text)(mtxid pool, dstr* out, const dval* cell, int variant);
  // text points at the value's type character (text < rd->end).  Fills dst
  // (keeping bits 0-15 of its type word); the position after the value, or
  // null after pushing a message.  Nested values are read with
  // dutl_read_value, which counts the depth.
  const char* (*read_text)(mtxid pool, const char* text, dval* dst, dutl_reader* rd);
  // Prints the storage of the cell at the given depth (the cell's own line is
  // printed by dutl_dump).
  void (*dump)(const dval* cell, int depth, FILE* out);
  // Storage estimate in bytes of a set value (dutl_size answers 12 for unset).
  int32_t (*size)(const dval* cell);
  // Tells the reference tracking that the storage goes away (null: nothing).
  int (*release)(dval* cell);
  // Appends what follows the type's name in dutl_type_name: "(integer)",
  // "(string,array(integer))" ... (null: nothing).  Element and member
  // names come from dutl_type_name_append.
  void (*type_name)(const dval* cell, std::string& out);
};

// Registers the operations of a base type (a table with static lifetime).
void dtype_register(int bt, const dtype_ops* ops);
// The operations of a base type; a fatal assertion when none are registered.
const dtype_ops* dtype_get(int bt);
// The same, null when none are registered.
const dtype_ops* dtype_find(int bt);

// Registration functions of the units that own storage types.
void dstr_register_type();
void bnry_register_type();
void dary_register_type();
void tabl_register_type();
void cpst_register_type();

// --- Array primitives for dutl's list converters ----------------------------
// Registered by the array unit (in dary_register_type).
struct dtype_array_hooks {
  // Gives an unset array cell (ABSP, uval the pool, pointer word an
  // interned template) its own storage with room for n elements.
  int (*realize)(dval* ary, int32_t n);
  // Address of element index's first cell; with create the array is realized
  // and grown as needed.  Null after a message.
  dval* (*elem)(dval* ary, int32_t index, int create);
  // Number of elements (0 when unset).
  int32_t (*count)(const dval* ary);
  // Base type of the template's first cell (15 for generic).
  int (*elem_type)(const dval* ary);
};
void dtype_set_array_hooks(const dtype_array_hooks* hooks);
// A fatal assertion when the array unit has not registered them.
const dtype_array_hooks* dtype_array();

// --- The executor's reference tracking ---------------------------------------
// Storage code reports moved and vanishing cells here; the executor installs
// the hooks when it starts.  Without hooks the reports do nothing.
struct dval_ref_hooks {
  // Nonzero when any reference is registered (storage code may skip the
  // reports otherwise).
  int (*tracks)();
  // Cells [old_start, old_end] now live at new_start: rebase references.
  int (*relocate)(const void* old_start, const void* old_end, const void* new_start);
  // Cells [start, end] go away: clear references into them.
  int (*invalidate)(const void* start, const void* end);
};
// Installs the hooks (null removes them); returns the previous ones.
const dval_ref_hooks* dval_set_ref_hooks(const dval_ref_hooks* hooks);
int dval_tracks_refs();
int dval_relocate_refs(const void* old_start, const void* old_end, const void* new_start);
int dval_invalidate_refs(const void* start, const void* end);
