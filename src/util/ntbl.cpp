/*
 * Entries sit in one unsorted array that a linear search by name or number walks, and every public
 * call on an existing table first checks its signature. The table struct, the array and open
 * traversals share one pool, so closing that pool releases them together with the name copies
 * attached below it. A failed growth, name copy or reset destroys the table, and the caller must
 * then drop its pointer.
 */
#include "util/ntbl.h"

#include <cstring>

#include "util/kiv_assert.h"

namespace {

void check(const NTBL* t) {
  KIV_NIL(t);
  KIV_ASSERT(t->signature == NTBL_SIGNATURE);
}

int32_t find(const NTBL* t, const char* name) {
  for (int32_t i = 0; i < t->count; ++i)
    if (strcmp(t->items[i].name, name) == 0) return i;
  return -1;
}

bool open_names_pool(NTBL* t) {
  t->names_pool = MTX_OPEN("ntbl names");
  if (t->names_pool == MTXID_BAD) return false;
  mtx_attach(t->pool, t->names_pool);
  return true;
}

}  // namespace

NTBL* ntbl_create(mtxid parent) {
  mtxid pool = MTX_OPEN("ntbl");
  if (pool == MTXID_BAD) return nullptr;
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  auto* t = static_cast<NTBL*>(mtx_alloc(pool, sizeof(NTBL)));
  auto* items = static_cast<NTBL_ITEM*>(mtx_alloc(pool, NTBL_INITIAL_CAPACITY * sizeof(NTBL_ITEM)));
  // One test serves both allocations, since closing the pool frees whichever succeeded and
  // detaches it from the parent.
  if (!t || !items) {
    mtx_close(pool);
    return nullptr;
  }
  t->pool = pool;
  t->capacity = NTBL_INITIAL_CAPACITY;
  t->count = 0;
  t->next_number = 1;
  t->items = items;
  // Must be set before the names pool is opened, because ntbl_destroy on that failure path asserts
  // it.
  t->signature = NTBL_SIGNATURE;
  if (!open_names_pool(t)) {
    ntbl_destroy(t);
    return nullptr;
  }
  return t;
}

int32_t ntbl_add(NTBL* t, const char* name, uintptr_t value) {
  check(t);
  KIV_NIL(name);
  int32_t i = find(t, name);
  if (i >= 0) {
    t->items[i].value = value;
    return t->items[i].number;
  }
  if (t->count == t->capacity) {
    // Grows by half, rounded down: 10, 15, 22.
    int32_t cap = t->capacity + t->capacity / 2;
    auto* items = static_cast<NTBL_ITEM*>(mtx_realloc(t->pool, t->items, cap * sizeof(NTBL_ITEM)));
    if (!items) {
      ntbl_destroy(t);
      return 0;
    }
    t->items = items;
    t->capacity = cap;
  }
  auto* copy = static_cast<char*>(mtx_copy(t->names_pool, name, strlen(name) + 1));
  if (!copy) {
    ntbl_destroy(t);
    return 0;
  }
  NTBL_ITEM& item = t->items[t->count++];
  item.number = t->next_number++;
  item.name = copy;
  item.value = value;
  return item.number;
}

// A stored value of 0 looks the same as an absent name.
uintptr_t ntbl_lookup(NTBL* t, const char* name) {
  check(t);
  KIV_NIL(name);
  int32_t i = find(t, name);
  return i >= 0 ? t->items[i].value : 0;
}

int ntbl_get(NTBL* t, int32_t number, const char** name, uintptr_t* value) {
  check(t);
  // The item at the index equal to the number is the usual place to look.
  int32_t i = number;
  if (i < 0 || i >= t->count || t->items[i].number != number) {
    for (i = 0; i < t->count && t->items[i].number != number; ++i) {
    }
    if (i == t->count) return 0;
  }
  if (name) *name = t->items[i].name;
  if (value) *value = t->items[i].value;
  return 1;
}

int ntbl_delete(NTBL* t, const char* name) {
  check(t);
  KIV_NIL(name);
  int32_t i = find(t, name);
  if (i < 0) return 0;
  mtx_free(t->names_pool, t->items[i].name);
  // Order changes here: deleting the first of numbers 1, 2, 3 leaves 3, 2. A traversal already
  // past the gap will not see the moved item.
  t->items[i] = t->items[--t->count];
  return 1;
}

int ntbl_reset(NTBL* t) {
  check(t);
  // Frees all name copies at once; the item array keeps its grown capacity.
  mtx_close(t->names_pool);
  t->count = 0;
  if (!open_names_pool(t)) {
    ntbl_destroy(t);
    return 0;
  }
  return 1;
}

int ntbl_destroy(NTBL* t) {
  check(t);
  // Cleared first, as the struct itself goes with the pool.
  t->signature = 0;
  mtx_close(t->pool);
  return 1;
}

ntblt* ntbl_tv_open(NTBL* t) {
  check(t);
  auto* tv = static_cast<ntblt*>(mtx_alloc(t->pool, sizeof(ntblt)));
  if (!tv) return nullptr;
  tv->table = t;
  tv->next = 0;
  tv->signature = NTBL_SIGNATURE;
  return tv;
}

int32_t ntbl_tv_next(ntblt* tv, const char** name, uintptr_t* value) {
  KIV_NIL(tv);
  KIV_ASSERT(tv->signature == NTBL_SIGNATURE);
  NTBL* t = tv->table;
  check(t);
  if (tv->next >= t->count) {
    tv->signature = 0;
    // A traversal abandoned before its end stays allocated until the table is destroyed.
    mtx_free(t->pool, tv);
    return 0;
  }
  const NTBL_ITEM& item = t->items[tv->next++];
  if (name) *name = item.name;
  if (value) *value = item.value;
  return item.number;
}
