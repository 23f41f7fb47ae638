// The project member listing and its templates: the keyword hash and table,
// the expansion grammar, the fixture project's rows with directory
// recursion and second paths, hostile member parts, a binding loop, the
// limits, the count-absent flag, and the dbi builtins that call the
// listing from assembled code.
#include "bsm/bsm_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "tests/kiv/value_texts.h"
#include "tests/support/engine_fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<const char*>;

TEST(BsmKeywords, HashAndTableKeepCollidingNamesApart) {
  // Whole words XORed, even positions shifted by one, the tail unshifted.
  EXPECT_EQ(bsm_keyword_hash("abcd"), 0x64636261u << 1);
  // The second word, efgh, stands at an odd position and goes in unshifted. In the next line the
  // tail xy counts as 0x7978.
  EXPECT_EQ(bsm_keyword_hash("abcdefgh"), (0x64636261u << 1) ^ 0x68676665u);
  EXPECT_EQ(bsm_keyword_hash("abcdxy"), (0x64636261u << 1) ^ 0x7978u);
  // The two names differ only in that bbbb and dddd change places. Both places are odd and so
  // unshifted, and XOR does not care about order, so the hashes are equal and a lookup has to
  // compare the names themselves.
  EXPECT_EQ(bsm_keyword_hash("aaaabbbbccccdddd"), bsm_keyword_hash("aaaaddddccccbbbb"));
  ASSERT_TRUE(bsm_set_keyword("aaaabbbbccccdddd", "one"));
  ASSERT_TRUE(bsm_set_keyword("aaaaddddccccbbbb", "two"));
  EXPECT_STREQ(bsm_find_keyword("aaaabbbbccccdddd"), "one");
  EXPECT_STREQ(bsm_find_keyword("aaaaddddccccbbbb"), "two");
  EXPECT_EQ(bsm_find_keyword("nothing"), nullptr);
  // Named limits refuse, never cut.
  EXPECT_FALSE(bsm_set_keyword(std::string(128, 'k').c_str(), "v"));
  EXPECT_FALSE(bsm_set_keyword("k", std::string(155, 'v').c_str()));
  // The longest that are taken are 127 characters for a name and 154 for a value.
  EXPECT_TRUE(bsm_set_keyword(std::string(127, 'k').c_str(), std::string(154, 'v').c_str()));
  emi_clear(0);
}

TEST(BsmKeywords, ExpansionGrammar) {
  ASSERT_TRUE(bsm_set_keyword("cv_name", "main.c"));
  // Without braces a name runs as far as it can: "%cv_namex" asks for cv_namex, which is not set
  // and gives nothing, while "%{cv_name}x" ends the name at the brace. A character that cannot be
  // in a name also ends a braced one and is kept, as in "main.c-}". A missing closing brace is
  // accepted, and a lone percent sign at the end is dropped.
  const struct {
    const char* tmpl;
    const char* out;
  } cases[] = {
      {"a%%b", "a%b"},          {"%cv_name", "main.c"},      {"%{cv_name}x", "main.cx"},
      {"%cv_name x", "main.c x"}, {"%cv_namex", ""},          {"%unknown|", "|"},
      {"%{}y", "y"},            {"%-z", "-z"},               {"end%", "end"},
      {"%{cv_name", "main.c"},  {"%{cv_name-}", "main.c-}"}, {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_STREQ(bsm_expand_template(c.tmpl), c.out) << c.tmpl;
  // A name over the limit fails the whole expansion with a null pointer, unlike an unknown name,
  // which expands to nothing.
  EXPECT_EQ(bsm_expand_template(("%" + std::string(128, 'k')).c_str()), nullptr);
  emi_clear(0);
}

// Adds a memory pool for the values the tests build. It is opened after the engine is up and
// closed before the engine is taken down.
class BsmList : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    pool_ = mtx_open();
  }
  void TearDown() override {
    mtx_close(pool_);
    EngineSandbox::TearDown();
  }

  // Stores the delimiter as a string attribute of the model, then clears the session's caches so
  // that the next listing reads it anew.
  void delimiter(const char* d) {
    dval v{};
    ASSERT_TRUE(dstr_make_value(pool_, &v, d, int32_t(strlen(d))));
    ASSERT_TRUE(ama_attr_create_setval(tm_.model, "delimiter", pool_, ama_builtin_type_named("string")->type_cv, &v))
        << emi_gettop(0);
    dbs_clear_caches();
  }
  // The listing's rows, or a single row "none" with the last message.
  Rows list(Names names, Names member, Names second, int bs_variant = 0) {
    // The lists are the function's own copies, so the null pointer that ends each C array can be
    // added without touching the shared tables.
    names.push_back(nullptr);
    member.push_back(nullptr);
    second.push_back(nullptr);
    // The table of second paths comes before the member table here, the other way round from this
    // helper's own parameters.
    char** r = bsm_get_project_member_info(tm_.P, "C:\\wa", names.data(), second.data(), member.data(), bs_variant);
    if (!r) return {{"none", emi_empty(0) ? "" : emi_gettop(0)}};
    Rows rows;
    // The listing is one flat array of strings ended by a null pointer. A new row begins after
    // every 8 cells, or 9 with the binding site, so 32 cells make four rows.
    size_t width = bs_variant ? 9 : 8;
    for (; *r; r++) {
      if (rows.empty() || rows.back().size() == width) rows.emplace_back();
      rows.back().push_back(*r);
    }
    return rows;
  }
  // Builds an expected row in the order of the listing's cells. The cells "tst" and "1" are the
  // same in all rows compared here.
  std::vector<std::string> row(int id, const char* name, const std::string& path, const std::string& second,
                               const char* cvtype, const char* cvname) {
    return {std::to_string(id), name, path, second, "tst", cvtype, cvname, "1"};
  }
  // Keeps the last two digits as text, with a leading zero: 105 gives "05", and 7 stays "7".
  static std::string mod100(int id) {
    std::string s = std::to_string(id);
    return s.size() < 3 ? s : s.substr(s.size() - 2);
  }

  mtxid pool_ = MTXID_BAD;
};

// Each table is a run of pairs, a type and attribute name followed by the template for it. A
// file's path is its directory's path with the file's own part behind it.
const Names kMember = {"dir:source", "%asm_name%delimiter%cv_name", "file:source", "%{cv_name}"};
// The backslash ends the first keyword. A file with id 105 gets 05\105.source below the base
// directory, while the other types have no entry and so an empty second path.
const Names kSecond = {"file:source", "%cv_modulo_100\\%cv_id.%attr_name"};

TEST_F(BsmList, TheProjectsRowsWithDirectoriesAndSecondPaths) {
  // With this value the directory part is expected as demo-src: the letter a does not appear in
  // the path.
  delimiter("a-");
  const test_model& m = tm_;
  std::string second1 = "C:\\wa\\" + mod100(m.F1) + "\\" + std::to_string(m.F1) + ".source";
  std::string second2 = "C:\\wa\\" + mod100(m.F2) + "\\" + std::to_string(m.F2) + ".source";
  EXPECT_EQ(list({"source"}, kMember, kSecond),
            (Rows{row(m.P, "source", "", "", "project", "demo"), row(m.D, "source", "demo-src", "", "dir", "src"),
                  row(m.F1, "source", "demo-src\\a.c", second1, "file", "a.c"),
                  row(m.F2, "source", "demo-src\\b.c", second2, "file", "b.c")}));
  // The bind-site variant adds the binding site of each row.
  Rows rows = list({"source"}, kMember, {}, 1);
  ASSERT_EQ(rows.size(), 4u);
  // The project is the top of the listing and is bound nowhere, so its binding site is 0.
  EXPECT_EQ(rows[0][8], "0");
  EXPECT_EQ(rows[1][8], std::to_string(m.bs_D));
  EXPECT_EQ(rows[2][8], std::to_string(m.bs_F1));
  EXPECT_EQ(rows[3][3], "");  // no second-path table: no second path
}

TEST_F(BsmList, EachNamesRootPathStartsEmpty) {
  const test_model& m = tm_;
  list({"source"}, kMember, {});  // every attribute counts from now on
  Names member = {"dir:source", "%cv_name", "dir:doc", "d_%cv_name", "file:doc", "%cv_name"};
  Rows rows = list({"source", "doc"}, member, {});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], row(m.D, "source", "src", "", "dir", "src"));
  // The path is d_src and not src\d_src, because what was computed for source is not carried over
  // to doc.
  EXPECT_EQ(rows[2], row(m.D, "doc", "d_src", "", "dir", "src"));
  // The members hang under the last root path computed.
  EXPECT_EQ(rows[3][2], "d_src\\a.c");
}

TEST_F(BsmList, CountAbsentFlagIsStickyAfterSourceAlone) {
  Names member = {"dir:note", "%cv_name", "file:note", "%cv_name"};
  EXPECT_EQ(list({"note"}, member, {}).size(), 1u);  // nobody has a note
  list({"source"}, kMember, {});
  // The same request as above now gives four rows, although there is still no note anywhere.
  EXPECT_EQ(list({"note"}, member, {}).size(), 4u);
}

TEST_F(BsmList, HostilePartsLoopsAndLimitsGiveNoListing) {
  // The dots are refused in the templates of both tables. The long attribute name has 33
  // characters, one over the limit.
  const struct {
    const char* what;
    Names names;
    Names member;
    Names second;
    const char* message;
  } cases[] = {
      {"a dot-dot part", {"source"}, {"dir:source", "%cv_name", "file:source", "..\\..\\%cv_name"}, {},
       "holds \"..\""},
      {"a dot part", {"source"}, {"dir:source", "./%cv_name"}, {}, "holds \".\""},
      {"an absolute path", {"source"}, {"dir:source", "C:\\elsewhere"}, {}, "it is absolute"},
      {"a second path leaving the base", {"source"}, kMember, {"file:source", "x\\..\\..\\y"}, "holds \"..\""},
      {"a long attribute name", {"a234567890123456789012345678901x3"}, kMember, {}, "longer than 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rows r = list(c.names, c.member, c.second);
    ASSERT_EQ(r.size(), 1u);
    // The second cell holds the message only in a refused listing, so this is made sure of before
    // the cell is read.
    ASSERT_EQ(r[0][0], "none");
    EXPECT_NE(r[0][1].find(c.message), std::string::npos) << r[0][1];
    emi_clear(0);
  }
}

TEST_F(BsmList, ABindingLoopIsStopped) {
  // src holds the directory loop, which holds src again.
  int loop = make_cv("tst", "dir", "loop", 1, 0, tm_.dir, tm_.model);
  hold(tm_.P, tm_.D, tm_.member, "loop", loop);
  hold(tm_.P, loop, tm_.member, "src", tm_.D);
  // The descent would go from src to loop and back to src without end. The whole listing is
  // refused, and the rows found before the loop are not returned.
  Rows r = list({"source"}, kMember, {});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "none");
  EXPECT_NE(r[0][1].find("binding loop"), std::string::npos) << r[0][1];
}

// --- The dbi builtins ----------------------------------------------------------------------

using modtest::I;
using modtest::L;
using modtest::S;

TEST_F(BsmList, DbiBuiltinsAnswerTheListing) {
  ASSERT_EQ(omgr_addlib(set_, ZEP_DBI_CALLS_LIB), 1) << emi_gettop(0);
  // Calls one function of the assembled library and returns its result as text, or "failed" when
  // the call does not succeed. The text is copied with its explicit length.
  auto call = [&](const char* fn, const std::vector<std::string>& args) {
    emi_clear(0);
    kivargs* a = modtest::value_args(pool_, args);
    dval r{};
    if (interp_call(pool_, set_, -1, "dbi_calls", fn, a, 1, &r) != 1) return std::string("failed");
    dstr* out = dutl_dval2asc(pool_, nullptr, &r);
    return std::string(dstr_text(out), size_t(dstr_length(out)));
  };
  const test_model& m = tm_;
  EXPECT_EQ(call("Dbi_get_project_cachefile_info", {I(m.P)}), L({}));
  // The arguments are the project, the base directory, the attribute names, the second-path table,
  // empty here, and the member table.
  std::vector<std::string> args = {I(m.P), S("C:\\wa"), L({"source"}), L({}), L({"dir:source", "%cv_name"})};
  // The builtin returns the cells as one flat list, the project's row and then the directory's.
  // The member table has no entry for files, and no file rows are expected.
  auto expected = [&](bool bs) {
    std::vector<std::string> cells = {std::to_string(m.P), "source", "", "", "tst", "project", "demo", "1"};
    if (bs) cells.push_back("0");
    std::vector<std::string> d = {std::to_string(m.D), "source", "src", "", "tst", "dir", "src", "1"};
    if (bs) d.push_back(std::to_string(m.bs_D));
    cells.insert(cells.end(), d.begin(), d.end());
    return L(cells);
  };
  EXPECT_EQ(call("Dbi_get_project_member_info", args), expected(false));
  EXPECT_EQ(call("Dbi_get_project_member_info_bs", args), expected(true));
  EXPECT_EQ(call("Dbi_get_project_cachefile_info", {I(m.P)}), L({}));
  // A refused listing fails the builtin.
  args[4] = L({"dir:source", "..\\%cv_name"});
  EXPECT_EQ(call("Dbi_get_project_member_info", args), "failed");
}

}  // namespace
