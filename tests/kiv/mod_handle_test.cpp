// The registry of native handles: ids of one kind only, stale and made-up
// ids refused, dependants freed with their owner.
#include "kiv/mod_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> released;
void note(void* p) { released.push_back(static_cast<const char*>(p)); }

TEST(ModHandle, IdsAreCheckedByKindAndGeneration) {
  released.clear();
  char a[] = "a", b[] = "b";
  uint32_t ia = modh_new(modh_kind::stream, a, note);
  ASSERT_NE(ia, 0u);
  EXPECT_GT(int32_t(ia), 0);  // interpreted code holds it as a positive integer
  EXPECT_EQ(modh_get(modh_kind::stream, ia), a);
  EXPECT_EQ(modh_get(modh_kind::pipe, ia), nullptr);  // another kind
  const uint32_t forged[] = {0, 1, 2, ia + 1, ia ^ 0x10000, ia | 0x80000000u, 0xffffffffu};
  for (uint32_t f : forged) EXPECT_EQ(modh_get(modh_kind::stream, f), nullptr) << f;

  EXPECT_EQ(modh_free(modh_kind::pipe, ia), 0);
  EXPECT_EQ(modh_free(modh_kind::stream, ia), 1);
  EXPECT_EQ(modh_free(modh_kind::stream, ia), 0);
  EXPECT_EQ(released, std::vector<std::string>{"a"});
  // The slot is used again under a new generation: the old id stays dead.
  uint32_t ib = modh_new(modh_kind::stream, b, note);
  EXPECT_NE(ib, ia);
  EXPECT_EQ(ib & 0xffff, ia & 0xffff);
  EXPECT_EQ(modh_get(modh_kind::stream, ia), nullptr);
  EXPECT_EQ(modh_get(modh_kind::stream, ib), b);
  modh_free(modh_kind::stream, ib);
}

TEST(ModHandle, FreeingAnOwnerFreesItsDependantsFirst) {
  released.clear();
  char rules[] = "rules", s1[] = "scan1", s2[] = "scan2";
  uint32_t r = modh_new(modh_kind::rules, rules, note);
  uint32_t a = modh_new(modh_kind::scan, s1, note, r);
  uint32_t b = modh_new(modh_kind::scan, s2, note, r);
  EXPECT_EQ(modh_free(modh_kind::scan, a), 1);
  EXPECT_EQ(modh_free(modh_kind::rules, r), 1);
  EXPECT_EQ(modh_get(modh_kind::scan, b), nullptr);
  EXPECT_EQ(released, (std::vector<std::string>{"scan1", "scan2", "rules"}));
  EXPECT_EQ(modh_count(modh_kind::scan), 0);
}

TEST(ModHandle, AFullRegistryRefuses) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < MODH_MAX + 1; i++) {
    uint32_t id = modh_new(modh_kind::monitor, nullptr, nullptr);
    if (!id) break;
    ids.push_back(id);
  }
  EXPECT_LE(ids.size(), size_t(MODH_MAX));
  EXPECT_EQ(modh_new(modh_kind::monitor, nullptr, nullptr), 0u);
  for (uint32_t id : ids) modh_free(modh_kind::monitor, id);
  EXPECT_EQ(modh_count(modh_kind::monitor), 0);
}

}  // namespace
