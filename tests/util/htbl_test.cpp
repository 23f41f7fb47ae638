/*
 * Tests a string-keyed hash table that grows by linear hashing, splitting one bucket at a time
 * instead of rehashing everything. The helpers read the table's own fields and work out
 * independently where each key belongs, so the tests can check the layout as well as the lookups.
 * Keys mostly come from key(i), with values derived from i, which lets a lookup or traversal be
 * checked against the number. Tables created with MTXID_BAD have no parent pool and are destroyed
 * by the test itself.
 */
#include "util/htbl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/kiv_assert.h"

namespace {

std::string key(int i) { return "key" + std::to_string(i); }

// Bucket a key belongs in under the table's current split state.
uint32_t expected_bucket(const HTBL* t, const std::string& k) {
  uint32_t r = htbl_hash(k.c_str()) % HTBL_HASH_MOD;
  // base_size is a power of two, so the mask keeps the low bits. Buckets below split have already
  // been divided and use one bit more: with base_size 32 and split 1, a remainder of 96 gives 0 at
  // first, which is below 1, and then 96 & 63 = 32.
  uint32_t b = r & (t->base_size - 1);
  return b < t->split ? (r & (2 * t->base_size - 1)) : b;
}

std::vector<std::string> chain(const HTBL* t, uint32_t bucket) {
  std::vector<std::string> keys;
  // A bucket number splits into segment and slot: with 32 slots to a segment, bucket 37 is slot 5
  // of segment 1. An absent segment reads as an empty chain.
  HTBL_SEGMENT* seg = t->directory[bucket / HTBL_SEG_SIZE];
  for (HTBL_ENTRY* e = seg ? (*seg)[bucket % HTBL_SEG_SIZE] : nullptr; e; e = e->next)
    keys.push_back(e->key);
  return keys;
}

// Every entry sits in its own bucket, and the counts agree.
void expect_consistent(const HTBL* t) {
  // The table has base_size buckets plus one for each split of the current round. When split would
  // reach base_size, the base doubles and split returns to 0, so it stays below.
  EXPECT_EQ(t->buckets, t->base_size + t->split);
  EXPECT_LT(t->split, t->base_size);
  EXPECT_LE(t->buckets, HTBL_MAX_BUCKETS);
  // Rounds up: 33 buckets need (33 + 31) / 32 = 2 segments.
  EXPECT_EQ(t->segments, (t->buckets + HTBL_SEG_SIZE - 1) / HTBL_SEG_SIZE);
  uint32_t total = 0;
  for (uint32_t b = 0; b < t->buckets; ++b)
    for (const std::string& k : chain(t, b)) {
      EXPECT_EQ(expected_bucket(t, k), b) << k;
      total++;
    }
  EXPECT_EQ(total, t->count);
}

}  // namespace

TEST(Htbl, Hash) {
  // h = h * 37 XOR (c - 32) in unsigned 32-bit arithmetic.
  struct {
    const char* key;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 65},
      {"ab", (65u * 37u) ^ 66u},
      {"\x01", 0xFFFFFFE1u},  // 1 - 32 wraps
      {"\xff", 0xDFu},        // bytes are unsigned
      {"\x01\x01", (0xFFFFFFE1u * 37u) ^ 0xFFFFFFE1u},
  };
  // For "ab", 'a' gives 97 - 32 = 65, then 65 * 37 = 2405, and XOR with 66 gives 2343. Both
  // functions must agree, since htbl_hash_more started at 0 is the plain hash.
  for (auto& c : cases) {
    EXPECT_EQ(htbl_hash(c.key), c.hash) << c.key;
    EXPECT_EQ(htbl_hash_more(0, c.key, strlen(c.key)), c.hash) << c.key;
  }
  // The hash of a beginning can be carried on over the rest, so a key held in pieces need not be
  // joined to be hashed.
  EXPECT_EQ(htbl_hash_more(htbl_hash("ab"), "cd", 2), htbl_hash("abcd"));
}

// A key given in two parts finds exactly the entry of the joined key,
// wherever the parts are cut, and nothing else.
TEST(Htbl, LookupInTwoParts) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  const std::vector<std::string> keys = {"l3,abc", "l3,ab", "l2,ab", "a12", "a1", "", "l3,abcd"};
  // Values start at 1 because a lookup returns 0 for an absent key.
  for (size_t i = 0; i < keys.size(); i++) ASSERT_TRUE(htbl_insert(t, keys[i].c_str(), i + 1));
  for (size_t i = 0; i < keys.size(); i++) {
    const std::string& k = keys[i];
    for (size_t cut = 0; cut <= k.size(); cut++) {
      uint32_t h = htbl_hash(k.c_str());
      EXPECT_EQ(htbl_lookup_parts(t, k.data(), cut, k.data() + cut, k.size() - cut, h), i + 1)
          << k << " cut at " << cut;
    }
  }
  // Near misses of stored keys: one differs in the last character, one is just a beginning, one is
  // longer by a character. With "l3," the second part is empty.
  for (const std::string& k : {std::string("l3,abce"), std::string("l3,"), std::string("a123")})
    EXPECT_EQ(htbl_lookup_parts(t, k.data(), 3, k.data() + 3, k.size() - 3, htbl_hash(k.c_str())),
              0u)
        << k;
  htbl_destroy(t);
}

TEST(Htbl, NewTable) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->signature, HTBL_SIGNATURE);
  EXPECT_EQ(t->buckets, 32u);
  EXPECT_EQ(t->base_size, 32u);
  EXPECT_EQ(t->split, 0u);
  EXPECT_EQ(t->segments, 1);
  EXPECT_EQ(t->count, 0u);
  EXPECT_NE(t->directory[0], nullptr);
  EXPECT_EQ(t->directory[1], nullptr);
  // Entries have a pool of their own below the table's, so they can be released while the table
  // stays.
  EXPECT_EQ(mtx_parent(t->entry_pool), t->own_pool);
  EXPECT_EQ(htbl_destroy(t), 1);
}

TEST(Htbl, PoolHangsBelowParent) {
  mtxid parent = MTX_OPEN("test");
  HTBL* t = htbl_create(parent);
  ASSERT_NE(t, nullptr);
  mtxid own = t->own_pool;
  EXPECT_EQ(mtx_parent(own), parent);
  mtx_close(parent);  // closing the parent frees the table
  EXPECT_FALSE(mtx_is_open(own));
}

TEST(Htbl, InsertLookupDelete) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(htbl_insert(t, "alpha", 1), 1);
  EXPECT_EQ(htbl_insert(t, "beta", 2), 1);
  EXPECT_EQ(htbl_insert(t, "alpha", 3), 1);  // a present key gets the new value
  EXPECT_EQ(t->count, 2u);
  EXPECT_EQ(htbl_lookup(t, "alpha"), 3u);
  EXPECT_EQ(htbl_lookup(t, "beta"), 2u);
  EXPECT_EQ(htbl_lookup(t, "Alpha"), 0u);  // case-sensitive
  EXPECT_EQ(htbl_lookup(t, "gamma"), 0u);

  // A stored 0 looks like absence.
  EXPECT_EQ(htbl_insert(t, "zero", 0), 1);
  EXPECT_EQ(htbl_lookup(t, "zero"), 0u);
  EXPECT_EQ(t->count, 3u);

  // Values are full words: addresses survive.
  uintptr_t addr = reinterpret_cast<uintptr_t>(&addr);
  EXPECT_EQ(htbl_insert(t, "addr", addr), 1);
  EXPECT_EQ(htbl_lookup(t, "addr"), addr);

  // Keys are copied.
  std::string k = "temp";
  EXPECT_EQ(htbl_insert(t, k.c_str(), 7), 1);
  k[0] = 'x';
  EXPECT_EQ(htbl_lookup(t, "temp"), 7u);

  EXPECT_EQ(htbl_delete(t, "alpha"), 1);
  EXPECT_EQ(htbl_delete(t, "alpha"), 0);
  EXPECT_EQ(htbl_lookup(t, "alpha"), 0u);
  // Five different keys went in and one came out; the second delete of "alpha" found nothing and
  // must not lower the count.
  EXPECT_EQ(t->count, 4u);
  htbl_destroy(t);
}

TEST(Htbl, ChainKeepsInsertionOrder) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  // Collect keys of bucket 5 and insert them; the chain is in insertion order.
  std::vector<std::string> mine;
  // Tries keys in turn until four fall in bucket 5. Four entries are far below the load that
  // causes a split, so the bucket computed here still holds after the inserts.
  for (int i = 0; mine.size() < 4; ++i)
    if (expected_bucket(t, key(i)) == 5) mine.push_back(key(i));
  for (auto& k : mine) ASSERT_EQ(htbl_insert(t, k.c_str(), 1), 1);
  EXPECT_EQ(chain(t, 5), mine);
  // Deleting from the middle keeps the others in order.
  htbl_delete(t, mine[1].c_str());
  mine.erase(mine.begin() + 1);
  EXPECT_EQ(chain(t, 5), mine);
  htbl_destroy(t);
}

TEST(Htbl, The161stKeySplitsBucketZero) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  // 160 entries in 32 buckets are a load of exactly 5, and growth starts only above it.
  for (int i = 0; i < 160; ++i) ASSERT_EQ(htbl_insert(t, key(i).c_str(), i), 1);
  EXPECT_EQ(t->buckets, 32u);  // 160 / 32 is not above 5
  std::vector<std::string> before = chain(t, 0);

  ASSERT_EQ(htbl_insert(t, key(160).c_str(), 160), 1);
  EXPECT_EQ(t->buckets, 33u);
  EXPECT_EQ(t->split, 1u);
  EXPECT_EQ(t->base_size, 32u);
  EXPECT_EQ(t->segments, 2);
  // The new key may itself fall in one of the two halves. It is then last in its chain, as new
  // entries go to the end.
  if (expected_bucket(t, key(160)) == 0 || expected_bucket(t, key(160)) == 32)
    before.push_back(key(160));

  // Bucket 0's entries are shared out between buckets 0 and 32 in their order.
  std::vector<std::string> stay, moved;
  // Dividing the old chain in one pass keeps the order within both halves, which the table's split
  // must do too.
  for (auto& k : before) (expected_bucket(t, k) == 32 ? moved : stay).push_back(k);
  EXPECT_EQ(chain(t, 0), stay);
  EXPECT_EQ(chain(t, 32), moved);
  expect_consistent(t);
  for (int i = 0; i <= 160; ++i) EXPECT_EQ(htbl_lookup(t, key(i).c_str()), uintptr_t(i));
  htbl_destroy(t);
}

TEST(Htbl, GrowsToAtMost1024Buckets) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  // The comparison in the loop is unsigned, so a table that shrank would give a huge difference
  // and fail as well.
  uint32_t last_buckets = t->buckets;
  for (int i = 0; i < 8000; ++i) {
    ASSERT_EQ(htbl_insert(t, key(i).c_str(), i + 1), 1);
    // One bucket at a time, whenever the load exceeds 5.
    EXPECT_LE(t->buckets - last_buckets, 1u);
    last_buckets = t->buckets;
    // At the limit growth ends and the load may rise beyond 5; 8000 entries in 1024 buckets come
    // to about 7.8.
    if (t->buckets < HTBL_MAX_BUCKETS) {
      EXPECT_LE(double(t->count) / t->buckets, 5.0 + 1e-9);
    }
    // The full check walks every chain, so it runs on just nine of the 8000 inserts.
    if (i % 997 == 0) {
      expect_consistent(t);
    }
  }
  EXPECT_EQ(t->buckets, 1024u);
  EXPECT_EQ(t->segments, 32);
  // The round that began with 512 buckets is complete, so the base has doubled and split is back
  // at 0.
  EXPECT_EQ(t->base_size, 1024u);
  EXPECT_EQ(t->split, 0u);
  expect_consistent(t);
  for (int i = 0; i < 8000; ++i) ASSERT_EQ(htbl_lookup(t, key(i).c_str()), uintptr_t(i + 1));
  for (int i = 0; i < 8000; i += 2) ASSERT_EQ(htbl_delete(t, key(i).c_str()), 1);
  EXPECT_EQ(t->count, 4000u);
  EXPECT_EQ(t->buckets, 1024u);  // never shrinks
  for (int i = 0; i < 8000; ++i)
    ASSERT_EQ(htbl_lookup(t, key(i).c_str()), i % 2 ? uintptr_t(i + 1) : 0u);
  htbl_destroy(t);
}

TEST(Htbl, TraversalVisitsBucketsInOrder) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(htbl_insert(t, key(i).c_str(), i), 1);
  // 700 keys at a load of at most 5 need 140 buckets, which take five segments.
  ASSERT_GT(t->buckets, 64u);  // spans several segments

  std::vector<std::string> expected;
  for (uint32_t b = 0; b < t->buckets; ++b)
    for (auto& k : chain(t, b)) expected.push_back(k);

  htbl_tv* tv = htbl_tv_open(t);
  ASSERT_NE(tv, nullptr);
  std::vector<std::string> seen;
  const char* k = nullptr;
  uintptr_t v = 0;
  // The call that returns 0 also frees the traversal, so tv must not be closed or used after the
  // loop.
  while (htbl_tv_next(tv, &k, &v)) {
    seen.push_back(k);
    // The value is the number the key was made from, which shows that key and value belong to the
    // same entry.
    EXPECT_EQ(key(int(v)), k);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen.size(), 700u);

  // Optional places may be left out.
  tv = htbl_tv_open(t);
  int n = 0;
  while (htbl_tv_next(tv, nullptr, nullptr)) n++;
  EXPECT_EQ(n, 700);

  // A traversal not run to its end is closed explicitly.
  tv = htbl_tv_open(t);
  ASSERT_EQ(htbl_tv_next(tv, &k, &v), 1);
  EXPECT_EQ(htbl_tv_close(tv), 1);
  htbl_destroy(t);
}

TEST(Htbl, TraversalOfEmptyTableEndsAtOnce) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  int32_t blocks = mtx_block_count(t->own_pool);
  htbl_tv* tv = htbl_tv_open(t);
  ASSERT_NE(tv, nullptr);
  // An open traversal takes one block from the table's pool.
  EXPECT_EQ(mtx_block_count(t->own_pool), blocks + 1);
  EXPECT_EQ(htbl_tv_next(tv, nullptr, nullptr), 0);
  EXPECT_EQ(mtx_block_count(t->own_pool), blocks);  // the traversal freed itself
  htbl_destroy(t);
}

TEST(Htbl, ClearKeepsSize) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(htbl_insert(t, key(i).c_str(), i + 1), 1);
  // 400 keys have brought the table to 80 buckets: base_size 64 and split 16. htbl_clear must keep
  // both, as later inserts find their bucket from them.
  uint32_t buckets = t->buckets, split = t->split;
  uint16_t segments = t->segments;
  EXPECT_EQ(htbl_clear(t), 1);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->buckets, buckets);
  EXPECT_EQ(t->split, split);
  EXPECT_EQ(t->segments, segments);
  // The entry pool must again hang below the table's own, or destroying the table would not
  // release new entries.
  EXPECT_EQ(mtx_parent(t->entry_pool), t->own_pool);
  for (uint32_t b = 0; b < t->buckets; ++b) EXPECT_TRUE(chain(t, b).empty());
  EXPECT_EQ(htbl_lookup(t, key(1).c_str()), 0u);
  EXPECT_EQ(htbl_insert(t, key(1).c_str(), 9), 1);
  EXPECT_EQ(htbl_lookup(t, key(1).c_str()), 9u);
  expect_consistent(t);
  htbl_destroy(t);
}

TEST(Htbl, FailedAllocationLeavesTableValid) {
  HTBL* t = htbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(htbl_insert(t, "kept", 1), 1);
  // Set before the hook, so that the first failing allocation already finds it. The hook then
  // makes allocations fail until it is taken away again.
  mtx_set_nomem_callback([] { return 0; });  // give up silently
  mtx_set_fail_hook([](size_t) { return 1; });
  EXPECT_EQ(htbl_insert(t, "new", 2), 0);
  mtx_set_fail_hook(nullptr);
  // The failed insert must neither count nor link a half-made entry, and the same key can be
  // inserted once memory is back.
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(htbl_lookup(t, "new"), 0u);
  EXPECT_EQ(htbl_lookup(t, "kept"), 1u);
  EXPECT_EQ(htbl_insert(t, "new", 2), 1);
  htbl_destroy(t);
}

TEST(HtblDeathTest, BadHandles) {
  // All fields are zero, so the signature does not match. EXPECT_DEATH runs its statement in a
  // child process, and the abort does not end the test.
  HTBL fake{};
  EXPECT_DEATH(htbl_lookup(&fake, "x"), "t->signature == HTBL_SIGNATURE");
  EXPECT_DEATH(htbl_insert(nullptr, "x", 1), "Illegal nil pointer: file .*htbl.cpp, line [0-9]+");
  htbl_tv tv{};
  EXPECT_DEATH(htbl_tv_next(&tv, nullptr, nullptr), "tv->signature == HTBL_SIGNATURE");
  EXPECT_DEATH(
      {
        HTBL* t = htbl_create(MTXID_BAD);
        t->directory[0] = nullptr;  // a missing segment
        htbl_lookup(t, "x");
      },
      "seg != nullptr");
}
