/*
 * Holds component version records in one table split by two indices: perm_end closes the permanent
 * part, and next is the slot the coming store writes, moving round the ring behind it. A store
 * advances next, and perm_end too while the permanent mode is on, growing the table when the ring
 * would vanish. Permanent records can be written out as groups of texts and loaded again. Entry
 * pointers lead straight into the table, so growth or overwriting makes them stale.
 */
#include "dbi/dbcv_cache.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "util/kiv_assert.h"

namespace {

constexpr int kGroup = 7;   // texts per exported record
constexpr int kNumbers = 10;

struct cache {
  std::vector<cvinfo> table;  // capacity + 1 entries
  int capacity = DBCV_CACHE_START;
  int perm_end = 0;
  int next = 0;
} C;

void check() {
  // Together these two keep perm_end below capacity, so at least one ring slot is left for an
  // ordinary store.
  KIV_ASSERT(C.perm_end >= 0 && C.perm_end <= C.capacity);
  KIV_ASSERT(C.next >= C.perm_end && C.next < C.capacity);
}

}  // namespace

void dbcv_copy_field(char* field, int size, const char* text) {
  // At most size - 1 bytes are taken, leaving room for the terminator; null text gives an empty
  // field.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(field, text, n);
  field[n] = 0;
}

int dbcv_cache_init() {
  if (C.table.empty()) C.table.assign(C.capacity + 1, cvinfo{});
  C.perm_end = C.next = 0;
  return 1;
}

int dbcv_cache_resize() {
  if (C.table.empty()) return dbcv_cache_init();
  // With capacity 512, perm_end 100 leaves 412 free and nothing changes; perm_end 300 leaves 212,
  // so capacity becomes 556.
  if (C.capacity - C.perm_end > DBCV_CACHE_KEEP_FREE) return 1;
  C.capacity = C.perm_end + DBCV_CACHE_KEEP_FREE;
  C.table.resize(C.capacity + 1, cvinfo{});
  check();
  return 1;
}

void dbcv_cache_clear(int32_t cv) {
  if (C.table.empty()) return;
  // A given cv is dropped even when permanent, though its slot still counts in perm_end; 0 empties
  // the ring and keeps the permanent entries.
  if (cv) {
    if (cvinfo* e = dbcv_cache_find(cv)) e->in_use = 0;
    return;
  }
  C.next = C.perm_end;
  for (int i = C.perm_end; i <= C.capacity; i++) C.table[i].in_use = 0;
}

int dbcv_cache_nonempty() { return C.perm_end > 0; }

cvinfo* dbcv_cache_find(int32_t cv) {
  for (cvinfo& e : C.table)
    if (e.in_use && e.id == cv) return &e;
  return nullptr;
}

cvinfo* dbcv_cache_store(const cvinfo& record) {
  if (C.table.empty()) dbcv_cache_init();
  check();
  // The index is kept because growing the table may move it and leave the reference e dangling.
  int slot = C.next;
  cvinfo& e = C.table[slot];
  e = record;
  e.in_use = 1;
  e.permanent = dbs_perm_cache_mode();
  if (e.permanent) {
    C.perm_end++;
    // With capacity 512, the store that brings perm_end to 512 raises capacity to 768, which opens
    // a new ring.
    if (C.perm_end >= C.capacity) {
      if (dbs_verbose()) EMI_PUSH(2, 14610);
      C.capacity += C.capacity / 2;
      C.table.resize(C.capacity + 1, cvinfo{});
    }
  }
  C.next++;
  // Wraps to perm_end, not 0: with 10 permanent entries, slot 511 of 512 is followed by slot 10.
  if (C.next >= C.capacity) C.next = C.perm_end;
  if (C.next < C.perm_end) C.next = C.perm_end;
  check();
  return &C.table[slot];
}

int dbcv_cache_capacity() { return C.capacity; }
int dbcv_cache_permanent() { return C.perm_end; }
int dbcv_cache_room() { return C.capacity - C.perm_end; }

int dbcv_is_permanent(int32_t cv) {
  const cvinfo* e = dbcv_cache_find(cv);
  return e && e->permanent;
}

char** dbcv_get_perm_cache(mtxid pool) {
  int p = C.perm_end;
  char** list = static_cast<char**>(mtx_alloc(pool, (kGroup * p + 1) * sizeof(char*)));
  if (!list) return nullptr;
  int n = 0;
  auto add = [&](const char* text) {
    list[n] = static_cast<char*>(mtx_copy(pool, text, strlen(text) + 1));
    return list[n++] != nullptr;
  };
  for (int i = 0; i < p; i++) {
    const cvinfo& e = C.table[i];
    // Twelve bytes hold the longest 32-bit number, 11 characters with its sign, and a separator.
    char numbers[kNumbers * 12 + 1];
    snprintf(numbers, sizeof numbers, "%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld", long(e.id), long(e.create_time),
             long(e.modify_time), long(e.is_asm), long(e.is_model), long(e.is_product), long(e.has_cvtype),
             long(e.has_model), long(e.has_super_type), long(e.release));
    if (!add(numbers) || !add(e.status) || !add(e.owner) || !add(e.subsystem) || !add(e.cvtype) || !add(e.name) ||
        !add(e.version))
      return nullptr;
  }
  list[n] = nullptr;
  return list;
}

namespace {

// Reads the ten numbers of an exported record; false when one is missing.
bool read_numbers(const char* text, long v[kNumbers]) {
  const char* p = text;
  // Fields are found by their semicolons, so an empty one reads as 0 and text after the tenth
  // number is ignored.
  for (int i = 0; i < kNumbers; i++) {
    if (i > 0) {
      p = strchr(p, ';');
      if (!p) return false;
      p++;
    }
    v[i] = strtol(p, nullptr, 10);
  }
  return true;
}

}  // namespace

int dbcv_set_perm_cache(char** list) {
  dbs_set_perm_cache_mode(1);
  if (!dbcv_cache_init()) return 0;
  for (char** g = list; g && g[0]; g += kGroup) {
    long v[kNumbers];
    bool whole = true;
    // The && stops at the first null, so a list cut short inside a group is not read past its end.
    for (int i = 1; i < kGroup; i++) whole = whole && g[i];
    if (!whole || !read_numbers(g[0], v)) {
      // A malformed list must not leave every later store permanent.
      dbs_set_perm_cache_mode(0);
      return 0;
    }
    cvinfo r{};
    // The order must match the format in dbcv_get_perm_cache.
    r.id = v[0];
    r.create_time = v[1];
    r.modify_time = v[2];
    r.is_asm = v[3];
    r.is_model = v[4];
    r.is_product = v[5];
    r.has_cvtype = v[6];
    r.has_model = v[7];
    r.has_super_type = v[8];
    r.release = v[9];
    DBCV_SET_FIELD(r.status, g[1]);
    DBCV_SET_FIELD(r.owner, g[2]);
    DBCV_SET_FIELD(r.subsystem, g[3]);
    DBCV_SET_FIELD(r.cvtype, g[4]);
    DBCV_SET_FIELD(r.name, g[5]);
    DBCV_SET_FIELD(r.version, g[6]);
    dbcv_cache_store(r);
  }
  dbs_set_perm_cache_mode(0);
  return 1;
}

void dbcv_cache_reset() {
  C = cache{};
}
