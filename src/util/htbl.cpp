/*
 * Keeps words under string keys in bucket chains that are split as the load grows. Insert, delete
 * and lookup share find_link, which yields the address of the pointer to the entry, so appending
 * and unlinking are one store through it. Creation leaves the opening of the entry pool to
 * htbl_clear, and a traversal walks the directory segment by segment.
 */
#include "util/htbl.h"

#include <cstring>

#include "util/kiv_assert.h"

namespace {

void check(const HTBL* t) {
  KIV_NIL(t);
  KIV_ASSERT(t->signature == HTBL_SIGNATURE);
}

// The link that points at the key's entry (or at the chain's null end).
HTBL_ENTRY** find_link(HTBL* t, const char* key, uint32_t h) {
  HTBL_ENTRY** link = htbl_head_of(t, htbl_bucket_of(t, h));
  while (*link && ((*link)->hash != h || strcmp((*link)->key, key) != 0)) link = &(*link)->next;
  return link;
}

// Splits the bucket at the split pointer into itself and a new last bucket.
void split_one(HTBL* t) {
  if (t->buckets >= HTBL_MAX_BUCKETS) return;
  uint32_t old_bucket = t->split;
  uint32_t new_bucket = t->buckets;
  if (new_bucket % HTBL_SEG_SIZE == 0) {
    auto* seg = static_cast<HTBL_SEGMENT*>(mtx_alloc(t->own_pool, sizeof(HTBL_SEGMENT)));
    // Nothing has changed yet, so the table stays valid with longer chains, and the next new key
    // over the load limit tries again.
    if (!seg) return;
    memset(seg, 0, sizeof(HTBL_SEGMENT));
    t->directory[new_bucket / HTBL_SEG_SIZE] = seg;
    t->segments++;
  }
  // The split state must advance before the entries are rehashed, since htbl_bucket_of then uses
  // the wider mask for the old bucket. With 32 buckets, the 161st entry (161 / 32 > 5) splits
  // bucket 0: a reduced hash of 64 stays in 0, one of 32 moves to bucket 32.
  if (++t->split == t->base_size) {
    t->split = 0;
    t->base_size *= 2;
  }
  t->buckets++;

  // Move the entries that now hash to the new bucket, keeping both orders.
  HTBL_ENTRY** keep = htbl_head_of(t, old_bucket);
  HTBL_ENTRY** moved = htbl_head_of(t, new_bucket);
  HTBL_ENTRY* e = *keep;
  *keep = nullptr;
  while (e) {
    HTBL_ENTRY* next = e->next;
    e->next = nullptr;
    // keep and moved each hold the address of their chain's last link, so appending through tail
    // advances the chosen one.
    HTBL_ENTRY*** tail = htbl_bucket_of(t, e->hash) == new_bucket ? &moved : &keep;
    **tail = e;
    *tail = &e->next;
    e = next;
  }
}

}  // namespace

uint32_t htbl_hash(const char* key) { return htbl_hash_more(0, key, strlen(key)); }

HTBL* htbl_create(mtxid parent) {
  mtxid pool = MTX_OPEN("htbl");
  if (pool == MTXID_BAD) return nullptr;
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  auto* t = static_cast<HTBL*>(mtx_alloc(pool, sizeof(HTBL)));
  auto* seg = static_cast<HTBL_SEGMENT*>(mtx_alloc(pool, sizeof(HTBL_SEGMENT)));
  if (!t || !seg) {
    mtx_close(pool);
    return nullptr;
  }
  memset(t, 0, sizeof(HTBL));
  memset(seg, 0, sizeof(HTBL_SEGMENT));
  t->own_pool = pool;
  t->entry_pool = MTXID_BAD;
  t->base_size = HTBL_MIN_BUCKETS;
  t->buckets = HTBL_MIN_BUCKETS;
  t->segments = 1;
  t->directory[0] = seg;
  t->signature = HTBL_SIGNATURE;
  // The signature and the MTXID_BAD entry pool must be set by now: htbl_clear checks the first and
  // would close any other pool. On failure it has already freed the table.
  return htbl_clear(t) ? t : nullptr;
}

int htbl_insert(HTBL* t, const char* key, uintptr_t value) {
  KIV_NIL(key);
  return htbl_insert_hashed(t, key, htbl_hash(key), value);
}

int htbl_insert_hashed(HTBL* t, const char* key, uint32_t h, uintptr_t value) {
  check(t);
  KIV_NIL(key);
  HTBL_ENTRY** link = find_link(t, key, h);
  if (*link) {
    (*link)->value = value;
    return 1;
  }
  size_t len = strlen(key);
  // Header and key share one block, so a single mtx_free releases both.
  auto* e = static_cast<HTBL_ENTRY*>(mtx_alloc(t->entry_pool, sizeof(HTBL_ENTRY) + len + 1));
  if (!e) return 0;
  char* copy = reinterpret_cast<char*>(e + 1);
  memcpy(copy, key, len + 1);
  e->key = copy;
  e->value = value;
  e->next = nullptr;
  e->hash = h;
  e->length = uint32_t(len);
  *link = e;
  t->count++;
  // The split comes last because it relinks chains, after which link may no longer lead to this
  // entry.
  if (static_cast<double>(t->count) / t->buckets > HTBL_MAX_LOAD) split_one(t);
  return 1;
}

int htbl_delete(HTBL* t, const char* key) {
  check(t);
  KIV_NIL(key);
  HTBL_ENTRY** link = find_link(t, key, htbl_hash(key));
  HTBL_ENTRY* e = *link;
  if (!e) return 0;
  *link = e->next;
  // Buckets are never merged again, however few entries remain.
  mtx_free(t->entry_pool, e);
  t->count--;
  return 1;
}

uintptr_t htbl_lookup(HTBL* t, const char* key) {
  KIV_NIL(key);
  return htbl_lookup_hashed(t, key, htbl_hash(key));
}

uintptr_t htbl_lookup_hashed(HTBL* t, const char* key, uint32_t hash) {
  check(t);
  KIV_NIL(key);
  HTBL_ENTRY* e = *find_link(t, key, hash);
  return e ? e->value : 0;
}


int htbl_clear(HTBL* t) {
  check(t);
  if (t->entry_pool != MTXID_BAD) mtx_close(t->entry_pool);
  t->entry_pool = MTXID_BAD;
  // The heads point into the closed pool and must be reset; split, base_size and the segments stay
  // as they are.
  for (HTBL_SEGMENT* seg : t->directory)
    if (seg) memset(seg, 0, sizeof(HTBL_SEGMENT));
  t->count = 0;
  mtxid entries = MTX_OPEN("htbl entries");
  if (entries == MTXID_BAD) {
    htbl_destroy(t);
    return 0;
  }
  mtx_attach(t->own_pool, entries);
  t->entry_pool = entries;
  return 1;
}

int htbl_destroy(HTBL* t) {
  check(t);
  t->signature = 0;
  mtx_close(t->own_pool);
  return 1;
}

htbl_tv* htbl_tv_open(HTBL* t) {
  check(t);
  auto* tv = static_cast<htbl_tv*>(mtx_alloc(t->own_pool, sizeof(htbl_tv)));
  if (!tv) return nullptr;
  tv->cur_seg = 0;
  tv->cur_bucket = 0;
  tv->entry = nullptr;
  tv->table = t;
  tv->signature = HTBL_SIGNATURE;
  return tv;
}

int htbl_tv_next(htbl_tv* tv, const char** key, uintptr_t* value) {
  KIV_NIL(tv);
  KIV_ASSERT(tv->signature == HTBL_SIGNATURE);
  HTBL* t = tv->table;
  check(t);
  while (!tv->entry) {
    if (tv->cur_seg >= HTBL_DIR_SIZE) {
      htbl_tv_close(tv);
      return 0;
    }
    HTBL_SEGMENT* seg = t->directory[tv->cur_seg];
    if (!seg || tv->cur_bucket >= HTBL_SEG_SIZE) {
      tv->cur_seg++;
      tv->cur_bucket = 0;
      continue;
    }
    tv->entry = (*seg)[tv->cur_bucket++];
  }
  HTBL_ENTRY* e = tv->entry;
  // Stepping ahead lets the caller delete the entry just returned, but not the one after it. An
  // insert during the walk can split a bucket already passed and make its moved entries appear
  // twice.
  tv->entry = e->next;
  if (key) *key = e->key;
  if (value) *value = e->value;
  return 1;
}

int htbl_tv_close(htbl_tv* tv) {
  KIV_NIL(tv);
  KIV_ASSERT(tv->signature == HTBL_SIGNATURE);
  tv->signature = 0;
  mtx_free(tv->table->own_pool, tv);
  return 1;
}
