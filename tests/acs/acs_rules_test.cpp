// The rule loader: role definitions, rule tables with their errors, the
// rules index, Windows line ends, texts that end early and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "acs/acs_rules.h"
#include "tests/acs/acs_policy.h"
#include "tests/kiv/emi_lines.h"

namespace {

using acspolicy::ADMIN_CV;
using acspolicy::Attr;
using acspolicy::attrs;
using Lines = std::vector<std::string>;

// Runs each test on an empty attribute map with message capture on. Tests either fill attrs()
// themselves and call acs_init_secur(), or go through load(), which does both and hands back the
// messages.
class AcsRules : public ::testing::Test {
 protected:
  void SetUp() override {
    acspolicy::start();
    ASSERT_TRUE(emilines::start());
  }
  void TearDown() override { emilines::stop(); }

  // Loads the attributes given; the load's result and what it reported.
  std::pair<int, Lines> load(std::vector<std::pair<std::string, std::string>> texts) {
    attrs().clear();
    // An empty definition text keeps the loader from reporting a missing attribute, so the
    // messages returned concern the rule tables alone. A caller's own "role_definitions"
    // overwrites it in the loop below.
    attrs()["role_definitions"] = Attr{Attr::text, ""};
    for (auto& [name, text] : texts) attrs()[name] = Attr{Attr::text, text};
    int ok = acs_init_secur(ADMIN_CV);
    return {ok, emilines::flush()};
  }

  // Orders of the rules loaded, in array order.
  static std::vector<int> orders() {
    // Array order is load order, not sorted: a root table with 10, 20, 30 that uses a table with
    // rule 5 gives 10, 20, 30, 5.
    std::vector<int> out;
    for (int32_t i = 0; i < Acs_ruleset.nrules; ++i) out.push_back(Acs_ruleset.rules[i].order);
    return out;
  }
};

const std::string ROOT_ERRORS = "1:Syntax error(s) in admin/model attribute 'security_root'.";

// The privileges on a line are or-ed together: developer 0x1 and writer 0x8 give dev 0x9. A second
// line for the same role replaces the first, so dev ends at 0x10 and not 0x11. The role zep_admin
// is different: it holds 0x2000 without any definition, and a line for it adds to that, giving
// 0x2008. Role names are case-sensitive, and an unknown role has privileges 0.
TEST_F(AcsRules, RoleDefinitionsSumPrivilegesAndSkipUnknownOnes) {
  const std::string failed = "1:Failed to initialize role-to-privilege definitions.";
  struct Case {
    Attr attr;  // role_definitions; an empty text case stands for none
    bool present;
    std::vector<std::pair<std::string, uint32_t>> roles;
    Lines messages;
  } cases[] = {
      {{Attr::text, "dev PRIVILEGE_TRADITIONAL_DEVELOPER PRIVILEGE_TRADITIONAL_WRITER\n"}, true,
       {{"dev", 0x9}, {"zep_admin", 0x2000}, {"Dev", 0}}, {}},
      {{Attr::text, "  # builders\n\n\tbuild=PRIVILEGE_TRADITIONAL_BUILD_MGR;PRIVILEGE_TRADITIONAL_TESTER"},
       true, {{"build", 0x30}, {"#", 0}}, {}},
      {{Attr::text, "zep_admin PRIVILEGE_TRADITIONAL_WRITER\n"}, true, {{"zep_admin", 0x2008}}, {}},
      {{Attr::text, "all *\nnone\n"}, true, {{"all", 0x7fff3fff}, {"none", 0}}, {}},
      {{Attr::text, "dev PRIVILEGE_TRADITIONAL_DEVELOPER PRIVILEGE_BOGUS\n"}, true,
       {{"dev", 0x1}},
       {"2:Unrecognized privilege 'PRIVILEGE_BOGUS' for 'dev' role in role-to-privilege "
        "definition. Privilege skipped!!"}},
      {{Attr::text, "dev PRIVILEGE_TRADITIONAL_DEVELOPER\ndev PRIVILEGE_TRADITIONAL_TESTER\n"}, true,
       {{"dev", 0x10}}, {}},
      {{Attr::text, "dev PRIVILEGE_TRADITIONAL_DEVELOPER\r\nqa PRIVILEGE_TRADITIONAL_TESTER\r\n"},
       true, {{"dev", 0x1}, {"qa", 0x10}}, {}},
      // A line without a token ends the definitions; the administrator role
      // keeps its privilege.
      {{Attr::text, "zep_admin PRIVILEGE_TRADITIONAL_WRITER\n == ;\nlater PRIVILEGE_TRADITIONAL_TESTER\n"},
       true, {{"zep_admin", 0x2008}, {"later", 0}},
       {failed, "2:Unrecognized syntax in role-to-privilege definition: ' == ;'"}},
      {{}, false, {{"zep_admin", 0x2000}},
       {failed, "2:No 'role_definitions' attribute defined for admin/model object version."}},
      {{Attr::integer, ""}, true, {{"zep_admin", 0x2000}},
       {failed, "1:Admin/model attribute 'role_definitions' is not of type 'string'."}},
  };
  for (const Case& c : cases) {
    attrs().clear();
    // Leaving the entry out makes the reader return a void value, which is how the loader sees an
    // absent attribute.
    if (c.present) attrs()["role_definitions"] = c.attr;
    // Faults in the role definitions are reported but do not fail the load, so 1 is expected for
    // every case, the one of the wrong type included.
    EXPECT_EQ(acs_init_secur(ADMIN_CV), 1) << c.attr.value;
    EXPECT_EQ(emilines::flush(), c.messages) << c.attr.value;
    for (auto& [role, set] : c.roles)
      EXPECT_EQ(acs_get_privileges_by_role(role.c_str()), set) << c.attr.value << role;
  }
  EXPECT_EQ(acs_get_privileges_by_role(nullptr), 0u);
}

// Each bad rule stands between two good ones, so the test shows both that the rule is dropped and
// that loading picks up again after it. Rule 30 would be lost if the loader stopped at the error
// or resumed at the wrong place. The load still returns 1.
TEST_F(AcsRules, ABadRuleIsDroppedAndTheOthersKept) {
  const std::string keep = "10:*/*:cv_create::yes;\n";
  const std::string after = "\n30:*/*:cv_delete::no;\n";
  struct Case {
    std::string bad;
    std::vector<int> kept;
    Lines messages;
  } cases[] = {
      {"20:*/*:cv_bogus::no;", {10, 30},
       {"3:Unrecognized operation name in security rule: 'cv_bogus'", ROOT_ERRORS}},
      {"20:*/*:cv_delete:colour=red:no;", {10, 30},
       {"3:Unrecognized argument name in security rule: 'colour'", ROOT_ERRORS}},
      {"20:*/*:cv_delete::no:sometimes:'x';", {10, 30},
       {"3:Unrecognized audit flag in security rule: 'sometimes'", ROOT_ERRORS}},
      {"20:*/*:cv_delete::perhaps;", {10, 30},
       {"3:Unrecognized result in security rule: 'perhaps'", ROOT_ERRORS}},
      {"20:everyone:cv_delete::no;", {10, 30},
       {"3:Agent without '/' in security rule: 'everyone'", ROOT_ERRORS}},
      {"20 */*:cv_delete::no;", {10, 30}, {"3:Syntax error in security rule at '*/*'", ROOT_ERRORS}},
      {"x20:*/*:cv_delete::no;", {10, 30}, {"3:Syntax error in security rule at 'x20'", ROOT_ERRORS}},
      {"20:*/*:cv_delete:status='a',:no;", {10, 30},
       {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      {"20:*/*:cv_delete::use;", {10, 30}, {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      {"20:*/*:cv_delete::no:always:'m' extra;", {10, 30},
       {"3:Syntax error in security rule at 'extra'", ROOT_ERRORS}},
      {";", {10, 30}, {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      // An unknown privilege is reported, and the rule loads.
      {"20:*/NOPE:cv_delete::no;", {10, 20, 30},
       {"2:Unrecognized privilege 'NOPE' in security table 'security_root'."}},
      {"20:*/NOPE:cv_bogus::no;", {10, 30},
       {"2:Unrecognized privilege 'NOPE' in security table 'security_root'.",
        "3:Unrecognized operation name in security rule: 'cv_bogus'", ROOT_ERRORS}},
  };
  for (const Case& c : cases) {
    // The bad text begins right after the newline that ends keep, and after starts with a newline
    // of its own, so the three rules stay on separate lines.
    auto [ok, messages] = load({{"security_root", keep + c.bad + after}});
    EXPECT_EQ(ok, 1) << c.bad;
    EXPECT_EQ(orders(), c.kept) << c.bad;
    EXPECT_EQ(messages, c.messages) << c.bad;
  }
}

// Two rules use the table extra, but it is loaded once: rules 10 and 40 both carry table number 1.
// The table missing has no attribute, yet it keeps its number 2, with no rules, and the load still
// succeeds.
TEST_F(AcsRules, UsedTablesLoadInTurnAndReportInOrder) {
  auto [ok, messages] = load({{"security_root",
                               "10:*/*:*::use extra;\n20:*/*:bogus::no;\n"
                               "30:*/*:cv_modify::use missing;\n40:*/*:cv_build::use extra;\n"},
                              {"extra", "5:*/*:cv_delete::no;\n6:x:cv_delete::no;\n"}});
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(messages, (Lines{"1:No 'missing' attribute defined for admin/model object version.",
                             "3:Unrecognized operation name in security rule: 'bogus'", ROOT_ERRORS,
                             "3:Agent without '/' in security rule: 'x'",
                             "1:Syntax error(s) in admin/model attribute 'extra'."}));
  // Index lines list positions in the shared rule array. Rule 20 was dropped and takes no slot, so
  // root rules 10, 30 and 40 sit at 0, 1 and 2, and the first rule of extra follows at 3. The star
  // rule at 0 shows up under each root operation listed, which is why cv_build has 0 and 2. The
  // table extra has a line for cv_delete alone, because an operation without rules has no list.
  EXPECT_EQ(acspolicy::dump(),
            "table 0 security_root\n"
            "table 1 extra\n"
            "table 2 missing\n"
            "rule t0 10 agents */7fff3fff opers * args result 5 extra 1 audit 5 msg -\n"
            "rule t0 30 agents */7fff3fff opers cv_modify args result 5 missing 2 audit 5 msg -\n"
            "rule t0 40 agents */7fff3fff opers cv_build args result 5 extra 1 audit 5 msg -\n"
            "rule t1 5 agents */7fff3fff opers cv_delete args result 2 - -1 audit 5 msg -\n"
            "index security_root/attr_create 0\nindex security_root/attr_delete 0\n"
            "index security_root/attr_modify 0\nindex security_root/attr_set_value 0\n"
            "index security_root/attr_value 0\nindex security_root/bsite_bind 0\n"
            "index security_root/bsite_create 0\nindex security_root/bsite_delete 0\n"
            "index security_root/bsite_modify 0\nindex security_root/cv_build 0 2\n"
            "index security_root/cv_create 0\nindex security_root/cv_delete 0\n"
            "index security_root/cv_modify 0 1\nindex security_root/cv_reconfigure 0\n"
            "index security_root/cv_set_status 0\nindex security_root/cv_relate 0\n"
            "index security_root/cv_unrelate 0\nindex security_root/set_role 0\n"
            "index extra/cv_delete 3\n");
}

// Each rule is loaded alone and compared through its dump line. Results run yes 1, no 2, maybe 3,
// eval 4 and use 5; audit flags run always 1, never 2, ifyes 3, ifno 4, and 5 for maybe or no
// flag. A cv_fullname is split at slashes into up to four arguments: a star part is left out, and
// the last one takes the rest, so a/b/c/d/e ends with version=d/e. A to_cv_fullname stays whole.
TEST_F(AcsRules, RuleFieldsAsLoaded) {
  struct Case {
    std::string rule;
    std::string dumped;  // the rule's line
  } cases[] = {
      {"10:*/*:*::no;", "rule t0 10 agents */7fff3fff opers * args result 2 - -1 audit 5 msg -"},
      {"10:*/*:cv_delete::no:always:'Not you.';",
       "rule t0 10 agents */7fff3fff opers cv_delete args result 2 - -1 audit 1 msg Not you."},
      {"7:ann/PRIVILEGE_TRADITIONAL_WRITER,/PRIVILEGE_TRADITIONAL_TESTER:cv_create,cv_delete:"
       "status=\"re leased\",new_status=*:eval my_check:ifyes:msg;",
       "rule t0 7 agents ann/8 /10 opers cv_create cv_delete args status=re leased new_status=* "
       "result 4 my_check -1 audit 3 msg msg"},
      {"3:*/*:cv_create:cv_fullname=KV/*/x:yes:ifno;",
       "rule t0 3 agents */7fff3fff opers cv_create args subsystem=KV name=x result 1 - -1 audit 4 msg -"},
      {"3:*/*:cv_create:cv_fullname='a/b/c/d/e':maybe:never;",
       "rule t0 3 agents */7fff3fff opers cv_create args subsystem=a cvtype=b name=c version=d/e "
       "result 3 - -1 audit 2 msg -"},
      {"3:*/*:cv_relate:to_cv_fullname=KV/file/*/1,relationship=uses:no;",
       "rule t0 3 agents */7fff3fff opers cv_relate args to_cv_fullname=KV/file/*/1 "
       "relationship=uses result 2 - -1 audit 5 msg -"},
      {"99999999999:*/NOPE:set_role:role=r:yes:maybe;",
       "rule t0 2147483647 agents */80000000 opers set_role args role=r result 1 - -1 audit 5 msg -"},
  };
  // In the last case the order 99999999999 does not fit and becomes 2147483647. The unknown
  // privilege loads as 0x80000000, a bit outside the 0x7fff3fff of a star; since it is not 0, the
  // agent list does not appear to end there.
  for (const Case& c : cases) {
    load({{"security_root", c.rule}});
    std::string d = acspolicy::dump();
    size_t at = d.find("rule ");
    // Stops the test when no rule was loaded, because substr() would throw on npos.
    ASSERT_NE(at, std::string::npos) << c.rule;
    EXPECT_EQ(d.substr(at, d.find('\n', at) - at), c.dumped) << c.rule;
  }
}

// The rules take positions 0 to 4 with orders 30, 10, 15, 10 and 5. For cv_delete the list sorts
// by order, and equal orders keep their array order: 10 at position 1, 10 at 3, 15 at 2, 30 at 0.
// Rule 1 names the operation twice and so appears twice. Rule 4 is for cv_modify and stays out,
// although its order is the lowest.
TEST_F(AcsRules, IndexListsRulesByAscendingOrder) {
  load({{"security_root",
         "30:*/*:cv_delete::no;\n10:*/*:cv_delete,cv_delete::yes;\n15:*/*:*::maybe;\n"
         "10:ann/*:cv_delete::no;\n5:*/*:cv_modify::no;\n"}});
  std::vector<int> got;
  for (acs_rule* const* r = acs_rules_for("security_root", "cv_delete"); r && *r; ++r)
    got.push_back(int(*r - Acs_ruleset.rules));
  EXPECT_EQ(got, (std::vector<int>{1, 1, 3, 2, 0}));
  acs_rule* const* create = acs_rules_for("security_root", "cv_create");
  ASSERT_NE(create, nullptr);
  // Only the star rule covers cv_create, so its list is that one rule and the closing null.
  EXPECT_EQ(create[0], &Acs_ruleset.rules[2]);
  EXPECT_EQ(create[1], nullptr);
  EXPECT_EQ(acs_rules_for("other", "cv_delete"), nullptr);
  // One entry past the last rule and past the last table is an end mark, so code can walk either
  // array without its count.
  EXPECT_EQ(Acs_ruleset.rules[Acs_ruleset.nrules].table, -1);
  EXPECT_EQ(Acs_ruleset.rtables[Acs_ruleset.nrtables].name, nullptr);
  auto* oper = reinterpret_cast<acs_oper*>(htbl_lookup(Opers_htblid, "cv_relate"));
  ASSERT_NE(oper, nullptr);
  EXPECT_STREQ(oper->name, "cv_relate");
  EXPECT_EQ(oper->checked, 1);
  EXPECT_EQ(oper->audit_pending, 0);
}

// A carriage return by itself ends a scan, so the loader has to accept "\r\n" as a line end, or
// the second policy would be cut after its first line. Comments, both kinds of quotes and a used
// table are included so that the line ends are tried in each of these places.
TEST_F(AcsRules, WindowsLineEndsLoadAsTheirUnixTwin) {
  const std::string policy =
      "# the policy\n"
      "10:*/*:cv_create::yes:ifyes:'Creating is fine.';\n"
      "#\n"
      "20:ann/PRIVILEGE_TRADITIONAL_WRITER:cv_delete:cv_fullname=KV/*/x:no:always:\"No.\";\n"
      "30:*/*:*::use extra;\n";
  const std::string extra = "# extra\n5:*/*:cv_modify::no;\n";
  auto crlf = [](std::string s) {
    // The insertion moves the newline to at + 1, so the search must go on from at + 2. With a
    // smaller step it would find the same newline again and never finish.
    for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) s.insert(at, "\r");
    return s;
  };
  auto [ok_lf, lf_messages] = load({{"security_root", policy}, {"extra", extra}});
  // Taken before the second load, which replaces the global rule set.
  std::string lf = acspolicy::dump();
  auto [ok_crlf, crlf_messages] = load({{"security_root", crlf(policy)}, {"extra", crlf(extra)}});
  EXPECT_EQ(ok_lf, 1);
  EXPECT_EQ(ok_crlf, 1);
  EXPECT_EQ(lf_messages, Lines{});
  EXPECT_EQ(crlf_messages, Lines{});
  EXPECT_EQ(acspolicy::dump(), lf);
  EXPECT_EQ(orders(), (std::vector<int>{10, 20, 30, 5}));
}

// Characters such as "[" or a zero byte end the scan with text still left, and rules after them
// are not loaded. When the cut falls between two rules, only the table's summary message appears.
// When it falls inside a rule, that rule is dropped too and a syntax error at '' comes with the
// summary. In "\r\r\n" the first carriage return is not part of a line end, so it cuts the text.
TEST_F(AcsRules, ATextThatEndsEarlyIsReported) {
  const std::string first = "10:*/*:cv_create::yes;\n";
  const std::string second = "20:*/*:cv_delete::no;\n";
  struct Case {
    std::string text;
    std::vector<int> kept;
    Lines messages;
  } cases[] = {
      {first + "[" + second, {10}, {ROOT_ERRORS}},
      {first + "20:*/*:cv_delete::no\r30:*/*:cv_modify::no;", {10},
       {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      {first + "\r\r\n" + second, {10}, {ROOT_ERRORS}},
      {first + "'\\'' " + second, {10}, {ROOT_ERRORS}},
      {first + std::string(1, '\0') + second, {10}, {ROOT_ERRORS}},
      {first + "20:*/*:cv_delete::no:always:'cut", {10},
       {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      {first + "20:*/*:cv_delete::no:always:'", {10},
       {"3:Syntax error in security rule at ''", ROOT_ERRORS}},
      // The end marker at the very end cuts nothing off.
      {first + second + "'\\'x", {10, 20}, {}},
      {first + second + "# the end", {10, 20}, {}},
  };
  for (const Case& c : cases) {
    auto [ok, messages] = load({{"security_root", c.text}});
    EXPECT_EQ(ok, 1) << c.text;
    EXPECT_EQ(orders(), c.kept) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

// The root table holds a valid rule, so each refusal comes from the object number, the reader or
// the missing pool and not from the policy.
TEST_F(AcsRules, LoadRefusals) {
  attrs()["security_root"] = Attr{Attr::text, "10:*/*:*::no;"};
  EXPECT_EQ(acs_init_secur(0), 0);
  EXPECT_EQ(acs_init_secur(-1), 0);
  EXPECT_EQ(emilines::flush(),
            (Lines{"2:Security rules need an administrator object version.",
                   "2:Security rules need an administrator object version."}));
  EXPECT_EQ(acs_init_secur(ADMIN_CV + 1), 0);  // the reader fails for another object
  // A load that fails part way leaves no rule set behind: the pool is unset and look-ups return
  // null.
  EXPECT_EQ(Acs_ruleset.pool, MTXID_BAD);
  EXPECT_EQ(acs_rules_for("security_root", "cv_delete"), nullptr);
  emilines::flush();
  mtxid pool = Acs_mtxid;
  Acs_mtxid = MTXID_BAD;
  EXPECT_EQ(acs_init_secur(ADMIN_CV), 0);
  EXPECT_EQ(emilines::flush(),
            Lines{"2:Security rules cannot be loaded before the status tables."});
  // Put back because start() opens a new pool whenever it finds MTXID_BAD, which would leave the
  // old one open and unused.
  Acs_mtxid = pool;
}

// Goes through the three ways a root table can be lacking. An absent one is silent and gives one
// table with no rules, unlike a table named by a use rule, whose absence is reported. One of the
// wrong type is reported, and the load still succeeds. A failed read ends the load with 0.
TEST_F(AcsRules, RootTableAbsentOrOfAnotherType) {
  attrs()["role_definitions"] = Attr{Attr::text, ""};
  EXPECT_EQ(acs_init_secur(ADMIN_CV), 1);
  EXPECT_EQ(emilines::flush(), Lines{});
  EXPECT_EQ(Acs_ruleset.nrtables, 1);
  EXPECT_EQ(Acs_ruleset.nrules, 0);
  EXPECT_EQ(acs_rules_for("security_root", "cv_delete"), nullptr);
  attrs()["security_root"] = Attr{Attr::integer, ""};
  EXPECT_EQ(acs_init_secur(ADMIN_CV), 1);
  EXPECT_EQ(emilines::flush(),
            Lines{"1:Admin/model attribute 'security_root' is not of type 'string'."});
  attrs()["security_root"] = Attr{Attr::failing, ""};
  EXPECT_EQ(acs_init_secur(ADMIN_CV), 0);
}

// Loads b, then a, then b again; the two dumps of b have to match. Anything left over from a, such
// as the table t or the role dev, would make them differ or give dev a privilege.
TEST_F(AcsRules, ASecondLoadReplacesTheFirst) {
  const std::vector<std::pair<std::string, std::string>> a = {
      {"role_definitions", "dev PRIVILEGE_TRADITIONAL_DEVELOPER"},
      {"security_root", "10:*/*:*::use t;"}, {"t", "1:*/*:cv_create::no;"}};
  const std::vector<std::pair<std::string, std::string>> b = {
      {"security_root", "5:*/*:cv_delete::yes;"}};
  load(b);
  std::string alone = acspolicy::dump();
  load(a);
  EXPECT_EQ(acs_get_privileges_by_role("dev"), 0x1u);
  load(b);
  EXPECT_EQ(acspolicy::dump(), alone);
  EXPECT_EQ(acs_get_privileges_by_role("dev"), 0u);
  acs_rules_discard();
  EXPECT_EQ(acs_rules_for("security_root", "cv_delete"), nullptr);
  // After a discard even the built-in administrator role has no privileges, while a loaded set
  // gives it at least 0x2000.
  EXPECT_EQ(acs_get_privileges_by_role("zep_admin"), 0u);
}

// Every allocation failure on the way ends the load with 0, never a crash.
int g_allowed = 0;
// A nonzero return makes the allocation fail. With g_allowed at 2 the first two calls pass, and
// the third and those after it fail, because the counter keeps falling below zero.
int fail_after(size_t) { return g_allowed-- <= 0; }

TEST_F(AcsRules, OutOfMemoryEndsTheLoad) {
  attrs()["role_definitions"] = Attr{Attr::text, "dev PRIVILEGE_TRADITIONAL_DEVELOPER\n"};
  attrs()["security_root"] = Attr{Attr::text, "10:*/*:*::use t;\n20:a/*:cv_create:cv_fullname=a/b:no;"};
  attrs()["t"] = Attr{Attr::text, "1:*/*:cv_create::no:always:'m';"};
  // Two loads first, so that the pool layer's list for closing a pool tree
  // has grown to the size of a rule set's tree.
  ASSERT_EQ(acs_init_secur(ADMIN_CV), 1);
  ASSERT_EQ(acs_init_secur(ADMIN_CV), 1);
  mtx_set_nomem_callback([] { return 0; });
  int ok = 0;
  // Each round lets one more allocation through than the last, so the failure moves step by step
  // along the whole load until a round needs no more than it is allowed. The bound of 5000 ends
  // the loop if the load never succeeds, and the check of ok after it then fails.
  for (int allowed = 0; allowed < 5000 && !ok; ++allowed) {
    g_allowed = allowed;
    mtx_set_fail_hook(fail_after);
    ok = acs_init_secur(ADMIN_CV);
    // The hook comes off before the messages are cleared and the results checked, so those steps
    // run with allocation working again.
    mtx_set_fail_hook(nullptr);
    emi_clear(0);
    if (!ok) {
      // The sets loaded before the loop do not survive a failed load: the result is no rule set,
      // not the old one.
      EXPECT_EQ(Acs_ruleset.pool, MTXID_BAD);
    }
  }
  EXPECT_EQ(ok, 1);
  // The full list of orders shows that the load that succeeded is complete, and that no failed
  // allocation was passed over.
  EXPECT_EQ(orders(), (std::vector<int>{10, 20, 1}));
}

}  // namespace
