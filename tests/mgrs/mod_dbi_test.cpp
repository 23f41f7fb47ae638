// The dbi builtins, called from assembled engine code (listings/dbi_calls.kvs)
// on the engine fixture's database: the table's rows, results of the
// builtins, and the count, kind and statement refusals.
#include "mgrs/mod_dbi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/ccall_lists.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "dbi/dbt_transact.h"
#include "mgrs/mgrs.h"
#include "tests/kiv/value_texts.h"
#include "tests/support/capture.h"
#include "tests/support/engine_fixture.h"

namespace {

using modtest::I;
using modtest::S;
using modtest::L;
std::string IA(const std::vector<int32_t>& items) {
  std::string t = "m" + std::to_string(items.size() + 1) + ",1A";
  for (int32_t v : items) t += I(v);
  return t;
}

class ModDbi : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(omgr_addlib(set_, ZEP_DBI_CALLS_LIB), 1) << emi_gettop(0);
    pool_ = mtx_open();
  }
  void TearDown() override {
    mtx_close(pool_);
    EngineSandbox::TearDown();
  }

  // Runs dbi_calls:fn with the value texts; the result's text form, or
  // "failed" with the messages pushed.
  std::string call(const std::string& fn, const std::vector<std::string>& args) {
    emi_clear(0);
    kivargs* a = modtest::value_args(pool_, args);
    dval r = {};
    if (interp_call(pool_, set_, -1, "dbi_calls", fn.c_str(), a, 1, &r) != 1) return "failed";
    dstr* out = dutl_dval2asc(pool_, nullptr, &r);
    return out ? std::string(dstr_text(out), size_t(dstr_length(out))) : "<no text>";
  }
  // The messages of the last call, oldest first.
  std::vector<std::string> messages_of_call() { return pushed_texts(); }

  mtxid pool_ = MTXID_BAD;
};

TEST_F(ModDbi, TableHoldsItsRowsInTheEnginesList) {
  int rows = 0;
  for (const ccall_entry* e = mod_dbi_table; e->name; e++, rows++) {
    EXPECT_EQ(strncmp(e->name, "dbi:Dbi_", 8), 0) << e->name;
    EXPECT_NE(e->wrapper, nullptr) << e->name;
  }
  EXPECT_EQ(rows, 41);
  // The engine's list places the table where the layout names dbi.
  const ccall_table_spec* t = ccall_layout(ccall_program::engine);
  while (t->module && strcmp(t->module, "dbi") != 0) t++;
  ASSERT_NE(t->module, nullptr);
  EXPECT_EQ(t->rows, rows);
  const ccall_entry* const* list = ccall_modules_for(ccall_program::engine);
  while (*list && *list != mod_dbi_table) list++;
  EXPECT_EQ(*list, mod_dbi_table);
  uint32_t handle = 0;
  EXPECT_NE(ccall_find("dbi:Dbi_child_by_name", &handle), nullptr);
}

TEST_F(ModDbi, CountAndKindRefusals) {
  const struct {
    const char* caller;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"platform_with_arg", {I(1)}, "argument count mismatch in CCALL: Dbi_platform"},
      {"start_tx_with_arg", {I(1)}, "argument count mismatch in CCALL: Dbi_start_tx"},
      {"init_without_arg", {}, "argument count mismatch in CCALL: Dbi_init"},
      {"relationships_text_first", {S("x"), I(2), S("successor")},
       "argument type mismatch in CCALL: Dbi_query_relationships"},
      {"init_with_integer", {I(3)}, "argument type mismatch in CCALL: Dbi_init"},
      {"cache_cvs_with_texts", {L({"a"})}, "argument type mismatch in CCALL: Dbi_cache_cvs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.caller, c.args), "failed") << c.caller;
    std::vector<std::string> texts = messages_of_call();
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end())
        << c.caller << ": " << ::testing::PrintToString(texts);
  }
}

TEST_F(ModDbi, BuiltinsAnswerFromTheDatabase) {
  const test_model& m = tm_;
  const struct {
    const char* fn;
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {"Dbi_platform", {}, S("dorvane")},
      {"Dbi_valid_attr_name", {S("owner")}, I(1)},
      {"Dbi_valid_cv_partname_quiet", {S("a.c"), S("name")}, I(1)},
      {"Dbi_valid_cv_partname_quiet", {S("a*b"), S("name")}, I(0)},
      {"Dbi_child_by_name", {I(m.D), I(m.P), S("a.c")}, I(m.F1)},
      {"Dbi_child_by_name", {I(m.D), I(m.P), S("zz")}, I(0)},
      {"Dbi_query_cvs", {S("select id from compver where name = 'b.c'")}, IA({m.F2})},
      // Texts reach SQL as bound values: a quote is part of the name.
      {"Dbi_get_uniq_projnames", {S("x' or '1'='1"), S("*")}, L({})},
      {"Dbi_get_max_instance", {S("file"), S("a.c' or '1'='1"), S("")}, I(0)},
      // The combined query with an unknown field does not run: 0 and
      // empty getters.
      {"Dbi_bsites_bindings_attrs_query", {I(m.P), I(0), L({"nosuch"})}, I(0)},
      {"Dbi_bsites_bindings_attrs_getcvs", {}, IA({})},
      {"Dbi_bsites_bindings_attrs_getattrs", {}, L({})},
      {"Dbi_bsites_bindings_attrs_query", {I(m.P), I(m.D), L({"name"})}, I(1)},
      {"Dbi_bsites_bindings_attrs_getattrs", {}, L({"a.c", "b.c"})},
      {"Dbi_get_acc_key_name", {I(100000)}, S("")},
      {"Dbi_start_tx", {}, I(1)},
      {"Dbi_commit_tx", {I(1)}, I(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.fn, c.args), c.result) << c.fn;
}

TEST_F(ModDbi, FragmentsRunOnlyAsOneStatement) {
  const char* cases[] = {
      "select id from compver; delete from compver",
      "select id from compver -- where",
      "select id from compver /* x */",
      "select id from compver where name = 'open",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(mod_dbi_one_statement(text)) << text;
    EXPECT_EQ(call("Dbi_query_cvs", {S(text)}), IA({})) << text;
    std::vector<std::string> texts = messages_of_call();
    ASSERT_FALSE(texts.empty()) << text;
    EXPECT_EQ(texts.back(), "Dbi_query_cvs: not one read-only statement");
  }
  EXPECT_TRUE(mod_dbi_one_statement("select id from compver where name = 'a;b'"));
  EXPECT_EQ(call("Dbi_pts_browse_query", {S("select id from compver); delete from attrib; --"), S("file"),
                                          S("owner")}),
            L({}));
  // The database still holds its rows.
  EXPECT_EQ(call("Dbi_query_cvs", {S("select id from compver where name = 'a.c'")}), IA({tm_.F1}));
}

TEST_F(ModDbi, PermanentCacheRoundTrip) {
  std::string exported = call("Dbi_get_perm_cache", {});
  ASSERT_NE(exported, "failed");
  EXPECT_NE(exported.find(S(DBI_PERM_CACHE_MARKER)), std::string::npos) << exported;
  EXPECT_EQ(call("Dbi_set_perm_cache", {exported}), I(1));
  // Without the marker the attribute half loads and the answer is 0.
  EXPECT_EQ(call("Dbi_set_perm_cache", {L({})}), I(0));
}

TEST_F(ModDbi, NullTextIsAKindRefusal) {
  // The dispatcher never passes a null text; a direct call of the wrapper can.
  const ccall_entry* row = nullptr;
  for (const ccall_entry* e = mod_dbi_table; e->name; e++)
    if (strcmp(e->name, "dbi:Dbi_get_release_id") == 0) row = e;
  ASSERT_NE(row, nullptr);
  ccall_result r = {};
  r.pool = pool_;
  const ccall_kind kinds[] = {CK_STRING};
  const ccall_value values[] = {{0, 0}};
  emi_clear(0);
  EXPECT_EQ(row->wrapper(&r, 1, kinds, values), 0);
  EXPECT_EQ(messages_of_call(), std::vector<std::string>{"argument type mismatch in CCALL: Dbi_get_release_id"});
}

// A served request that opens a level and then aborts (integer division by
// zero): the runner alone leaves the level open, so a later change would be
// nested in it and never committed; the engine's serving closes it, and the
// next change commits at the outermost level.
TEST_F(ModDbi, ServedRequestLeavesNoLevelOpen) {
  using serve_fn = int (*)(mtxid, const char*, int32_t, char**, int32_t*);
  const struct {
    serve_fn serve;
    int left;
  } cases[] = {{exec_rfc_request, 1}, {mgrs_serve_request, 0}};
  int n = 0;
  for (const auto& c : cases) {
    std::string payload =
        std::string(rfcreq_call_prefix(pool_, 0, BT_INTEGER, "dbi_calls", "open_then_fail")) + I(5);
    char* reply = nullptr;
    int32_t reply_len = -1;
    Captured printed = capture_both([&] {
      EXPECT_EQ(c.serve(pool_, payload.data(), int32_t(payload.size()), &reply, &reply_len), 0);
    });
    std::string err = printed.out + printed.err;
    EXPECT_EQ(reply_len, 0);
    EXPECT_NE(err.find("integer division by zero"), std::string::npos) << err;
    EXPECT_EQ(dbt_level(), c.left) << err;
    EXPECT_EQ(err.find("rolled back") != std::string::npos, c.left == 0) << err;
    if (dbt_level() > 0) mgrs_cancel_tx(1);
    std::string name = "after" + std::to_string(n++) + ".c";
    int cv = make_cv("tst", "file", name.c_str(), 0, 0, tm_.file, tm_.model);
    EXPECT_EQ(dbt_level(), 0);
    EXPECT_EQ(query_int("select id from compver where name = '" + name + "'"), cv);
  }
}

}  // namespace
