// Table values: records, lookup with the integral-key cache, insertion with
// eviction beyond the maximum, deletion, copies and moves, casts from
// composites, and the "n"/"N" text form.
#include "kiv/tabl.h"

#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/cpst.h"
#include "kiv/dary.h"
#include "kiv/dcont.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"

namespace {

void set_cell(dval* table, uint32_t flags, mtxid pool, void* ptr) {
  dcont_set_cell(table, BT_TABLE, flags, pool, ptr);
}

// The template pair of an unset table.
const dval* pair_of(const dval* table) { return dcont_template(table); }

bool integral(const dval* key) {
  int bt = dval_get_basetype(key);
  return bt >= BT_INTEGER && bt <= BT_TIME;
}

void cache_clear(TABL* t) {
  t->cached_key = TABL_NO_KEY;
  t->cached_slot = 0;
  t->cached_type = 0;
}

[[gnu::always_inline]] inline void cache_set(TABL* t, const dval* key, int32_t slot) {
  if (!integral(key)) return;
  t->cached_key = key->w.word;
  t->cached_slot = slot;
  t->cached_type = dval_get_basetype(key);
}

// The cached slot of an integral key; -1 when not cached.  The base type is
// compared too: integer 1 and boolean 1 are different keys.
[[gnu::always_inline]] inline int32_t cache_find(const TABL* t, const dval* key) {
  if (t->cached_type == 0 || !integral(key) || dval_get_basetype(key) != t->cached_type ||
      key->w.word != t->cached_key)
    return -1;
  return t->cached_slot;
}

// A key as the hash table holds it: the hash of its text form and, for the
// forms a lookup meets most (a set integral key, a set string whose bytes
// need no escape, either held by a set generic), that form in two parts: a
// head (type characters, a number or a string's length and comma) and the
// string's bytes.  Such a key is found without its text being built.
struct probe {
  uint32_t hash;
  int32_t nhead;
  int32_t nbody;
  const char* body;
  char head[24];
};

// The bytes the text form escapes, as dstr_escaped tells them.
struct escape_table {
  bool escaped[256];
};
const escape_table g_escapes = [] {
  escape_table e{};
  for (int c = 0; c < 256; c++) e.escaped[c] = dstr_escaped(static_cast<unsigned char>(c));
  return e;
}();

// The hash of a string key's head when the length has one digit: [1] with
// the generic prefix, [0] without.
struct head_hashes {
  uint32_t h[2][10];
};
const head_hashes g_heads = [] {
  head_hashes t{};
  for (int g = 0; g < 2; g++)
    for (int len = 0; len < 10; len++) {
      char head[4];
      int n = 0;
      if (g) head[n++] = char(0x60 + BT_GENERIC);
      head[n++] = char(0x60 + BT_STRING);
      head[n++] = char('0' + len);
      head[n++] = ',';
      t.h[g][len] = htbl_hash_more(0, head, size_t(n));
    }
  return t;
}();

// Whether a key as the table stores it is generic: a key is stored as a
// cell of the key template's type (a copy assigned into a slot of the keys
// array), so it is generic exactly when the template is.  The hash holds
// the text of each key as stored, so that the text a key is looked up,
// replaced and deleted by is the one its entry was made with, and the one a
// table read back from its text form makes.
[[gnu::always_inline]] inline bool stored_generic(const TABL* t) {
  const dval* kt;
  if ((t->keys.type & (INIT | ABSP)) == (INIT | ABSP) && t->keys.w.ptr)
    kt = dary_slot(static_cast<const DARY*>(t->keys.w.ptr), 0);
  else
    kt = dary_elements(&t->keys);
  return dval_is_generic(kt);
}

// Fills p for the forms above, as the value writer gives them for the key
// stored generic or not (generic); false for any other key.  (In line in the
// lookups.)
[[gnu::always_inline]] inline bool probe_parts(const dval* key, bool generic, probe* p) {
  uint32_t type = key->type;
  if (!(type & INIT)) return false;
  int n = 0;
  if (generic) p->head[n++] = char(0x60 + BT_GENERIC);
  int bt = int(type >> 24);
  uint32_t h;
  if (bt >= BT_INTEGER && bt <= BT_TIME) {
    int32_t v = dval_get_ival(key);
    p->head[n++] = char(0x60 + bt);
    if (bt == BT_BOOLEAN)
      p->head[n++] = v ? '1' : '0';
    else
      n += dutl_int_text(p->head + n, v);
    p->body = nullptr;
    p->nbody = 0;
    h = htbl_hash_more(0, p->head, size_t(n));
  } else if (bt == BT_STRING) {
    // The block as dstr_of finds it, read in place.
    const dstr* b = (type & ABSP) ? static_cast<const dstr*>(key->w.ptr) : nullptr;
    int32_t len = b ? b->used - 1 : 0;
    const char* s = b ? b->text : "";
    p->head[n++] = char(0x60 + BT_STRING);
    if (len < 10) {
      p->head[n++] = char('0' + len);
      p->head[n++] = ',';
      h = g_heads.h[generic][len];
    } else {
      n += dutl_int_text(p->head + n, len);
      p->head[n++] = ',';
      h = htbl_hash_more(0, p->head, size_t(n));
    }
    // The bytes are hashed as they are tested; one that needs an escape
    // makes the hash worthless, which matters only after the loop.
    bool escaped = false;
    for (int32_t i = 0; i < len; i++) {
      auto c = static_cast<unsigned char>(s[i]);
      escaped |= g_escapes.escaped[c];
      h = (h * 37u) ^ (uint32_t(c) - 32u);
    }
    if (escaped) return false;
    p->body = s;
    p->nbody = len;
  } else {
    return false;
  }
  p->nhead = n;
  p->hash = h;
  return true;
}

// The text form (text variant) of the key as the table stores it, in the
// key buffer, and its hash; null when memory runs out.  The hash is the one
// htbl_hash gives.
const char* key_text(TABL* t, const dval* key, uint32_t* hash) {
  probe p;
  bool generic = stored_generic(t);
  if (probe_parts(key, generic, &p)) {
    dstr* b = dstr_set(t->mtx, t->keybuf, p.head, p.nhead);
    if (!b) return nullptr;
    t->keybuf = b;
    if (p.nbody > 0 && !(b = dstr_append(t->mtx, b, p.body, p.nbody))) return nullptr;
    t->keybuf = b;
    *hash = p.hash;
    return dstr_text(b);
  }
  dstr_clear(t->keybuf);
  dstr* b;
  if (generic == dval_is_generic(key)) {
    b = dutl_dval2asc(t->mtx, t->keybuf, key);
  } else if (generic) {
    // A plain key stored generic: the generic type character (set or
    // unset, as the value writer gives it) and the key's own text.
    bool set = dval_is_set(key);
    b = dstr_append_char(t->mtx, t->keybuf, char((set ? 0x60 : 0x40) + BT_GENERIC));
    if (b && set) b = dutl_dval2asc(t->mtx, b, key);
  } else {
    // A generic key stored as its value.
    dval held = *key;
    dval_set_generic(&held, 0);
    b = dutl_dval2asc(t->mtx, t->keybuf, &held);
  }
  if (!b) return nullptr;
  t->keybuf = b;
  *hash = htbl_hash(dstr_text(b));
  return dstr_text(b);
}

// The slot of a key text with its hash, or -1.
int32_t hash_find(TABL* t, const char* text, uint32_t hash) {
  uintptr_t v = htbl_lookup_hashed(t->hash, text, hash);
  return v ? int32_t(v - TABL_SLOT_OFFSET) : -1;
}

// --- The memo of slots found lately ---------------------------------------------
// Tables below this size have no memo: their chains are short.
constexpr int32_t MEMO_MIN_SIZE = 16;

// The tag of a set string key (its block) or a set integral key (its
// word), true; false for other keys, which the memo does not hold.
inline bool memo_tag(const dval* key, uintptr_t* tag) {
  uint32_t type = key->type;
  if (!(type & INIT)) return false;
  int bt = int(type >> 24);
  if (bt >= BT_INTEGER && bt <= BT_TIME) {
    *tag = key->w.word;
    return true;
  }
  if (bt != BT_STRING || !(type & ABSP) || !key->w.ptr) return false;
  *tag = reinterpret_cast<uintptr_t>(key->w.ptr);
  return true;
}

// The memo is a small open-addressed map: a tag is in one of the MEMO_WAYS
// entries from its home on (wrapping round).
constexpr uint32_t MEMO_WAYS = 4;
inline uint32_t memo_home(const TABL* t, uintptr_t tag) {
  uintptr_t h = (tag >> 4) ^ tag;
  return uint32_t((h * 0x9E3779B97F4A7C15ull) >> 40) & t->memo_mask;
}

// Whether the key in slot is the key (generic as stored: generic): the
// same type and value, so the same text as stored.
[[gnu::always_inline]] inline bool memo_holds(TABL* t, int32_t slot, const dval* key, bool generic) {
  if (slot < 0 || slot >= t->size) return false;
  const dval* k = dary_slot(static_cast<const DARY*>(t->keys.w.ptr), slot + 1);
  uint32_t type = key->type;
  int bt = int(type >> 24);
  if (!(k->type & INIT) || int(k->type >> 24) != bt || dval_is_generic(k) != generic) return false;
  if (bt == BT_STRING) {
    const auto* a = static_cast<const dstr*>(key->w.ptr);
    const auto* b = (k->type & ABSP) ? static_cast<const dstr*>(k->w.ptr) : nullptr;
    int32_t n = a->used - 1;
    return b ? b->used - 1 == n && htbl_same_bytes(a->text, b->text, size_t(n)) : n == 0;
  }
  auto x = int32_t(key->w.word), y = int32_t(k->w.word);  // as dval_get_ival reads them
  return bt == BT_BOOLEAN ? (x != 0) == (y != 0) : x == y;
}

// The memo sized for the table's entries (at least twice as many), made or
// remade empty when the table has outgrown it.  Without memory the table
// goes on without one.
void memo_fit(TABL* t) {
  if (t->size < MEMO_MIN_SIZE || (t->memo && uint32_t(t->size) <= (t->memo_mask + 1) / 2)) return;
  uint32_t n = 64;
  while (n < 2 * uint32_t(t->size)) n *= 2;
  auto* m = static_cast<tabl_memo*>(mtx_alloc(t->mtx, sizeof(tabl_memo) * n));
  if (!m) return;
  memset(static_cast<void*>(m), 0, sizeof(tabl_memo) * n);
  if (t->memo) mtx_free(t->mtx, t->memo);
  t->memo = m;
  t->memo_mask = n - 1;
}

// Notes that the key with its tag is in slot: in the entry of its tag,
// else the first empty one, else one of the tag's entries chosen by the tag.
// (Entries are never emptied, so a lookup may stop at an empty one.)
void memo_note(TABL* t, const dval* key, uintptr_t tag, int32_t slot) {
  uint32_t home = memo_home(t, tag);
  tabl_memo* use = nullptr;
  for (uint32_t w = 0; w < MEMO_WAYS; w++) {
    tabl_memo* m = &t->memo[(home + w) & t->memo_mask];
    if (m->tag == tag && m->kind == key->type) {
      use = m;
      break;
    }
    if (!use && m->kind == 0) use = m;
  }
  if (!use) use = &t->memo[(home + uint32_t(tag >> 7) % MEMO_WAYS) & t->memo_mask];
  *use = tabl_memo{tag, key->type, slot};
}
inline void memo_note(TABL* t, const dval* key, int32_t slot) {
  uintptr_t tag;
  if (t->memo && memo_tag(key, &tag)) memo_note(t, key, tag, slot);
}

// The slot the memo holds for the key, or -1.
[[gnu::always_inline]] inline int32_t memo_find(TABL* t, const dval* key, bool generic) {
  uintptr_t tag;
  if (!t->memo || !memo_tag(key, &tag)) return -1;
  uint32_t home = memo_home(t, tag);
  for (uint32_t w = 0; w < MEMO_WAYS; w++) {
    const tabl_memo* m = &t->memo[(home + w) & t->memo_mask];
    if (m->tag == tag && m->kind == key->type) return memo_holds(t, m->slot, key, generic) ? m->slot : -1;
    if (m->kind == 0) return -1;
  }
  return -1;
}

int32_t hash_slot(TABL* t, const dval* key, bool generic, int* failed);

// The slot of the key, or -1 (also with *failed set when memory ran out
// while its text was built).  The memo is tried first; the hash decides
// when it does not hold the key.
[[gnu::always_inline]] inline int32_t find_slot(TABL* t, const dval* key, int* failed) {
  *failed = 0;
  bool generic = stored_generic(t);
  int32_t slot = memo_find(t, key, generic);
  return slot >= 0 ? slot : hash_slot(t, key, generic, failed);
}

// find_slot by the hash (the memo noting what it finds).
[[gnu::noinline]] int32_t hash_slot(TABL* t, const dval* key, bool generic, int* failed) {
  probe p;
  if (probe_parts(key, generic, &p)) {
    uintptr_t v = htbl_lookup_parts(t->hash, p.head, size_t(p.nhead), p.body, size_t(p.nbody), p.hash);
    if (!v) return -1;
    auto slot = int32_t(v - TABL_SLOT_OFFSET);
    memo_note(t, key, slot);
    return slot;
  }
  uint32_t h;
  const char* text = key_text(t, key, &h);
  if (!text) {
    *failed = 1;
    return -1;
  }
  return hash_find(t, text, h);
}

dval* key_cell(TABL* t, int32_t slot) { return dary_elem(&t->keys, slot, 0); }
// The value cell of a slot in use (the values array holds size elements).
[[gnu::always_inline]] inline dval* value_cell(TABL* t, int32_t slot) {
  // The values array of a table with entries is set (its block read as
  // dary_block reads it, on this hot path without the call).
  auto* d = static_cast<DARY*>(t->values.w.ptr);
  KIV_ASSERT((t->values.type & (INIT | ABSP)) == (INIT | ABSP) && d && d->signature == DARY_SIGNATURE);
  KIV_ASSERT(slot >= 0 && slot < d->asize - 1);
  return dary_slot(d, slot + 1);
}

void refs_gone(const dval* start, int32_t n) {
  if (dval_tracks_refs()) dval_invalidate_refs(start, start + n - 1);
}

int32_t slot_cells(const dval* ary) { return dary_block(ary)->esize; }

// Removes the entry in slot: its key text and storage go, its value moves to
// dst (into pool) or is freed, and the last entry takes its place.
int delete_slot(TABL* t, int32_t slot, mtxid pool, dval* dst) {
  cache_clear(t);
  dval* k = key_cell(t, slot);
  dval* v = value_cell(t, slot);
  uint32_t h;
  const char* text = key_text(t, k, &h);
  if (!text) return 0;
  htbl_delete(t->hash, text);
  dutl_free(k);
  refs_gone(v, slot_cells(&t->values));
  if (dst ? !dutl_move(pool, v, dst) : !dutl_free(v)) return 0;
  int32_t last = t->size - 1;
  if (slot != last) {
    dary_copy_slot(&t->keys, last, slot);
    dary_copy_slot(&t->values, last, slot);
    if (!(text = key_text(t, key_cell(t, slot), &h)) ||
        !htbl_insert_hashed(t->hash, text, h, uintptr_t(slot) + TABL_SLOT_OFFSET))
      return 0;
  }
  dary_pop(&t->keys);
  dary_pop(&t->values);
  t->size--;
  return 1;
}

}  // namespace

// --- Records and cells -------------------------------------------------------------

TABL* tabl_create(mtxid pool) {
  mtxid own = MTX_OPEN(table);
  if (own == MTXID_BAD) return nullptr;
  if (pool != MTXID_BAD) mtx_attach(pool, own);
  auto* t = static_cast<TABL*>(mtx_alloc(own, sizeof(TABL)));
  if (!t) {
    mtx_close(own);
    return nullptr;
  }
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->mtx = own;
  t->hash = htbl_create(own);
  t->keybuf = dstr_create(own, nullptr, 0);
  if (!t->hash || !t->keybuf) {
    mtx_close(own);
    return nullptr;
  }
  dval_set(&t->def, BT_VOID, 0, MTXID_BAD, 0);
  dval_set(&t->keys, BT_ARRAY, 0, own, 0);
  dval_set(&t->values, BT_ARRAY, 0, own, 0);
  t->lastdel = -1;
  cache_clear(t);
  t->signature = TABL_SIGNATURE;
  return t;
}

TABL* tabl_record(const dval* table) { return dcont_record<TABL>(table, BT_TABLE, TABL_SIGNATURE); }

const dval* tabl_key_template(const dval* table) {
  KIV_NIL(table);
  return dval_is_set(table) ? dary_elements(&tabl_record(table)->keys) : pair_of(table);
}

void tabl_templates(const dval* table, const dval** key, const dval** value) {
  KIV_NIL(table);
  if (dval_is_set(table)) {
    TABL* t = tabl_record(table);
    *key = dary_elements(&t->keys);
    *value = dary_elements(&t->values);
    return;
  }
  const dval* k = pair_of(table);
  *key = k;
  *value = k + dcont_template_cells(k);
}

int tabl_realize(dval* table) {
  KIV_NIL(table);
  if (dval_is_set(table)) return 1;
  const dval *k, *v;
  tabl_templates(table, &k, &v);
  mtxid pool = dval_get_uval(table);
  TABL* t = tabl_create(pool);
  if (!t) return 0;
  dval_set(&t->keys, BT_ARRAY, ABSP, t->mtx, const_cast<dval*>(k));
  dval_set(&t->values, BT_ARRAY, ABSP, t->mtx, const_cast<dval*>(v));
  if (!dary_realize(&t->keys, 0) || !dary_realize(&t->values, 0)) {
    mtx_close(t->mtx);
    return 0;
  }
  set_cell(table, INIT | ABSP, pool, t);
  return 1;
}

int32_t tabl_count(const dval* table) {
  KIV_NIL(table);
  return dval_is_set(table) ? tabl_record(table)->size : 0;
}

// --- Entries ----------------------------------------------------------------------

dval* tabl_lookup(dval* table, const dval* key, int create) {
  KIV_NIL(table);
  KIV_NIL(key);
  if (!dval_is_set(table)) {
    if (!create) return EMI_PUSH(2, TABL_MSG_UNSET), nullptr;
    if (!tabl_realize(table)) return nullptr;
  }
  return tabl_lookup_in(dcont_record<TABL>(table, BT_TABLE, TABL_SIGNATURE), key, create);
}

dval* tabl_lookup_in(TABL* t, const dval* key, int create) {
  KIV_NIL(t);
  KIV_NIL(key);
  KIV_ASSERT(t->signature == TABL_SIGNATURE);
  int32_t slot = cache_find(t, key);
  if (slot >= 0) return value_cell(t, slot);
  int failed;
  slot = find_slot(t, key, &failed);
  if (failed) return nullptr;
  if (slot < 0) {
    if (!create) {
      if (dval_get_basetype(&t->def) != BT_VOID) return &t->def;
      return EMI_PUSH(2, TABL_MSG_NO_ELEM), nullptr;
    }
    // A new entry in the next slot of both arrays, entered in the hash
    // under the text of the key as stored.
    slot = t->size;
    dval* k = dary_elem(&t->keys, slot, 1);
    if (!k || !dutl_assign(k, const_cast<dval*>(key), 1)) {
      if (k) dary_pop(&t->keys);
      return nullptr;
    }
    // A generic scalar assigned into a slot of another template is copied
    // whole; it is kept as the template's type.
    if (!stored_generic(t)) dval_set_generic(k, 0);
    uint32_t h;
    const char* text = key_text(t, k, &h);
    if (!text || !dary_elem(&t->values, slot, 1) ||
        !htbl_insert_hashed(t->hash, text, h, uintptr_t(slot) + TABL_SLOT_OFFSET)) {
      dutl_free(key_cell(t, slot));
      dary_pop(&t->keys);
      if (dary_count(&t->values) > slot) dary_pop(&t->values);
      return nullptr;
    }
    t->size++;
    if (t->max > 0 && t->size > t->max) {
      // The ring cursor moves on (never onto the new, last entry) and that
      // entry makes room; the new entry moves into its slot.
      int64_t next = int64_t(t->lastdel) + 1;
      if (next < 0 || next >= t->size - 1) next = 0;
      t->lastdel = int32_t(next);
      if (!delete_slot(t, t->lastdel, MTXID_BAD, nullptr)) return nullptr;
      slot = t->lastdel;
    }
    memo_fit(t);
    memo_note(t, key, slot);
  }
  cache_set(t, key, slot);
  return value_cell(t, slot);
}

dval* tabl_find(dval* table, const dval* key, int* failed) {
  KIV_NIL(table);
  *failed = 0;
  if (!dval_is_set(table)) return nullptr;
  return tabl_find_in(tabl_record(table), key, failed);
}

dval* tabl_find_in(TABL* t, const dval* key, int* failed) {
  KIV_NIL(t);
  KIV_NIL(key);
  KIV_ASSERT(t->signature == TABL_SIGNATURE);
  *failed = 0;
  int32_t slot = cache_find(t, key);
  if (slot >= 0) return value_cell(t, slot);
  slot = find_slot(t, key, failed);
  if (*failed) return nullptr;
  if (slot < 0) return dval_get_basetype(&t->def) != BT_VOID ? &t->def : nullptr;
  cache_set(t, key, slot);
  return value_cell(t, slot);
}

int tabl_exists(dval* table, const dval* key) {
  KIV_NIL(table);
  KIV_NIL(key);
  if (!dval_is_set(table)) return 0;
  TABL* t = tabl_record(table);
  if (cache_find(t, key) >= 0) return 1;
  int failed;
  int32_t slot = find_slot(t, key, &failed);
  if (slot < 0) return 0;
  cache_set(t, key, slot);
  return 1;
}

int tabl_delete(mtxid pool, dval* table, const dval* key, dval* dst) {
  KIV_NIL(table);
  KIV_NIL(key);
  if (!dval_is_set(table)) return 1;
  TABL* t = tabl_record(table);
  cache_clear(t);
  if (t->size == 0) return 1;
  int failed;
  int32_t slot = find_slot(t, key, &failed);
  if (failed) return 0;
  return slot < 0 ? 1 : delete_slot(t, slot, pool, dst);
}

int tabl_key_at(mtxid pool, const dval* table, int32_t index, dval* dst) {
  KIV_NIL(table);
  KIV_NIL(dst);
  if (!dval_is_set(table)) return EMI_PUSH(2, TABL_MSG_UNSET), 0;
  TABL* t = tabl_record(table);
  if (index < 0 || index >= t->size) return EMI_PUSH(2, TABL_MSG_NO_ELEM), 0;
  return dcont_copy_into(pool, key_cell(t, index), dst);
}

namespace {

// dst becomes a deep copy of one of the arrays (of an unset table: an unset
// array of that template).
int copy_array(mtxid pool, const dval* table, bool values, dval* dst) {
  KIV_NIL(table);
  KIV_NIL(dst);
  if (dval_is_set(table)) {
    TABL* t = tabl_record(table);
    return dary_deep_copy(pool, values ? &t->values : &t->keys, dst);
  }
  const dval *k, *v;
  tabl_templates(table, &k, &v);
  dval a = dcont_blank();
  dval_set(&a, BT_ARRAY, ABSP, pool, const_cast<dval*>(values ? v : k));
  return dary_deep_copy(pool, &a, dst);
}

}  // namespace

int tabl_keys(mtxid pool, const dval* table, dval* dst) { return copy_array(pool, table, false, dst); }

int tabl_values(mtxid pool, const dval* table, dval* dst) {
  return copy_array(pool, table, true, dst);
}

int tabl_set_default(dval* table, const dval* value) {
  KIV_NIL(value);
  if (!tabl_realize(table)) return 0;
  TABL* t = tabl_record(table);
  // The copy is made first: the value may be the default itself.
  dval made = dcont_blank();
  if (!dcont_copy_into(t->mtx, value, &made)) return 0;
  dutl_free(&t->def);
  t->def = made;
  return 1;
}

int tabl_set_max(dval* table, int32_t n) {
  if (!tabl_realize(table)) return 0;
  tabl_record(table)->max = n < 0 ? 0 : n;
  return 1;
}

int tabl_clear(dval* table) {
  KIV_NIL(table);
  if (!dval_is_set(table)) return 1;
  TABL* t = tabl_record(table);
  HTBL* h = htbl_create(t->mtx);
  if (!h) return 0;
  htbl_destroy(t->hash);
  t->hash = h;
  int ok = dary_clear(&t->keys) & dary_clear(&t->values);
  t->size = 0;
  t->lastdel = -1;
  cache_clear(t);
  return ok;
}

// --- Storage ----------------------------------------------------------------------

int tabl_release(dval* table) {
  KIV_NIL(table);
  if (!dval_is_set(table) || !dval_get_ptr(table) || !dval_tracks_refs()) return 1;
  TABL* t = tabl_record(table);
  refs_gone(&t->def, 1);
  dary_release(&t->keys);
  dary_release(&t->values);
  return 1;
}

int tabl_free(dval* table) {
  KIV_NIL(table);
  // Nothing to free for an unset table or one whose record has moved away.
  if (!dval_is_set(table) || !dval_get_ptr(table)) return 1;
  TABL* t = tabl_record(table);
  tabl_release(table);
  t->signature = 0;
  mtx_close(t->mtx);
  dval_set_ptr(table, nullptr);
  return 1;
}

int tabl_move(mtxid pool, dval* table) {
  KIV_NIL(table);
  if (dval_is_set(table) && pool != MTXID_BAD) mtx_attach(pool, tabl_record(table)->mtx);
  dval_set_uval(table, pool);
  return 1;
}

int tabl_copy_into(mtxid pool, const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  if (!dval_is_set(src)) {
    set_cell(dst, ABSP, pool, const_cast<dval*>(pair_of(src)));
    return 1;
  }
  TABL* s = tabl_record(src);
  TABL* t = tabl_create(pool);
  if (!t) return 0;
  bool ok = dary_deep_copy(t->mtx, &s->keys, &t->keys) &&
            dary_deep_copy(t->mtx, &s->values, &t->values) &&
            dutl_copy_into(t->mtx, &s->def, &t->def);
  if (ok) {
    // Every key keeps its slot.
    htbl_tv* tv = htbl_tv_open(s->hash);
    ok = tv != nullptr;
    const char* key;
    uintptr_t slot;
    while (ok && htbl_tv_next(tv, &key, &slot))
      if (!htbl_insert(t->hash, key, slot)) {
        htbl_tv_close(tv);
        ok = false;
      }
  }
  if (!ok) {
    mtx_close(t->mtx);
    return 0;
  }
  t->size = s->size;
  t->max = s->max;
  set_cell(dst, INIT | ABSP, pool, t);
  return 1;
}

namespace {
const dcont_kind table_kind = {BT_TABLE, tabl_copy_into, tabl_move, tabl_free};
}  // namespace

int tabl_assign(dval* dst, dval* src, int copy) { return dcont_assign(table_kind, dst, src, copy); }

int tabl_same_type(const dval* a, const dval* b) {
  const dval *ka, *va, *kb, *vb;
  tabl_templates(a, &ka, &va);
  tabl_templates(b, &kb, &vb);
  return dutl_same_type(ka, kb) && dutl_same_type(va, vb);
}

dval* tabl_from_composite(mtxid pool, const dval* comp, const dval* target) {
  KIV_NIL(comp);
  KIV_NIL(target);
  if (cpst_member_count(comp) % 2 != 0) return EMI_PUSH(2, TABL_MSG_ODD), nullptr;
  const dval *kt, *vt;
  tabl_templates(target, &kt, &vt);
  const dval* body = cpst_body(comp);
  const dval* end = body + cpst_size(comp);
  for (const dval* m = body + 1; m < end; m = cpst_next(cpst_next(m)))
    if (!dutl_same_type(m, kt) || !dutl_same_type(cpst_next(m), vt))
      return EMI_PUSH(2, TABL_MSG_MISMATCH), nullptr;
  // An unset table of the target's type: a set target's templates are
  // interned as a pair first.
  const dval* pair = dval_is_set(target) ? dutl_intern_template(kt, vt) : pair_of(target);
  if (!pair) return nullptr;
  dval* r = dval_push_tmp(target);
  set_cell(r, ABSP, pool, const_cast<dval*>(pair));
  if (!tabl_realize(r)) return nullptr;
  for (const dval* m = body + 1; m < end; m = cpst_next(cpst_next(m))) {
    dval* v = tabl_lookup(r, m, 1);
    if (!v || !dutl_assign(v, cpst_next(m), 1)) return nullptr;
  }
  return r;
}

// --- Registered operations: the text form and diagnostics --------------------------

namespace {

const char* bad_text() { return EMI_PUSH(2, TABL_MSG_BAD_TEXT), nullptr; }

// "N" and the two templates: interned as a pair, the cell left unset.
const char* read_unset(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  const char* p;
  dval* pair = dcont_read_templates(text + 1, 2, rd, &p);
  if (!pair) return nullptr;
  dval_set(dst, BT_TABLE, ABSP, pool, pair);
  return p;
}

const char* op_read(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  if (static_cast<unsigned char>(*text) < 0x60) return read_unset(pool, text, dst, rd);
  int32_t max, lastdel;
  const char* p = dutl_scan_count(text + 1, rd->end, &max);
  if (!p || p >= rd->end || *p != ',') return bad_text();
  p++;
  if (p >= rd->end || !(*p == '-' || (*p >= '0' && *p <= '9'))) return bad_text();
  p = dutl_scan_int(p, rd->end, &lastdel);
  TABL* t = tabl_create(pool);
  if (!t) return nullptr;
  if (!(p = dutl_read_value(t->mtx, p, &t->def, rd))) return nullptr;
  if (!dcont_type_char(p, rd, BT_ARRAY)) return bad_text();
  if (!(p = dutl_read_value(t->mtx, p, &t->keys, rd))) return nullptr;
  if (!dcont_type_char(p, rd, BT_ARRAY)) return bad_text();
  if (!(p = dutl_read_value(t->mtx, p, &t->values, rd))) return nullptr;
  // Entry i is element i of both arrays, and every key is a key once.
  int32_t n = dary_count(&t->keys);
  if (n != dary_count(&t->values)) return bad_text();
  for (int32_t i = 0; i < n; i++) {
    uint32_t h;
    const char* key = key_text(t, key_cell(t, i), &h);
    if (!key || !htbl_insert_hashed(t->hash, key, h, uintptr_t(i) + TABL_SLOT_OFFSET))
      return nullptr;
    // A key met before replaced its entry instead of adding one.
    if (t->hash->count != uint32_t(i) + 1) return bad_text();
  }
  t->size = n;
  t->max = max;
  t->lastdel = lastdel;
  dval_set(dst, BT_TABLE, INIT | ABSP, pool, t);
  return p;
}

dstr* op_write(mtxid pool, dstr* out, const dval* cell, int variant) {
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  if (!dval_is_set(cell)) {
    const dval *k, *v;
    tabl_templates(cell, &k, &v);
    out = dstr_append_char(pool, out, 'N');
    if (out) out = dutl_write_value(pool, out, k, variant);
    return out ? dutl_write_value(pool, out, v, variant) : nullptr;
  }
  const TABL* t = tabl_record(cell);
  char head[32];
  int n = snprintf(head, sizeof head, "n%d,%d", t->max, t->lastdel);
  out = dstr_append(pool, out, head, n);
  for (const dval* c : {&t->def, &t->keys, &t->values})
    if (out) out = dutl_write_value(pool, out, c, variant);
  return out;
}

int op_compare(const dval*, const dval*) { return 2; }

int op_move(mtxid pool, dval* src, dval* dst) { return dcont_move(table_kind, pool, src, dst); }

void op_dump(const dval* cell, int depth, FILE* out) {
  if (!dval_is_set(cell)) {
    if (!(dval_get_flags(cell) & ABSP)) return;
    const dval *k, *v;
    tabl_templates(cell, &k, &v);
    dutl_dump(k, depth, out);
    dutl_dump(v, depth, out);
    return;
  }
  const TABL* t = tabl_record(cell);
  fprintf(out, "%*s mtx = %d (%d), size = %d, max = %d, lastdel = %d\n", 2 * depth, "", t->mtx,
          mtx_parent(t->mtx), t->size, t->max, t->lastdel);
  for (const dval* c : {&t->def, &t->keys, &t->values}) dutl_dump(c, depth + 1, out);
}

int32_t op_size(const dval* cell) {
  const TABL* t = tabl_record(cell);
  int64_t total = 48 + int64_t(dutl_size(&t->def)) + dutl_size(&t->keys) + dutl_size(&t->values);
  return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

void op_type_name(const dval* cell, std::string& out) {
  out += '(';
  if (dval_get_flags(cell) & ABSP) {
    const dval *k, *v;
    tabl_templates(cell, &k, &v);
    dutl_type_name_append(k, 1, out);
    out += ',';
    dutl_type_name_append(v, 1, out);
  }
  out += ')';
}

int op_release(dval* cell) { return tabl_release(cell); }

const dtype_ops table_ops = {
    tabl_copy_into, tabl_free, tabl_assign, op_move, op_compare, tabl_same_type, nullptr,
    op_write,       op_read,   op_dump,     op_size, op_release, op_type_name,
};

}  // namespace

void tabl_register_type() { dtype_register(BT_TABLE, &table_ops); }
