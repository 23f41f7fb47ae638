// The event-kind table and the texts the events carry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kiv/dval.h"
#include "mgrs/mgrs_events.h"

namespace {

// The table ends at an entry with a negative kind. A kind listed twice fails the insert, and the
// lookup must return the table's own entry, not merely an equal one.
TEST(MgrsEvents, KindTable) {
  std::set<int> kinds;
  for (const mgrs_event_kind* k = mgrs_event_kinds; k->kind >= 0; k++) {
    EXPECT_TRUE(kinds.insert(k->kind).second) << k->kind;
    EXPECT_EQ(mgrs_event_kind_of(k->kind), k);
  }
  std::set<int> expected;
  // The set holds 0 to 17 and seven more from 30 on, 25 kinds. Comparing whole sets catches a
  // missing kind as well as an extra one; 18 and 31 lie in the gaps.
  for (int k = 0; k <= 17; k++) expected.insert(k);
  for (int k : {30, 32, 33, 34, 35, 36, 37}) expected.insert(k);
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(mgrs_event_kind_of(18), nullptr);
  EXPECT_EQ(mgrs_event_kind_of(31), nullptr);

  // A text argument does not make an attribute event: kinds 0 and 2 both carry text on a component
  // version, but just 0 counts as one.
  struct {
    int kind, object_bt;
    mgrs_arg_shape arg;
    int attr;
  } rows[] = {
      {0, BT_CV, mgrs_arg_shape::text, 1},      {2, BT_CV, mgrs_arg_shape::text, 0},
      {3, BT_CV, mgrs_arg_shape::text, 1},      {4, BT_CV, mgrs_arg_shape::compver, 0},
      {5, BT_CV, mgrs_arg_shape::none, 0},      {11, BT_CV, mgrs_arg_shape::text, 0},
      {12, BT_CV, mgrs_arg_shape::bindsite, 0}, {14, BT_BSITE, mgrs_arg_shape::none, 0},
      {17, BT_BSITE, mgrs_arg_shape::none, 0},  {30, BT_CV, mgrs_arg_shape::text, 1},
      {34, BT_CV, mgrs_arg_shape::text, 0},     {37, BT_CV, mgrs_arg_shape::compver, 0},
  };
  for (const auto& r : rows) {
    const mgrs_event_kind* k = mgrs_event_kind_of(r.kind);
    ASSERT_NE(k, nullptr) << r.kind;
    EXPECT_EQ(k->object_bt, r.object_bt) << r.kind;
    EXPECT_EQ(k->arg, r.arg) << r.kind;
    EXPECT_EQ(mgrs_is_attr_event(r.kind), r.attr) << r.kind;
  }
}

TEST(MgrsEvents, Texts) {
  // Each sub-binding adds three numbers after the four of the main binding. A zero is written out,
  // not skipped, so every number keeps its place: {9, 0, 10} becomes 9:0:10.
  const mgrs_sub_binding subs[] = {{7, 8, 0}, {9, 0, 10}};
  struct {
    std::string got, want;
  } cases[] = {
      {mgrs_text_attr_renamed("old", "new"), "old\nnew"},
      {mgrs_text_attr_renamed("", "x"), "\nx"},
      {mgrs_text_cv_deleted("sys", "file", "a.c", "1"), "sys/file/a.c/1"},
      {mgrs_text_binding(700, 642, 0, 641), "700:642:0:641"},
      {mgrs_text_binding(700, 0, 642, 641), "700:0:642:641"},
      {mgrs_text_binding(700, 643, 642, 641, subs, 2), "700:643:642:641:7:8:0:9:0:10"},
      {mgrs_text_relation(612, "uses"), "612:uses"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
