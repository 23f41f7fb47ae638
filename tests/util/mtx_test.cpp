// Memory pools: descriptor table growth, id reuse, the pool tree, block
// records, the out-of-memory path and the fatal assertions.
#include "util/mtx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "tests/support/capture.h"

namespace {

// Fails allocations: skips `skip` of them, then fails `count` (-1: all).
int g_skip = 0;
int g_count = 0;
int fail_hook(size_t) {
  if (g_skip > 0) {
    g_skip--;
    return 0;
  }
  if (g_count == 0) return 0;
  if (g_count > 0) g_count--;
  return 1;
}
void fail_allocs(int skip, int count) {
  g_skip = skip;
  g_count = count;
  mtx_set_fail_hook(fail_hook);
}
void stop_failing() { mtx_set_fail_hook(nullptr); }

std::vector<mtxid> open_n(int n) {
  std::vector<mtxid> ids;
  for (int i = 0; i < n; i++) ids.push_back(MTX_OPEN("test"));
  return ids;
}

TEST(MtxTable, GrowsByHalfAndHandsOutIdsInOrder) {
  std::vector<mtxid> ids = open_n(32);
  for (int i = 0; i < 32; i++) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(mtx_get_stats().table_capacity, 32);
  EXPECT_EQ(MTX_OPEN("33rd"), 32);
  EXPECT_EQ(mtx_get_stats().table_capacity, 48);
  open_n(15);  // ids 33..47
  EXPECT_EQ(mtx_get_stats().table_capacity, 48);
  EXPECT_EQ(MTX_OPEN("49th"), 48);
  EXPECT_EQ(mtx_get_stats().table_capacity, 72);
  EXPECT_EQ(mtx_get_stats().high_water, 49);
  EXPECT_EQ(mtx_get_stats().open_pools, 49);
}

TEST(MtxTable, ClosedIdComesBackFirst) {
  mtxid a = MTX_OPEN("a");
  mtxid b = MTX_OPEN("b");
  mtxid c = MTX_OPEN("c");
  ASSERT_EQ(mtx_close(b), 1);
  EXPECT_FALSE(mtx_is_open(b));
  EXPECT_EQ(MTX_OPEN("again"), b);
  mtx_close(a);
  mtx_close(c);
  // Newest freed first.
  EXPECT_EQ(MTX_OPEN("x"), c);
  EXPECT_EQ(MTX_OPEN("y"), a);
  EXPECT_EQ(MTX_OPEN("z"), 3);
}

// Tree: p with children c1 (older) and c2 (newer); c1 has g1, c2 has g2.
// Close list, pre-order with newest child first: p, c2, g2, c1, g1.
struct Tree {
  mtxid p, c1, c2, g1, g2;
  Tree() {
    p = MTX_OPEN("p");
    c1 = MTX_OPEN("c1");
    c2 = MTX_OPEN("c2");
    g1 = MTX_OPEN("g1");
    g2 = MTX_OPEN("g2");
    mtx_attach(p, c1);
    mtx_attach(p, c2);
    mtx_attach(c1, g1);
    mtx_attach(c2, g2);
  }
};

TEST(MtxTree, CloseClosesDescendantsAndIdsReturnInReverseCloseOrder) {
  Tree t;
  mtxid other = MTX_OPEN("other");
  void* blk = mtx_alloc(t.g1, 16);
  ASSERT_NE(blk, nullptr);
  mtx_close(t.p);
  for (mtxid m : {t.p, t.c1, t.c2, t.g1, t.g2}) EXPECT_FALSE(mtx_is_open(m));
  EXPECT_TRUE(mtx_is_open(other));
  EXPECT_EQ(mtx_get_stats().open_pools, 1);
  for (mtxid want : {t.g1, t.c1, t.g2, t.c2, t.p}) EXPECT_EQ(MTX_OPEN("re"), want);
}

TEST(MtxTree, CloseOfChildDetachesItFromParent) {
  Tree t;
  mtx_close(t.c1);
  EXPECT_TRUE(mtx_is_open(t.p));
  EXPECT_TRUE(mtx_is_open(t.c2));
  EXPECT_FALSE(mtx_is_open(t.g1));
  mtx_close(t.p);  // walks p, c2, g2 only
  EXPECT_EQ(mtx_get_stats().open_pools, 0);
  for (mtxid want : {t.g2, t.c2, t.p, t.g1, t.c1}) EXPECT_EQ(MTX_OPEN("re"), want);
}

TEST(MtxTree, ClearKeepsPoolAndFreesChildren) {
  Tree t;
  mtxid top = MTX_OPEN("top");
  mtx_attach(top, t.p);
  ASSERT_NE(mtx_alloc(t.p, 8), nullptr);
  ASSERT_NE(mtx_alloc(t.p, 8), nullptr);
  ASSERT_EQ(mtx_clear(t.p), 1);
  EXPECT_TRUE(mtx_is_open(t.p));
  EXPECT_EQ(mtx_block_count(t.p), 0);
  EXPECT_EQ(mtx_parent(t.p), top);
  for (mtxid m : {t.c1, t.c2, t.g1, t.g2}) EXPECT_FALSE(mtx_is_open(m));
  for (mtxid want : {t.g1, t.c1, t.g2, t.c2}) EXPECT_EQ(MTX_OPEN("re"), want);
  // The cleared pool has no children: closing it leaves the new pools open.
  mtx_close(t.p);
  EXPECT_EQ(mtx_get_stats().open_pools, 5);
  mtx_close(top);
  EXPECT_EQ(mtx_get_stats().open_pools, 4);
}

TEST(MtxTree, AttachToSelfAndReattach) {
  mtxid a = MTX_OPEN("a");
  mtxid b = MTX_OPEN("b");
  mtxid c = MTX_OPEN("c");
  EXPECT_EQ(mtx_attach(a, a), 1);
  EXPECT_EQ(mtx_parent(a), MTXID_BAD);
  mtx_attach(a, c);
  EXPECT_EQ(mtx_parent(c), a);
  mtx_attach(b, c);
  EXPECT_EQ(mtx_parent(c), b);
  mtx_close(a);
  EXPECT_TRUE(mtx_is_open(c));
  mtx_close(b);
  EXPECT_FALSE(mtx_is_open(c));
  EXPECT_EQ(mtx_parent(MTXID_BAD), MTXID_BAD);
  EXPECT_EQ(mtx_parent(c), MTXID_BAD);  // closed
}

TEST(MtxTree, ReattachRemovesFromTheMiddleOfASiblingList) {
  mtxid p = MTX_OPEN("p");
  mtxid k1 = MTX_OPEN("k1");
  mtxid k2 = MTX_OPEN("k2");
  mtxid k3 = MTX_OPEN("k3");
  mtxid q = MTX_OPEN("q");
  for (mtxid k : {k1, k2, k3}) mtx_attach(p, k);
  mtx_attach(q, k2);
  mtx_close(p);
  EXPECT_TRUE(mtx_is_open(k2));
  EXPECT_FALSE(mtx_is_open(k1));
  EXPECT_FALSE(mtx_is_open(k3));
}

TEST(MtxBlocks, SizeZeroAllocatesOneByte) {
  mtxid m = MTX_OPEN("m");
  void* p = mtx_alloc(m, 0);
  ASSERT_NE(p, nullptr);
  *static_cast<char*>(p) = 'x';
  EXPECT_EQ(mtx_free(m, p), 1);
  EXPECT_EQ(mtx_block_count(m), 0);
  void* q = mtx_alloc(m, 4);
  void* r = mtx_realloc(m, q, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(mtx_has_block(m, r));
  mtx_close(m);
}

TEST(MtxBlocks, FreeMiddleKeepsTheOthers) {
  mtxid m = MTX_OPEN("m");
  void* a = mtx_alloc(m, 10);
  void* b = mtx_alloc(m, 10);
  void* c = mtx_alloc(m, 10);
  mtx_free(m, b);
  EXPECT_EQ(mtx_block_count(m), 2);
  EXPECT_TRUE(mtx_has_block(m, a));
  EXPECT_FALSE(mtx_has_block(m, b));
  EXPECT_TRUE(mtx_has_block(m, c));
  mtx_close(m);  // frees exactly a and c (the sanitizer build checks)
}

TEST(MtxBlocks, ReallocKeepsRecordAndContents) {
  mtxid m = MTX_OPEN("m");
  char* p = static_cast<char*>(mtx_copy(m, "hello", 6));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  char* q = static_cast<char*>(mtx_realloc(m, p, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "hello");
  EXPECT_EQ(mtx_block_count(m), 1);
  EXPECT_TRUE(mtx_has_block(m, q));
  mtx_close(m);
}

TEST(MtxBlocks, MoveOutlivesTheSourcePool) {
  mtxid src = MTX_OPEN("src");
  mtxid dst = MTX_OPEN("dst");
  char* p = static_cast<char*>(mtx_copy(src, "moved", 6));
  void* stay = mtx_alloc(src, 3);
  EXPECT_EQ(mtx_move(dst, src, p), 1);
  EXPECT_FALSE(mtx_has_block(src, p));
  EXPECT_TRUE(mtx_has_block(src, stay));
  EXPECT_TRUE(mtx_has_block(dst, p));
  mtx_close(src);
  EXPECT_STREQ(p, "moved");  // still valid (the sanitizer build checks)
  mtx_close(dst);
}

TEST(MtxBlocks, SmallBlockListsAreKeptLargeOnesFreed) {
  struct Case {
    int blocks;
    int32_t capacity_after_reopen;
  } cases[] = {{4, 4}, {5, 6}, {28, 28}, {29, 0}};  // lists grow 4, 6, 9, 13, 19, 28, 42
  for (const Case& c : cases) {
    mtxid m = MTX_OPEN("m");
    for (int i = 0; i < c.blocks; i++) ASSERT_NE(mtx_alloc(m, 1), nullptr);
    mtx_close(m);
    mtxid again = MTX_OPEN("again");
    ASSERT_EQ(again, m);
    EXPECT_EQ(mtx_block_capacity(again), c.capacity_after_reopen) << c.blocks;
    mtx_close(again);
  }
}

TEST(MtxBlocks, DeepAndWideTreesClose) {
  // More pools than the close list's first 128 entries, in a chain and fanned.
  mtxid root = MTX_OPEN("root");
  mtxid prev = root;
  for (int i = 0; i < 300; i++) {
    mtxid m = MTX_OPEN("chain");
    mtx_attach(prev, m);
    ASSERT_NE(mtx_alloc(m, 5), nullptr);
    prev = m;
  }
  for (int i = 0; i < 300; i++) mtx_attach(root, MTX_OPEN("fan"));
  mtx_close(root);
  EXPECT_EQ(mtx_get_stats().open_pools, 0);
}

// --- Out of memory -------------------------------------------------------

TEST(MtxNomem, WithoutCallbackPrintsAndPushes101) {
  mtxid m = MTX_OPEN("m");
  fail_allocs(1, 1);  // the block list is had, the block is not
  Capture err(2);
  EXPECT_EQ(mtx_alloc(m, 100), nullptr);
  // The line itself, then message 101 flushed through the default handler.
  EXPECT_EQ(err.take(), "Out of memory\nOut of memory\n");
  stop_failing();
  EXPECT_EQ(mtx_block_count(m), 0);
  EXPECT_TRUE(emi_empty(0));
}

int g_calls = 0;
std::vector<int> g_first_flags;
int answer_zero() {
  g_calls++;
  g_first_flags.push_back(mtx_nomem_first());
  return 0;
}
int retry_until_third() {
  g_calls++;
  g_first_flags.push_back(mtx_nomem_first());
  return 1;
}
int remove_self() {
  g_calls++;
  mtx_set_nomem_callback(nullptr);
  return 1;
}

TEST(MtxNomem, CallbackAnsweringZeroGivesUpSilently) {
  mtxid m = MTX_OPEN("m");
  mtx_set_nomem_callback(answer_zero);
  fail_allocs(1, -1);
  Capture err(2);
  EXPECT_EQ(mtx_alloc(m, 100), nullptr);
  EXPECT_EQ(err.take(), "");
  stop_failing();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_first_flags, std::vector<int>{1});
  EXPECT_EQ(mtx_nomem_first(), 0);
  EXPECT_TRUE(emi_empty(0));
}

TEST(MtxNomem, CallbackRetriesUntilTheAllocationSucceeds) {
  mtxid m = MTX_OPEN("m");
  mtx_set_nomem_callback(retry_until_third);
  fail_allocs(1, 3);  // the first try and two retries fail
  Capture err(2);
  void* p = mtx_alloc(m, 100);
  EXPECT_EQ(err.take(), "");
  stop_failing();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(mtx_has_block(m, p));
  EXPECT_EQ(g_first_flags, (std::vector<int>{1, 0, 0}));
  mtx_close(m);
}

TEST(MtxNomem, CallbackThatRemovesItselfEndsOnTheNoCallbackPath) {
  mtxid m = MTX_OPEN("m");
  mtx_set_nomem_callback(remove_self);
  fail_allocs(1, 2);  // the first try and the retry
  Capture err(2);
  EXPECT_EQ(mtx_alloc(m, 100), nullptr);
  EXPECT_EQ(err.take(), "Out of memory\nOut of memory\n");
  stop_failing();
  EXPECT_EQ(g_calls, 1);
}

TEST(MtxNomem, FailedReallocKeepsTheOldBlock) {
  struct Case {
    mtx_nomem_fn callback;
    const char* text;
  } cases[] = {
      // Out-of-memory path, then 101 pushed and flushed by the resize itself.
      {nullptr, "Out of memory\nOut of memory\nOut of memory\n"},
      {answer_zero, "Out of memory\n"},
  };
  for (const Case& c : cases) {
    mtx_set_nomem_callback(c.callback);
    mtxid m = MTX_OPEN("m");
    char* p = static_cast<char*>(mtx_copy(m, "keep", 5));
    fail_allocs(0, 1);
    Capture err(2);
    EXPECT_EQ(mtx_realloc(m, p, 1 << 20), nullptr);
    EXPECT_EQ(err.take(), c.text);
    stop_failing();
    EXPECT_TRUE(mtx_has_block(m, p));
    EXPECT_STREQ(p, "keep");
    mtx_close(m);
  }
}

TEST(MtxNomem, BlockListThatCannotGrowRecordsNothing) {
  mtx_set_nomem_callback(answer_zero);
  mtxid m = MTX_OPEN("m");
  for (int i = 0; i < 4; i++) mtx_alloc(m, 1);
  fail_allocs(0, 1);  // the list's growth
  Capture err(2);
  EXPECT_EQ(mtx_alloc(m, 1), nullptr);
  EXPECT_EQ(err.take(), "Out of memory\n");
  stop_failing();
  EXPECT_EQ(mtx_block_count(m), 4);

  // mtx_move into a full list: 0, the block stays in the source.
  mtxid src = MTX_OPEN("src");
  void* b = mtx_alloc(src, 1);
  fail_allocs(0, 1);
  Capture err2(2);
  EXPECT_EQ(mtx_move(m, src, b), 0);
  EXPECT_EQ(err2.take(), "Out of memory\n");
  stop_failing();
  EXPECT_TRUE(mtx_has_block(src, b));
  EXPECT_FALSE(mtx_has_block(m, b));
  mtx_close(m);
  mtx_close(src);
}

TEST(MtxNomem, OpenFailsWhenTheTableCannotBeHad) {
  mtx_set_nomem_callback(answer_zero);
  fail_allocs(0, 1);
  EXPECT_EQ(MTX_OPEN("first"), MTXID_BAD);
  stop_failing();
  std::vector<mtxid> ids = open_n(32);
  EXPECT_EQ(ids.back(), 31);
  fail_allocs(0, 1);
  EXPECT_EQ(MTX_OPEN("33rd"), MTXID_BAD);
  stop_failing();
  EXPECT_EQ(mtx_get_stats().table_capacity, 32);
  EXPECT_EQ(mtx_get_stats().open_pools, 32);
  mtx_close(ids[5]);
  EXPECT_EQ(MTX_OPEN("reused"), 5);  // lists unchanged by the failure
  EXPECT_EQ(MTX_OPEN("33rd"), 32);
}

// A clock that the fake sleeper advances.
int64_t g_now = 1000;
int g_sleeps = 0;
int64_t fake_clock() { return g_now; }
void fake_sleep(int s) {
  g_sleeps++;
  g_now += s;
}
int retrying_callback() {
  static const mtx_retry_texts texts = {"Out of memory, re-trying...\n", "Re-trying...\n",
                                        "Aborting...\n"};
  return mtx_nomem_retry(texts);
}

TEST(MtxNomem, RetryingCallbackWaitsTenSecondsAndGivesUpAfter300) {
  mtx_set_retry_clock(fake_clock, fake_sleep);
  mtx_set_nomem_callback(retrying_callback);
  mtxid m = MTX_OPEN("m");
  fail_allocs(1, -1);
  Capture err(2);
  EXPECT_EQ(mtx_alloc(m, 64), nullptr);
  stop_failing();
  std::string want = "Out of memory, re-trying...\n";
  for (int i = 0; i < 30; i++) want += "Re-trying...\n";  // at 10 .. 300 s
  want += "Aborting...\n";                                 // at 310 s
  EXPECT_EQ(err.take(), want);
  EXPECT_EQ(g_sleeps, 31);

  // A later failure starts its own 300 seconds; here the retry succeeds.
  fail_allocs(0, 2);
  Capture err2(2);
  EXPECT_NE(mtx_alloc(m, 64), nullptr);
  stop_failing();
  EXPECT_EQ(err2.take(), "Out of memory, re-trying...\nRe-trying...\n");
  mtx_close(m);
}

// --- Fatal assertions ----------------------------------------------------

using MtxDeath = ::testing::Test;

TEST(MtxDeath, BlockNotInThePool) {
  mtxid a = MTX_OPEN("a");
  mtxid b = MTX_OPEN("b");
  void* p = mtx_alloc(a, 4);
  int local = 0;
  EXPECT_DEATH(mtx_free(b, p), "Assertion failed: .*not recorded.*mtx_test.cpp");
  EXPECT_DEATH(mtx_realloc(b, p, 8), "Assertion failed: .*not recorded");
  EXPECT_DEATH(mtx_move(a, b, p), "Assertion failed: .*not recorded");
  EXPECT_DEATH(mtx_free(a, &local), "Assertion failed: .*not recorded");
  EXPECT_DEATH(mtx_copy(a, "x", 0), "Assertion failed: size > 0");
  mtx_close(a);
  mtx_close(b);
}

TEST(MtxDeath, ClosingAFreePoolOrNoPool) {
  mtxid a = MTX_OPEN("a");
  mtx_close(a);
  EXPECT_DEATH(mtx_close(a), "Assertion failed: .*open");
  EXPECT_DEATH(mtx_clear(a), "Assertion failed: .*open");
  EXPECT_DEATH(mtx_close(MTXID_BAD), "Assertion failed");
  EXPECT_DEATH(mtx_alloc(-1, 4), "Assertion failed");
}

TEST(MtxDeath, AttachBelowOwnDescendant) {
  Tree t;
  EXPECT_DEATH(mtx_attach(t.g1, t.p), "Assertion failed: .*own descendant");
  EXPECT_DEATH(mtx_attach(t.c1, t.p), "Assertion failed: .*own descendant");
  mtx_attach(t.c2, t.g1);  // moving a subtree sideways is fine
  EXPECT_EQ(mtx_parent(t.g1), t.c2);
}

TEST(MtxDeath, RunningOutOfIdsStopsWithMessage100) {
  mtx_set_id_limit_for_tests(3);
  open_n(3);
  EXPECT_EXIT(MTX_OPEN("fourth"), ::testing::ExitedWithCode(1),
              "^The Kivran interpreter has run out of mtx ids.\n$");
}

TEST(MtxMisc, DumpDoesNothing) {
  mtxid m = MTX_OPEN("m");
  EXPECT_EQ(mtx_dump(m, "ignored"), 1);
}

}  // namespace

namespace {

// A block whose first int counts its holders, for the drop hook.
int drop_counted(void* block) { return --*static_cast<int*>(block) == 0; }

}  // namespace

// A shared block lives while any pool holds a record of it: closing the pool
// that allocated it leaves it to the others, and the last release frees it
// (the sanitizer build sees a leak or a second free).
TEST(MtxShared, BlockGoesWithItsLastHolder) {
  mtx_set_drop_hook(drop_counted);
  mtxid a = MTX_OPEN(a), b = MTX_OPEN(b), c = MTX_OPEN(c);
  auto* block = static_cast<int*>(mtx_alloc(a, sizeof(int)));
  ASSERT_NE(block, nullptr);
  *block = 3;
  ASSERT_TRUE(mtx_share(a, block, 4));
  ASSERT_TRUE(mtx_hold(b, block));
  ASSERT_TRUE(mtx_hold(b, block));
  EXPECT_TRUE(mtx_has_block(a, block));
  EXPECT_EQ(mtx_block_count(b), 2);
  mtx_close(a);
  EXPECT_EQ(*block, 2);
  ASSERT_TRUE(mtx_move(c, b, block));
  EXPECT_EQ(mtx_block_count(b), 1);
  EXPECT_TRUE(mtx_has_block(c, block));
  mtx_release(c, block);
  EXPECT_EQ(*block, 1);
  // The last holder may take the block back as its own, then free it plainly.
  mtx_unshare(b, block);
  mtx_free(b, block);
  EXPECT_EQ(mtx_block_count(b), 0);
  mtx_close(b);
  mtx_close(c);
  mtx_set_drop_hook(nullptr);
}

// Only the pool's newest records are searched when a block is first shared.
TEST(MtxShared, ShareLooksAtTheNewestRecordsOnly) {
  mtxid a = MTX_OPEN(a);
  void* old = mtx_alloc(a, 8);
  for (int i = 0; i < 4; i++) mtx_alloc(a, 8);
  EXPECT_FALSE(mtx_share(a, old, 4));
  EXPECT_TRUE(mtx_share(a, old, 5));
  mtx_unshare(a, old);
  mtx_close(a);
}
