// The event filter: the whole-word search, the once-read model attribute
// no_or_event_attrs and its guards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dval.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_words.h"
#include "tests/support/engine_fixture.h"

namespace {

TEST(MgrsWords, WholeWordsOnly) {
  struct {
    const char* text;
    const char* word;
    int found;
  } cases[] = {
      {"comment status", "status", 1},
      {"comment status", "comment", 1},
      {"comment status", "status_x", 0},
      {"comment status", "comment2", 0},
      {"comment status", "ment", 0},
      {"comment status", "stat", 0},
      {"status", "status", 1},
      {"", "status", 0},
      {"status", "", 0},
      {"  status\t", "status", 1},
      {"a\nstatus\nb", "status", 1},
      {"x_status status", "status", 1},  // the search goes on after a hit inside a word
      {"statusstatus status", "status", 1},
      {"statusstatus", "status", 0},
      {"Status", "status", 0},  // case counts
      {"comment,status", "status", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mgrs_has_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

// What the seam's attribute read answers.
enum class Answer { text, none, fail, integer, nested };
struct Reads {
  Answer answer = Answer::text;
  std::string text = "comment status";
  int calls = 0;
  int last_cv = 0;
  std::string last_name;
};
Reads g_reads;

int read_attr(int32_t cv, const char* name, mtxid pool, dval* value) {
  g_reads.calls++;
  g_reads.last_cv = cv;
  g_reads.last_name = name;
  EMI_PUSH(2, 4301, "a refusal inside the read");
  switch (g_reads.answer) {
    case Answer::text:
      dstr_make_value(pool, value, g_reads.text.c_str(), int32_t(g_reads.text.size()));
      dval_set_generic(value, 1);
      return 1;
    case Answer::none:
      dval_set(value, BT_VOID, INIT, MTXID_BAD, 0);
      return 1;
    case Answer::fail:
      return 0;
    case Answer::integer:
      dval_set(value, BT_INTEGER, INIT, MTXID_BAD, 5);
      dval_set_generic(value, 1);
      return 1;
    case Answer::nested:
      // Method code behind the read raises an attribute event of its own.
      mgrs_send_event(3, BT_CV, cv, BT_VOID, 0, "status");
      dstr_make_value(pool, value, "status", 6);
      dval_set_generic(value, 1);
      return 1;
  }
  return 0;
}
const mgrs_filter_reads kReads = {nullptr, read_attr};

class MgrsFilter : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    g_reads = Reads{};
    mgrs_set_filter_reads(&kReads);
  }
  // Loads an entry into the permanent part of the component-version cache.
  void fill_permanent_cache() {
    dbs_set_perm_cache_mode(1);
    ASSERT_NE(dbcv_fetch_cvinfo(tm_.model), nullptr);
    dbs_set_perm_cache_mode(0);
    ASSERT_TRUE(dbcv_cache_nonempty());
  }
  int wanted(int kind, const char* name) { return mgrs_event_wanted(kind, BT_CV, tm_.F1, BT_VOID, 0, name); }
};

TEST_F(MgrsFilter, NamesInTheModelAttributeAreNotSent) {
  fill_permanent_cache();
  struct {
    int kind;
    const char* name;
    int wanted;
  } cases[] = {
      {3, "status", 0}, {0, "comment", 0}, {1, "status", 0}, {30, "comment", 0},
      {3, "status_x", 1}, {3, "comment2", 1}, {3, "owner", 1}, {3, "Status", 1},
      {5, "status", 1}, {9, "status", 1}, {11, "status", 1}, {2, "status", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(wanted(c.kind, c.name), c.wanted) << c.kind << " " << c.name;
  // Read once, from the model of the event's object, leaving no messages.
  EXPECT_EQ(g_reads.calls, 1);
  EXPECT_EQ(g_reads.last_cv, tm_.model);
  EXPECT_EQ(g_reads.last_name, "no_or_event_attrs");
  EXPECT_TRUE(pushed().empty());
  // Sending goes through the same filter.
  mgrs_send_event(3, BT_CV, tm_.F1, BT_VOID, 0, "status");
  mgrs_send_event(3, BT_CV, tm_.F1, BT_VOID, 0, "status_x");
  EXPECT_EQ(take_events(),
            std::vector<std::string>{"Report_event 3 compver#" + std::to_string(tm_.F1) + " status_x true"});
}

TEST_F(MgrsFilter, NothingIsReadWhileThePermanentCacheIsEmpty) {
  ASSERT_FALSE(dbcv_cache_nonempty());
  EXPECT_EQ(wanted(3, "status"), 1);
  EXPECT_EQ(wanted(0, "comment"), 1);
  EXPECT_EQ(g_reads.calls, 0);
  fill_permanent_cache();
  EXPECT_EQ(wanted(3, "status"), 0);
  EXPECT_EQ(g_reads.calls, 1);
}

TEST_F(MgrsFilter, WhatTheReadAnswersDecidesWhetherTheTextIsKnown) {
  // answer, the event's fate, whether the text is known afterwards (no
  // second read).
  struct {
    Answer answer;
    int wanted;
    bool known;
  } cases[] = {
      {Answer::text, 0, true},
      {Answer::none, 1, true},  // no value: an empty text for the process
      {Answer::fail, 1, false},
      {Answer::integer, 1, false},
  };
  fill_permanent_cache();
  for (const auto& c : cases) {
    mgrs_reset_filter();
    g_reads.calls = 0;
    g_reads.answer = c.answer;
    EXPECT_EQ(wanted(3, "status"), c.wanted) << int(c.answer);
    g_reads.answer = Answer::text;
    EXPECT_EQ(wanted(3, "status"), c.known ? c.wanted : 0) << int(c.answer);
    EXPECT_EQ(g_reads.calls, c.known ? 1 : 2) << int(c.answer);
    EXPECT_TRUE(pushed().empty());
  }
}

TEST_F(MgrsFilter, TheReadCannotStartItselfAgain) {
  fill_permanent_cache();
  g_reads.answer = Answer::nested;
  EXPECT_EQ(wanted(3, "status"), 0);
  EXPECT_EQ(g_reads.calls, 1);
  // The nested event was wanted and sent; no message is left behind.
  EXPECT_EQ(take_events(),
            std::vector<std::string>{"Report_event 3 compver#" + std::to_string(tm_.model) + " status true"});
  EXPECT_TRUE(pushed().empty());
}

TEST_F(MgrsFilter, WithoutAnAttributeReadEveryEventIsWanted) {
  mgrs_set_filter_reads(nullptr);
  fill_permanent_cache();
  EXPECT_EQ(wanted(3, "status"), 1);
  EXPECT_TRUE(pushed().empty());
}

}  // namespace
