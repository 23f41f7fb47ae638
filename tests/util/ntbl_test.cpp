/*
 * Exercises a table that gives each new name a rising number and finds items by name or by number,
 * through growth, deletion and reset. The cases build a table with ntbl_create and end with
 * ntbl_destroy, unless closing a parent pool or a failed growth has already freed it. items_of
 * walks a table by traversal, so contents and order can be compared in one step. Memory checks use
 * pool ids and block counts, and an id has to be copied out before its table goes away.
 */
#include "util/ntbl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
  int32_t number;
  std::string name;
  uintptr_t value;
  bool operator==(const Item&) const = default;
};

// Items come in array order. A return of 0 ends the loop, and by then the traversal has freed
// itself, so there is no close call and tv must not be used again.
std::vector<Item> items_of(NTBL* t) {
  std::vector<Item> items;
  ntblt* tv = ntbl_tv_open(t);
  const char* name;
  uintptr_t value;
  for (int32_t n; (n = ntbl_tv_next(tv, &name, &value)) != 0;) items.push_back({n, name, value});
  return items;
}

}  // namespace

TEST(Ntbl, AddLookupGet) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->capacity, 10);
  EXPECT_EQ(ntbl_add(t, "one", 11), 1);
  EXPECT_EQ(ntbl_add(t, "two", 22), 2);
  EXPECT_EQ(ntbl_add(t, "three", 33), 3);
  EXPECT_EQ(ntbl_add(t, "two", 222), 2);  // keeps its number, takes the new value
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(ntbl_lookup(t, "two"), 222u);
  EXPECT_EQ(ntbl_lookup(t, "four"), 0u);

  const char* name = nullptr;
  uintptr_t value = 0;
  EXPECT_EQ(ntbl_get(t, 3, &name, &value), 1);
  EXPECT_STREQ(name, "three");
  EXPECT_EQ(value, 33u);
  EXPECT_EQ(ntbl_get(t, 1, nullptr, nullptr), 1);
  // Numbers that name no item, inside and outside the array's bounds.
  for (int32_t n : {0, 4, -1, 9, 10, 1000, INT32_MIN, INT32_MAX})
    EXPECT_EQ(ntbl_get(t, n, &name, &value), 0) << n;
  ntbl_destroy(t);
}

TEST(Ntbl, GrowsByHalf) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(ntbl_add(t, ("n" + std::to_string(i)).c_str(), i), i + 1);
  // Growth adds half the capacity, rounded down: the 11th item takes 10 to 10 + 5 = 15, the 16th
  // takes 15 to 15 + 7 = 22.
  EXPECT_EQ(t->capacity, 15);
  for (int i = 11; i < 16; ++i) ASSERT_EQ(ntbl_add(t, ("n" + std::to_string(i)).c_str(), i), i + 1);
  EXPECT_EQ(t->capacity, 22);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(ntbl_lookup(t, ("n" + std::to_string(i)).c_str()), uintptr_t(i));
  ntbl_destroy(t);
}

TEST(Ntbl, DeleteMovesTheLastItem) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  for (const char* n : {"a", "b", "c", "d"}) ntbl_add(t, n, n[0]);
  EXPECT_EQ(ntbl_delete(t, "b"), 1);
  EXPECT_EQ(ntbl_delete(t, "b"), 0);
  // The last item fills the gap, so a, b, c, d without b becomes a, d, c. Here d stands second but
  // keeps number 4, so a number is not an array position.
  std::vector<Item> want = {{1, "a", 'a'}, {4, "d", 'd'}, {3, "c", 'c'}};
  EXPECT_EQ(items_of(t), want);
  // Lookup by number still finds items that moved.
  const char* name;
  EXPECT_EQ(ntbl_get(t, 4, &name, nullptr), 1);
  EXPECT_STREQ(name, "d");
  EXPECT_EQ(ntbl_get(t, 2, &name, nullptr), 0);
  // A name added again gets a fresh number.
  EXPECT_EQ(ntbl_add(t, "b", 'b'), 5);
  ntbl_destroy(t);
}

TEST(Ntbl, ResetKeepsCounting) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  ntbl_add(t, "x", 1);
  ntbl_add(t, "y", 2);
  EXPECT_EQ(ntbl_reset(t), 1);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(mtx_parent(t->names_pool), t->pool);
  EXPECT_EQ(ntbl_lookup(t, "x"), 0u);
  EXPECT_TRUE(items_of(t).empty());
  EXPECT_EQ(ntbl_add(t, "x", 3), 3);  // not 1
  ntbl_destroy(t);
}

TEST(Ntbl, TraversalFreesItselfAtTheEnd) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  ntbl_add(t, "only", 7);
  // Taken before the traversal opens, so an equal count at the end shows that its memory was given
  // back.
  int32_t blocks = mtx_block_count(t->pool);
  ntblt* tv = ntbl_tv_open(t);
  ASSERT_NE(tv, nullptr);
  EXPECT_EQ(ntbl_tv_next(tv, nullptr, nullptr), 1);
  EXPECT_EQ(ntbl_tv_next(tv, nullptr, nullptr), 0);
  EXPECT_EQ(mtx_block_count(t->pool), blocks);
  ntbl_destroy(t);
}

TEST(Ntbl, PoolHangsBelowParent) {
  mtxid parent = MTX_OPEN("test");
  NTBL* t = ntbl_create(parent);
  ASSERT_NE(t, nullptr);
  mtxid own = t->pool, names = t->names_pool;
  EXPECT_EQ(mtx_parent(own), parent);
  EXPECT_EQ(mtx_parent(names), own);
  mtx_close(parent);
  EXPECT_FALSE(mtx_is_open(own));
  EXPECT_FALSE(mtx_is_open(names));
}

TEST(Ntbl, FailedGrowthFreesTheTable) {
  NTBL* t = ntbl_create(MTXID_BAD);
  ASSERT_NE(t, nullptr);
  // Copied now because the failed add frees the whole table; after it t must not be touched, not
  // even by ntbl_destroy.
  mtxid own = t->pool;
  for (int i = 0; i < 10; ++i) ASSERT_NE(ntbl_add(t, ("n" + std::to_string(i)).c_str(), i), 0);
  mtx_set_nomem_callback([] { return 0; });
  // Only the growth of the item array fails.
  mtx_set_fail_hook([](size_t n) { return n == 15 * sizeof(NTBL_ITEM) ? 1 : 0; });
  EXPECT_EQ(ntbl_add(t, "eleventh", 11), 0);
  mtx_set_fail_hook(nullptr);
  EXPECT_FALSE(mtx_is_open(own));
}

TEST(NtblDeathTest, BadHandles) {
  NTBL fake{};
  EXPECT_DEATH(ntbl_lookup(&fake, "x"), "t->signature == NTBL_SIGNATURE");
  EXPECT_DEATH(ntbl_add(nullptr, "x", 1), "Illegal nil pointer");
  ntblt tv{};
  EXPECT_DEATH(ntbl_tv_next(&tv, nullptr, nullptr), "tv->signature == NTBL_SIGNATURE");
}
