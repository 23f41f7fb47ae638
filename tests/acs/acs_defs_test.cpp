// The fixed tables and the agent and full-name comparisons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acs/acs_defs.h"

namespace {

// An unknown word gives 0x80000000, and so do the empty word, a doubled star and the wrong letter
// case. The star's 0x7fff3fff leaves that top bit clear, so it cannot be taken for the unknown
// value.
TEST(AcsDefs, PrivilegeWords) {
  struct Case {
    const char* word;
    uint32_t bits;
  } cases[] = {
      {"PRIVILEGE_TRADITIONAL_DEVELOPER", 0x1},  {"PRIVILEGE_TRADITIONAL_ASSIGNER", 0x100},
      {"PRIVILEGE_TRADITIONAL_PT_ADMIN", 0x1000}, {"PRIVILEGE_TRADITIONAL_ZEP_ADMIN", 0x2000},
      {"PRIVILEGE_MANAGE_PROCESS_RULES", 0x10000}, {"PRIVILEGE_TRANSITION_STATE", 0x800000},
      {"*", 0x7fff3fff},                         {"privilege_traditional_developer", 0x80000000},
      {"", 0x80000000},                          {"**", 0x80000000},
  };
  for (const Case& c : cases) EXPECT_EQ(acs_privilege_bits(c.word), c.bits) << c.word;
}

// Pins table positions, so inserting or reordering entries shows up here. A name not in the table
// gives -1; the star is no operation of its own, and "Owner" fails on its capital letter.
TEST(AcsDefs, OperationAndArgumentPositions) {
  EXPECT_EQ(acs_oper_index("attr_create"), 0);
  EXPECT_EQ(acs_oper_index("cv_set_status"), 14);
  EXPECT_EQ(acs_oper_index("set_role"), 17);
  EXPECT_EQ(acs_oper_index("*"), -1);
  EXPECT_EQ(acs_arg_index("cv_fullname"), 0);
  EXPECT_EQ(acs_arg_index("version"), 4);
  EXPECT_EQ(acs_arg_index("to_cv_fullname"), 13);
  EXPECT_EQ(acs_arg_index("Owner"), -1);
}

// There are at most four parts, and the last keeps any further slashes: a/b/c/d/e ends with d/e.
// Empty text still counts as one empty part.
TEST(AcsDefs, FullNameSplitsAtTheFirstThreeSlashes) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"KV/*/x", {"KV", "*", "x"}},
      {"a/b/c/d/e", {"a", "b", "c", "d/e"}},
      {"", {""}},
      {"//", {"", "", ""}},
  };
  for (const Case& c : cases) {
    acs_fullname f = acs_split_fullname(c.text);
    std::vector<std::string> got(f.parts, f.parts + f.count);
    EXPECT_EQ(got, c.parts) << c.text;
  }
}

// A null agent matches like an empty one. Without a session user just the open agents match, never
// a named one.
TEST(AcsDefs, AgentUserMatchesStarEmptyOrTheSessionUser) {
  struct Case {
    const char* agent;
    const char* user;
    int match;
  } cases[] = {
      {"*", "ann", 1}, {"", "ann", 1},  {"ann", "ann", 1}, {"ann", "bob", 0},
      {"Ann", "ann", 0}, {"*", nullptr, 1}, {"ann", nullptr, 0}, {nullptr, "ann", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(acs_agent_user_match(c.agent, c.user), c.match)
        << (c.agent ? c.agent : "(null)") << " " << (c.user ? c.user : "(null)");
}

// A star or an empty part in the rule takes anything, and parts the rule leaves off are not
// compared. The reverse fails: KV/file needs a second part that a supplied KV does not have.
TEST(AcsDefs, FullNameValuesComparePartByPart) {
  struct Case {
    const char* rule;
    const char* supplied;
    int match;
  } cases[] = {
      {"KV/file/a.c/1", "KV/file/a.c/1", 1}, {"KV/*/a.c", "KV/dir/a.c/7", 1},
      {"KV//a.c/", "KV/dir/a.c/7", 1},      {"KV/*/a.c", "XX/dir/a.c/7", 0},
      {"KV/file/a.c/1", "KV/file/a.c/2", 0}, {"KV", "KV/file/a.c/2", 1},
      {"KV/file", "KV", 0},                  {"*", "anything", 1},
      {"KV/file/a.c/1/x", "KV/file/a.c/1/x", 1}, {"KV/file/a.c/1", nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(acs_fullname_match(c.rule, c.supplied), c.match)
        << c.rule << " " << (c.supplied ? c.supplied : "(null)");
}

}  // namespace
