// Status permissions and transitions: the permission check with its
// messages, the transition table, status names, the status change, the
// legal states, the status cache and the refusals of unusable calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acs/acs.h"
#include "tests/acs/acs_fake.h"
#include "tests/kiv/emi_lines.h"

namespace {

using namespace acsfake;
using Lines = std::vector<std::string>;

// Starts each test with the tables loaded, checks on, and object 7 of ann in status work. The
// session's privilege is -1 at first, which holds every bit including the administrator's, so
// tests of refusals have to lower it.
class AcsStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    install();
    ASSERT_TRUE(emilines::start());
    ASSERT_EQ(load_tables(), 1);
    acs_enable(1);
    add_file(7, WORK);
  }
  void TearDown() override {
    emilines::stop();
    acs_reset_all();
    acs_set_host(nullptr);
  }
  // The messages in the order they were pushed (a flush prints from the top).
  static Lines flush() {
    Lines printed = emilines::flush();
    return Lines(printed.rbegin(), printed.rend());
  }
};

// The status code is itself the set of permissions, and what is missing is what was asked for
// without those bits. READONLY is 0x01, read alone, so asking for write and derive reports both;
// WORK is 0x0f and grants both. Bits from 0x01 to 0x80 have names, and 0x100 is reported with an
// empty one. Ownership helps only while the private bit 0x20 is set, which is why ann may write
// under PRIVATE (0x21) but not under READONLY.
TEST_F(AcsStatus, PermissionChecksReportMissingBitsLowestFirst) {
  const std::string on = " access to object version: KV/file/x/1.";
  struct Case {
    const char* what;
    std::string status;
    int32_t bits;
    int32_t priv;
    std::string user;
    std::string name;
    int expect;
    Lines messages;
  } cases[] = {
      {"all granted", std::to_string(WORK), ACS_WRITE | ACS_DERIVE, 0x9, "bob", "KV/file/x/1", 1, {}},
      {"two missing, lowest first", std::to_string(READONLY), ACS_DERIVE | ACS_WRITE, 0x9, "bob",
       "KV/file/x/1", 0, {"2:Don't have 'write'" + on, "2:Don't have 'derive'" + on}},
      {"every named bit", "0", 0xff, 0, "bob", "KV/file/x/1", 0,
       {"2:Don't have 'read'" + on, "2:Don't have 'write'" + on, "2:Don't have 'bind'" + on,
        "2:Don't have 'derive'" + on, "2:Don't have 'static'" + on, "2:Don't have 'private'" + on,
        "2:Don't have 'eval'" + on, "2:Don't have 'default'" + on}},
      {"a bit without a name", std::to_string(WORK), 0x100, 0, "bob", "KV/file/x/1", 0,
       {"2:Don't have ''" + on}},
      {"administrator privilege", "0", ACS_WRITE, 0x2000, "bob", "KV/file/x/1", 1, {}},
      {"privilege -1 holds every bit", "0", ACS_WRITE, -1, "bob", "KV/file/x/1", 1, {}},
      {"private, its owner", std::to_string(PRIVATE), ACS_WRITE, 0x9, "ann", "KV/file/x/1", 1, {}},
      {"private, another user", std::to_string(PRIVATE), ACS_WRITE, 0x9, "bob", "KV/file/x/1", 0,
       {"2:Don't have 'write'" + on}},
      {"owner without the private bit", std::to_string(READONLY), ACS_WRITE, 0x9, "ann", "KV/file/x/1",
       0, {"2:Don't have 'write'" + on}},
      {"no name to be had", std::to_string(READONLY), ACS_WRITE, 0x9, "bob", "", 0,
       {"2:Don't have 'write' access to object version: requested object version."}},
      {"text without digits is code 0", "frozen", ACS_READ, 0x9, "bob", "KV/file/x/1", 0,
       {"2:Don't have 'read'" + on}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world().objects[7].status = c.status;
    world().objects[7].name = c.name;
    world().priv = c.priv;
    world().user = c.user;
    // The status was changed directly in the fake, so without this the check would use the code
    // cached for object 7 in the case before.
    acs_reset_status_cache();
    EXPECT_EQ(acs_chk_access(7, c.bits), c.expect);
    EXPECT_EQ(flush(), c.messages);
  }
}

// Separates the ways a check ends without comparing bits. Checks that are switched off and object
// 0 pass; an unreadable status is refused without a message, and object -1 is refused with one.
TEST_F(AcsStatus, PermissionChecksThatNeedNoStatusOrRefuse) {
  world().objects[8] = Object{"1", "ann"};
  world().objects[8].unreadable = true;
  struct Case {
    const char* what;
    bool enabled;
    cvid cv;
    int expect;
    Lines messages;
  } cases[] = {
      {"disabled", false, 8, 1, {}},
      {"no object", true, 0, 1, {}},
      {"unreadable status", true, 8, 0, {}},
      {"the bad object", true, -1, 0, {"2:Access check on the bad object version -1."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acs_enable(1);
    // Switching off needs the administrator privilege, so it is lent for the call and then set to
    // 0. A check that passes afterwards cannot owe that to the privilege.
    world().priv = 0x2000;
    ASSERT_EQ(acs_enable(c.enabled), 1);
    world().priv = 0;
    EXPECT_EQ(acs_chk_access(c.cv, ACS_WRITE), c.expect);
    EXPECT_EQ(flush(), c.messages);
  }
}

// A move has to be in the table, except from code 225, which may go to any known status. Targets
// with the static bit 0x10, here frozen (0x15) and done (0x11), also need a static model unless
// the user is administrator. A project needs static members as well, and there the administrator
// gets no exception. Without a model the refusal gives no message. Members 7 and 30 pass although
// 7 is still in work, because a project does not count itself.
TEST_F(AcsStatus, TransitionTable) {
  world().objects[20] = Object{std::to_string(FROZEN)};  // a static model
  world().objects[21] = Object{std::to_string(WORK)};    // a non-static model
  world().objects[30] = Object{std::to_string(DONE)};    // static members
  world().objects[31] = Object{std::to_string(WORK)};
  struct Case {
    const char* what;
    int32_t from;
    const char* to;
    int32_t priv;
    cvid model;
    int is_asm;
    std::vector<cvid> members;
    int expect;
    Lines messages;
  } cases[] = {
      {"listed move", WORK, "readonly", 0x9, 0, 0, {}, 1, {}},
      {"unlisted move", FROZEN, "readonly", 0x9, 0, 0, {}, 0,
       {"2:Invalid state transition:  'frozen' -> 'readonly'."}},
      {"unlisted move from an unknown code", 0x1234, "work", 0x9, 0, 0, {}, 0,
       {"2:Invalid state transition:  '0x1234' -> 'work'."}},
      {"unknown name", WORK, "gone", 0x9, 0, 0, {}, 0, {"2:Unrecognized status name:  'gone'"}},
      {"from 225 anything known", ACS_ANY_STATUS, "private", 0x9, 0, 0, {}, 1, {}},
      {"from 225 no unknown name", ACS_ANY_STATUS, "gone", 0x9, 0, 0, {}, 0,
       {"2:Unrecognized status name:  'gone'"}},
      {"static target, static model", WORK, "frozen", 0x9, 20, 0, {}, 1, {}},
      {"static target, no model", WORK, "frozen", 0x9, 0, 0, {}, 0, {}},
      {"static target, non-static model", WORK, "frozen", 0x9, 21, 0, {}, 0,
       {"2:Cannot promote an object version to a static state if its model is in a non-static state."}},
      {"administrator needs no model", WORK, "frozen", 0x2000, 0, 0, {}, 1, {}},
      {"project with static members and itself", WORK, "done", 0x9, 20, 1, {7, 30}, 1, {}},
      {"project with a non-static member", WORK, "done", 0x9, 20, 1, {30, 31}, 0,
       {"2:Unable to make project static due to non-static members."}},
      {"project member rule holds for the administrator", WORK, "done", 0x2000, 0, 1, {31}, 0,
       {"2:Unable to make project static due to non-static members."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object& o = world().objects[7];
    o.status = std::to_string(c.from);
    o.model = c.model;
    o.is_asm = c.is_asm;
    o.members = c.members;
    world().priv = c.priv;
    // Needed because the status of object 7 was just rewritten behind the cache.
    acs_reset_status_cache();
    EXPECT_EQ(acs_chk_tran(7, c.to), c.expect);
    EXPECT_EQ(flush(), c.messages);
  }
}

// A code outside the table is shown as unsigned hexadecimal, so 4660 gives 0x1234 and -1 gives
// 0xFFFFFFFF, while 0 gives an empty name. In the other direction the match is case-sensitive and
// an unknown name gives -1.
TEST_F(AcsStatus, StatusNamesAndCodes) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{0, ""}, {WORK, "work"}, {ACS_ANY_STATUS, "any"}, {4660, "0x1234"}, {-1, "0xFFFFFFFF"}};
  for (const Case& c : cases) EXPECT_STREQ(acs_int_to_status(c.code), c.name) << c.code;
  EXPECT_EQ(acs_status_to_int("frozen"), FROZEN);
  EXPECT_EQ(acs_status_to_int("Frozen"), -1);
  EXPECT_EQ(acs_status_to_int(""), -1);
  EXPECT_STREQ(acs_status_name(7), "work");
}

// Follows one change that succeeds and two that do not. A refused move cancels its transaction
// before anything is stored, and object 0 is turned away before a transaction starts. The second
// start is numbered 1 again because the commit closed the first.
TEST_F(AcsStatus, SetStatusStoresTheCodeInItsOwnTransaction) {
  EXPECT_EQ(acs_status_code(7), WORK);
  EXPECT_EQ(acs_set_status(7, "readonly"), 1);
  EXPECT_EQ(world().log, (Lines{"start 1", "store 7 1", "commit 1"}));
  EXPECT_EQ(acs_status_code(7), READONLY);  // the cache was emptied
  world().log.clear();
  EXPECT_EQ(acs_set_status(7, "work"), 0);
  EXPECT_EQ(world().log, (Lines{"start 1", "cancel 1"}));
  EXPECT_EQ(flush(), (Lines{"2:Invalid state transition:  'readonly' -> 'work'."}));
  world().log.clear();
  EXPECT_EQ(acs_set_status(0, "work"), 0);
  EXPECT_TRUE(world().log.empty());
}

// The table lists four moves from work, but the target 99 has no status name, so three names
// remain, in the order in which the moves were loaded.
TEST_F(AcsStatus, LegalStatesFollowTheTableAndSkipUnknownCodes) {
  mtxid pool = MTX_OPEN("test");
  char** list = acs_legal_states(7, pool);
  ASSERT_NE(list, nullptr);
  Lines names;
  for (char** p = list; *p; ++p) names.push_back(*p);
  EXPECT_EQ(names, (Lines{"frozen", "readonly", "done"}));
  // The list was allocated in this pool. The names were copied into strings above, so closing it
  // does not affect the comparison already made.
  mtx_close(pool);
}

// Two questions cost one read from the host. A change made directly in the fake stays unseen until
// the cache is emptied. Objects 0 and -1 both give -1, but only -1 is reported.
TEST_F(AcsStatus, StatusCacheHoldsOnePairUntilEmptied) {
  EXPECT_EQ(acs_status_code(7), WORK);
  EXPECT_EQ(acs_status_code(7), WORK);
  EXPECT_EQ(world().status_reads, 1);
  world().objects[7].status = std::to_string(FROZEN);
  EXPECT_EQ(acs_status_code(7), WORK);
  acs_reset_status_cache();  // as an outermost rollback does
  EXPECT_EQ(acs_status_code(7), FROZEN);
  EXPECT_EQ(acs_status_code(0), -1);
  EXPECT_EQ(acs_status_code(-1), -1);
  EXPECT_EQ(flush(), (Lines{"2:Status of the bad object version -1."}));
}

TEST_F(AcsStatus, UseBeforeTheTablesAndBadListsRefuse) {
  acs_reset_all();
  // The reset also switched checks off, and a check that is off passes everything, so they go on
  // again to let the refusal show.
  acs_enable(1);
  EXPECT_EQ(acs_chk_access(7, ACS_WRITE), 0);
  EXPECT_EQ(acs_chk_tran(7, "work"), 0);
  const std::string before = "2:Access check before the status tables are loaded.";
  EXPECT_EQ(flush(), (Lines{before, before}));

  const char* names[] = {"a", nullptr};
  int32_t codes[] = {1, 2};
  const std::string shorter = "2:Status or transition lists shorter than their counts.";
  // The closing null comes after one name, so a count of 2 is more than the list holds. The next
  // two calls give a negative count and one transition without lists, and the last shows that the
  // same names load with the right count.
  EXPECT_EQ(acs_init_access(const_cast<char**>(names), codes, 2, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(acs_init_access(const_cast<char**>(names), codes, -1, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(acs_init_access(const_cast<char**>(names), codes, 1, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(flush(), (Lines{shorter, shorter, shorter}));
  EXPECT_EQ(acs_init_access(const_cast<char**>(names), codes, 1, nullptr, nullptr, nullptr, 0), 1);
}

// Of the privileges tried, 0x9 lacks the bit 0x2000 and is refused, while 0x2000 and -1 contain
// it. A refused call leaves access control on.
TEST_F(AcsStatus, SwitchingOffNeedsTheAdministratorPrivilegeOnceOn) {
  struct Case {
    int32_t priv;
    int expect;
  } cases[] = {{0x9, 0}, {0x2000, 1}, {-1, 1}};
  for (const Case& c : cases) {
    acs_enable(1);
    world().priv = c.priv;
    EXPECT_EQ(acs_enable(0), c.expect) << c.priv;
    EXPECT_EQ(acs_enabled(), !c.expect);
    flush();
  }
  world().priv = 0x9;
  acs_enable(1);
  EXPECT_EQ(acs_enable(0), 0);
  EXPECT_EQ(flush(), (Lines{"2:Only the administrator privilege switches access control off."}));
  acs_reset_all();
  // The privilege is still 0x9 here, so the success comes from access control being off already.
  EXPECT_EQ(acs_enable(0), 1);  // off stays off for anyone
}

}  // namespace
