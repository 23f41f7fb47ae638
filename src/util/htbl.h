// String-keyed hash table with linear hashing.  The table grows one bucket at
// a time (a split whenever there are more than 5 entries per bucket), from 32
// buckets up to 1024 in segments of 32.  Keys are copied and compared byte for
// byte; values are any word (an address or an integer).
//
// The header, its directory segments and traversals live in the table's own
// pool (a child of the pool given at creation); entries live in a child pool
// of that, so a clear frees them all at once.  No locking: one table, one
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include <cstring>

#include "util/kiv_assert.h"
#include "util/mtx.h"

constexpr uint32_t HTBL_SEG_SIZE = 32;     // bucket heads per segment
constexpr uint32_t HTBL_DIR_SIZE = 32;     // directory slots
constexpr uint32_t HTBL_MIN_BUCKETS = 32;  // buckets of a new table
constexpr uint32_t HTBL_MAX_BUCKETS = HTBL_SEG_SIZE * HTBL_DIR_SIZE;
constexpr double HTBL_MAX_LOAD = 5.0;  // entries per bucket before a split
constexpr uint32_t HTBL_HASH_MOD = 0x100007;

// One entry; the key's characters and their NUL follow the header.
struct HTBL_ENTRY {
  const char* key;  // the inline copy
  uintptr_t value;
  HTBL_ENTRY* next;  // next entry of the same bucket
  uint32_t hash;     // htbl_hash(key), compared before the key's bytes
  uint32_t length;   // strlen(key)
};
typedef HTBL_ENTRY* HTBL_SEGMENT[HTBL_SEG_SIZE];

struct HTBL {
  mtxid own_pool;
  mtxid entry_pool;
  uint32_t split;      // next bucket to split, 0 .. base_size-1
  uint32_t base_size;  // doubles each time split has passed all its buckets
  uint32_t count;      // entries
  uint32_t buckets;    // base_size + split, at most HTBL_MAX_BUCKETS
  uint16_t segments;   // directory slots allocated
  HTBL_SEGMENT* directory[HTBL_DIR_SIZE];
  uint32_t signature;  // HTBL_SIGNATURE while valid
};

struct htbl_tv {
  uint16_t cur_seg;
  uint16_t cur_bucket;  // next bucket of the segment to visit
  HTBL_ENTRY* entry;    // next entry of the current chain
  HTBL* table;
  uint32_t signature;
};

// A new table whose pool hangs below parent (or has no parent); null on failure.
HTBL* htbl_create(mtxid parent);
// Stores the value under the key (a present key gets the new value).  1, or 0
// when the entry cannot be allocated.
int htbl_insert(HTBL* t, const char* key, uintptr_t value);
// htbl_insert and htbl_lookup for a caller that has worked out the key's
// hash (htbl_hash(key)) while building the key.
int htbl_insert_hashed(HTBL* t, const char* key, uint32_t hash, uintptr_t value);
uintptr_t htbl_lookup_hashed(HTBL* t, const char* key, uint32_t hash);
// htbl_lookup_hashed of the key that is head's nhead bytes followed by
// body's nbody bytes (neither holding a NUL), for a caller that knows the
// key in two parts without joining them.
// (Inline below: it is the lookup of table values, on the executor's hot
// path.)
inline uintptr_t htbl_lookup_parts(HTBL* t, const char* head, size_t nhead, const char* body,
                                   size_t nbody, uint32_t hash);
// 1 removed, 0 absent.
int htbl_delete(HTBL* t, const char* key);
// The value, or 0 when absent (a stored 0 looks the same).
uintptr_t htbl_lookup(HTBL* t, const char* key);
// Removes every entry, keeping the table's size.  1; 0 when the new entry
// pool cannot be opened, and then the whole table has been freed.
int htbl_clear(HTBL* t);
// Invalidates and frees the table with everything in its pool.  1.
int htbl_destroy(HTBL* t);

// Traversal in bucket order, each chain from head to tail.
htbl_tv* htbl_tv_open(HTBL* t);
// 1 with the next entry (key and value stored where asked), 0 at the end, when
// the traversal has been freed.
int htbl_tv_next(htbl_tv* tv, const char** key, uintptr_t* value);
// Frees a traversal that was not run to its end.  1.
int htbl_tv_close(htbl_tv* tv);

// The hash of a key before it is reduced to a bucket (h mod HTBL_HASH_MOD).
uint32_t htbl_hash(const char* key);
// The hash h of some text continued over n more bytes: htbl_hash of a key
// is htbl_hash_more(0, key, strlen(key)).
inline uint32_t htbl_hash_more(uint32_t h, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h * 37u) ^ (uint32_t(static_cast<unsigned char>(bytes[i])) - 32u);
  return h;
}

// --- Inline parts of lookups ----------------------------------------------------

// Bucket of a hash under the table's current split state.
inline uint32_t htbl_bucket_of(const HTBL* t, uint32_t h) {
  uint32_t r = h % HTBL_HASH_MOD;
  uint32_t b = r & (t->base_size - 1);
  if (b < t->split) b = r & (2 * t->base_size - 1);
  return b;
}

inline HTBL_ENTRY** htbl_head_of(HTBL* t, uint32_t bucket) {
  HTBL_SEGMENT* seg = t->directory[bucket / HTBL_SEG_SIZE];
  KIV_ASSERT(seg != nullptr);
  return &(*seg)[bucket % HTBL_SEG_SIZE];
}

// Whether n bytes at a and b agree.  Keys met by lookups are short, and a
// matching hash and length make a match likely: a few loads that cover the
// bytes (overlapping where n is not a multiple) beat a call and a byte loop.
template <class Word>
inline Word htbl_word_at(const char* p) {
  Word w;
  memcpy(&w, p, sizeof w);
  return w;
}
inline bool htbl_same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    if (n > 16) return memcmp(a, b, n) == 0;
    return htbl_word_at<uint64_t>(a) == htbl_word_at<uint64_t>(b) &&
           htbl_word_at<uint64_t>(a + n - 8) == htbl_word_at<uint64_t>(b + n - 8);
  }
  if (n >= 4)
    return htbl_word_at<uint32_t>(a) == htbl_word_at<uint32_t>(b) &&
           htbl_word_at<uint32_t>(a + n - 4) == htbl_word_at<uint32_t>(b + n - 4);
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

inline uintptr_t htbl_lookup_parts(HTBL* t, const char* head, size_t nhead, const char* body,
                                   size_t nbody, uint32_t hash) {
  KIV_NIL(t);
  KIV_ASSERT(t->signature == HTBL_SIGNATURE);
  KIV_NIL(head);
  KIV_ASSERT(body || nbody == 0);
  size_t n = nhead + nbody;
  for (HTBL_ENTRY* e = *htbl_head_of(t, htbl_bucket_of(t, hash)); e; e = e->next)
    if (e->hash == hash && e->length == n && htbl_same_bytes(e->key, head, nhead) &&
        htbl_same_bytes(e->key + nhead, body, nbody))
      return e->value;
  return 0;
}
