// Table values: maps from keys of one type to values of one type, with an
// optional default value for missing keys and an optional maximum size
// beyond which entries are evicted in ring order.
//
// Entry i lives in element i of the keys array and of the values array; a
// hash table maps each key's text form (always the text variant, so that a
// key finds itself whichever variant a table was read from) to its slot.
//
// A set table cell (type 14, INIT|ABSP) holds the address of a TABL record
// and names in uval the pool the table was created for; the record, its hash
// table, key buffer and both arrays live in the table's own pool, a child of
// that pool.  An unset table cell (ABSP) points at two consecutive templates,
// the key template then the value template (a composite key template laid
// out in place is followed by its body).
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "util/htbl.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

struct dstr;

// Messages of tables (severity 2).
constexpr int32_t TABL_MSG_UNSET = 4500;     // "attempt to access uninitialized data"
constexpr int32_t TABL_MSG_NO_ELEM = 4501;   // "attempt to access non-existent table element"
constexpr int32_t TABL_MSG_ODD = 4502;       // "odd member count in cast of composite to table"
constexpr int32_t TABL_MSG_MISMATCH = 4503;  // "type mismatch in cast of composite to table"
constexpr int32_t TABL_MSG_BAD_TEXT = 4504;  // "illegal ASCII representation of Kivran data"

// Slots are stored in the hash table plus this offset, so that none is 0.
constexpr uintptr_t TABL_SLOT_OFFSET = 1;
// The cached key word shown while no key is cached.
constexpr uintptr_t TABL_NO_KEY = 0xABCDEF;

// A slot a string or integral key was found in lately, under the key's
// block address or number: where a later lookup of a key with the same tag
// looks first.  It is only a guess: the key in that slot must equal the key
// looked up (the same text as stored), else the hash decides.
struct tabl_memo {
  uintptr_t tag;  // a string's block address, an integral key's pointer word
  uint32_t kind;  // the key's type word (0: empty)
  int32_t slot;
};

struct TABL {
  mtxid mtx;            // the table's own pool
  HTBL* hash;           // key text -> slot + TABL_SLOT_OFFSET
  dval def;             // returned for missing keys unless it is a (non-generic) void
  dstr* keybuf;         // where key texts are built
  dval keys;            // array of the keys
  dval values;          // array of the values
  int32_t size;         // entries
  int32_t max;          // 0: no limit, else the most entries kept
  int32_t lastdel;      // ring cursor of evictions, -1 at first
  uintptr_t cached_key; // pointer word of the integral key found last (TABL_NO_KEY: none)
  int32_t cached_slot;  // its slot
  int32_t cached_type;  // its base type; 0 while nothing is cached
  tabl_memo* memo;      // slots of keys found lately (null: none yet)
  uint32_t memo_mask;   // memo entries - 1
  uint32_t signature;   // TABL_SIGNATURE
};

// --- Records and cells -------------------------------------------------------------
// A new empty record whose own pool hangs below pool (none for MTXID_BAD);
// the arrays are left for the caller to make.  Null when memory runs out.
TABL* tabl_create(mtxid pool);
// The record of a set table (signature checked).
TABL* tabl_record(const dval* table);
// Gives an unset table its own record in its pool, with keys and values
// arrays realized from the two templates.  A set table is left alone.
int tabl_realize(dval* table);
// The key and value templates.
void tabl_templates(const dval* table, const dval** key, const dval** value);
// The key template alone.
const dval* tabl_key_template(const dval* table);
int32_t tabl_count(const dval* table);  // 0 when unset

// --- Entries ----------------------------------------------------------------------
// The value cell for the key.  A missing key: with create, a new entry (the
// table realized first when unset, an entry evicted beyond the maximum);
// without, the default value cell, or null after 4501 when the default is
// void.  An unset table without create gives 4500.
dval* tabl_lookup(dval* table, const dval* key, int create);
// The value cell tabl_lookup gives without create, where it gives one; null
// with nothing pushed when the table is unset or the key missing without a
// default, and null with *failed set after a message (memory).
dval* tabl_find(dval* table, const dval* key, int* failed);
// tabl_lookup of a set table given by its record.
dval* tabl_lookup_in(TABL* t, const dval* key, int create);
// tabl_find of a set table given by its record.
dval* tabl_find_in(TABL* t, const dval* key, int* failed);
int tabl_exists(dval* table, const dval* key);
// Removes the key's entry; its value moves to dst (into pool) when given.
// 1 also when the key is absent or the table unset or empty.
int tabl_delete(mtxid pool, dval* table, const dval* key, dval* dst);
// dst becomes a copy in pool of the key of entry index (4500 unset, 4501
// out of range).
int tabl_key_at(mtxid pool, const dval* table, int32_t index, dval* dst);
// dst becomes a deep copy in pool of the keys (values) array.
int tabl_keys(mtxid pool, const dval* table, dval* dst);
int tabl_values(mtxid pool, const dval* table, dval* dst);
// The default becomes a copy of value in the table's own pool.
int tabl_set_default(dval* table, const dval* value);
// The maximum becomes n (negative: 0, no limit).
int tabl_set_max(dval* table, int32_t n);
// Removes every entry, keeping the maximum and the default.
int tabl_clear(dval* table);

// --- Storage ----------------------------------------------------------------------
int tabl_free(dval* table);
int tabl_release(dval* table);
// The table's own pool is attached below pool.
int tabl_move(mtxid pool, dval* table);
// dst becomes a deep copy of src in pool (an unset src: an unset dst with
// the same templates).
int tabl_copy_into(mtxid pool, const dval* src, dval* dst);
// Copy (into dst's pool) or move; a set dst is freed first.
int tabl_assign(dval* dst, dval* src, int copy);
int tabl_same_type(const dval* a, const dval* b);
// A temporary cell holding a new table of the composite's key/value member
// pairs, or null after 4502 or 4503.
dval* tabl_from_composite(mtxid pool, const dval* comp, const dval* target);
