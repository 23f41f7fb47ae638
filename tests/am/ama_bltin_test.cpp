// Built-in attribute types, built-in attributes and the defaults' typed
// columns, string forms and events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "am/amd.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "mgrs/mgrtx.h"
#include "tests/am/am_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class AmBuiltin : public AmSandbox {};

// Every built-in attribute has to carry the same type object that a lookup by name finds in the
// root model. The second half breaks one type and mends it again, to show that a failed resolution
// is not kept.
TEST_F(AmBuiltin, TablesResolveOnTheRootModelAndRetryAfterAFailure) {
  for (const char* t : {"boolean", "integer", "float", "string", "text", "time", "kiv_method", "kiv_data"})
    EXPECT_EQ(type(t), dbcv_identify("KV", "attype", t, "1")) << t;
  for (const char* const* n = ama_get_bltins(); *n; n++) {
    const ama_bltin_attr* row = ama_builtin(0, *n);
    ASSERT_NE(row, nullptr) << *n;
    EXPECT_EQ(row->attype, dbcv_identify("KV", "attype", row->type_name, "1")) << *n;
  }
  EXPECT_EQ(ama_builtin(0, "comment"), nullptr);

  // A root model without the type "time": nothing resolves, and the next
  // use tries again.
  sql("update compver set name = 'time_gone' where subsystem = 'KV' and cvtype = 'attype' and name = 'time'");
  dbs_clear_caches();
  // Drops the types already resolved; without this the renamed row would go unnoticed.
  ama_bltin_reset();
  EXPECT_EQ(ama_builtin(0, "name"), nullptr);
  EXPECT_EQ(pushed_texts(), Lines{"Built-in attribute types not defined correctly."});
  sql("update compver set name = 'time' where name = 'time_gone'");
  dbs_clear_caches();
  // No reset comes before this call, so it succeeds only because the failure above was not
  // remembered.
  EXPECT_NE(ama_builtin(0, "name"), nullptr);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(AmBuiltin, InitialValuesFillTheTypedColumnOfTheirBaseType) {
  struct {
    const char* type;
    const char* textval;
    const char* column;  // the typed column that holds the value, or null
  } cases[] = {
      {"integer", "a0", "intval = 0"},    {"boolean", "b0", "intval = 0"},
      {"time", "j0", "intval = 0"},       {"float", "k0", "floatval = 0"},
      {"string", "l0,", "strval = ''"},   {"text", "l0,", "strval = ''"},
      {"kiv_data", "oq", nullptr},
  };
  for (const auto& c : cases) {
    std::string name = std::string("a_") + c.type;
    ASSERT_TRUE(amd_dflt_attr_create(obj_, name.c_str(), pool_, type(c.type))) << c.type << emi_gettop(0);
    EXPECT_EQ(textval(obj_, name.c_str()), c.textval) << c.type;
    std::string where = " from attrib where is_attr_of = " + std::to_string(obj_) + " and name = '" + name + "'";
    if (c.column) {
      // The condition picks out the typed column by its value, so the count is 1 only when the
      // initial value landed in that column.
      EXPECT_EQ(query_int("select count(*)" + where + " and " + c.column), 1) << c.type;
    }
    // A type with a typed column must not leave all three null, which gives 0. kiv_data has no
    // such column, so its row is the one counted.
    EXPECT_EQ(query_int("select count(*)" + where + " and intval is null and floatval is null and strval is null"),
              c.column ? 0 : 1)
        << c.type;
  }
}

TEST_F(AmBuiltin, SettingAStringEmptiesTheCompiledCode) {
  dval v = str("x");
  ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, "code", pool_, type("text"), &v));
  atid at = dbat_get_atid(obj_, "code");
  int level = dbt_start();
  ASSERT_TRUE(dbat_set_binval(at, "abcdefgh", 8));
  ASSERT_TRUE(dbt_commit(level));
  auto stored = [&] {
    // The stored block starts with its length in four bytes, highest first: after eight bytes are
    // stored they read 0, 0, 0, 8, which makes 8.
    const unsigned char* b = dbat_binval(at);
    return (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  };
  ASSERT_EQ(stored(), 8);
  dval w = str("y");
  ASSERT_TRUE(amd_dflt_attr_set_value(obj_, "code", pool_, &w, nullptr)) << emi_gettop(0);
  EXPECT_EQ(stored(), 0);
  // The value text of a string is the letter l, the length, a comma and the characters, so "y" is
  // stored as "l1,y".
  EXPECT_EQ(textval(obj_, "code"), "l1,y");
}

TEST_F(AmBuiltin, StringFormsByBaseType) {
  struct {
    const char* type;
    dval value;
    const char* text;  // or the message
    bool ok;
  } cases[] = {
      {"integer", num(BT_INTEGER, -42), "-42", true},
      {"time", num(BT_TIME, 1000), "1000", true},
      {"boolean", num(BT_BOOLEAN, 1), "TRUE", true},
      {"boolean", num(BT_BOOLEAN, 0), "FALSE", true},
      {"string", str("abc"), "abc", true},
      {"integer", str("abc"), "Value has data type inconsistent with attribute.", false},
      {"kiv_data", num(BT_INTEGER, 3), "Unable to convert generic data value.", false},
  };
  dval f{};
  dval_set(&f, BT_FLOAT, INIT, MTXID_BAD, 0);
  // 0.1 has no exact float form. Widened to double and printed with 16 digits it reads
  // 0.1000000014901161, so the wanted text is computed in the same way and not written as "0.1".
  dval_set_float(&f, 0.1f);
  char expect_float[40];
  snprintf(expect_float, sizeof expect_float, "%.16g", static_cast<double>(0.1f));
  int i = 0;
  for (auto& c : cases) {
    // All the attributes go on the same object, so each case needs a name of its own.
    std::string name = "s" + std::to_string(i++);
    ASSERT_TRUE(amd_dflt_attr_create(obj_, name.c_str(), pool_, type(c.type))) << emi_gettop(0);
    dval result{};
    // The attribute still holds its initial value, so a text such as "-42" can only come from the
    // value passed in.
    int ok = amd_dflt_attr_string(obj_, name.c_str(), pool_, &c.value, &result);
    EXPECT_EQ(ok, c.ok ? 1 : 0) << name;
    if (c.ok)
      EXPECT_EQ(std::string(dstr_getstr(&result)), c.text) << name;
    else
      EXPECT_EQ(pushed_texts(), Lines{c.text}) << name;
  }
  ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, "fl", pool_, type("float"), &f));
  dval result{};
  // Without a value passed in, the text is made from the one stored in the attribute.
  ASSERT_TRUE(amd_dflt_attr_string(obj_, "fl", pool_, nullptr, &result));
  EXPECT_EQ(std::string(dstr_getstr(&result)), expect_float);
}

// The rows separate three kinds of rule. create_time goes by role and wants zep_admin; cvtype is
// open to a plain user who holds the 0x4000 bit, which -1 includes as it has all bits set; is_asm
// and is_model stay read-only under the privileges tried here. owner needs neither, but its value
// has to be a string.
TEST_F(AmBuiltin, PrivilegeAndRoleRulesOfBuiltinWrites) {
  struct {
    const char* name;
    const char* role;
    int32_t privilege;
    bool string_value;
    bool ok;
    const char* message;
  } cases[] = {
      {"create_time", "zep_admin", 0, false, true, nullptr},
      {"create_time", "zep_user", 0, false, false, "Only the administrator can update 'create_time'."},
      {"cvtype", "zep_user", 0, true, false, "Attribute 'cvtype' is read-only."},
      {"cvtype", "zep_user", 0x4000, true, true, nullptr},
      {"cvtype", "zep_user", -1, true, true, nullptr},
      {"is_asm", "zep_user", 0x4000, false, false, "Attribute 'is_asm' is read-only."},
      {"is_model", "zep_admin", -1, false, false, "Attribute 'is_model' is read-only."},
      {"owner", "zep_user", 0, true, true, nullptr},
      {"owner", "zep_user", 0, false, false, "Value has data type inconsistent with attribute."},
  };
  for (const auto& c : cases) {
    set_role(c.role, c.privilege);
    const ama_bltin_attr* row = ama_builtin(obj_, c.name);
    ASSERT_NE(row, nullptr);
    // The value is matched to the attribute so that a refusal comes from the rule under test: text
    // where the row asks for it, a boolean for names starting with "is_", and a time otherwise.
    // The last owner row gets a time on purpose.
    dval v = c.string_value ? str("file") : num(std::string(c.name).rfind("is_", 0) == 0 ? BT_BOOLEAN : BT_TIME, 5);
    EXPECT_EQ(ama_builtin_set(obj_, *row, &v), c.ok ? 1 : 0) << c.name << " " << c.role;
    EXPECT_EQ(pushed_texts(), c.message ? Lines{c.message} : Lines{}) << c.name;
  }
  EXPECT_EQ(dbcv_create_time(obj_), 5);
  // The string from the accepted owner row is still there, so the refused time after it wrote
  // nothing.
  EXPECT_EQ(std::string(dbcv_owner(obj_)), "file");
}

TEST_F(AmBuiltin, EachDefaultsEventsReachDequeueAtTheOutermostCommit) {
  std::string o = "compver#" + std::to_string(obj_);
  // Holds a transaction open around all the changes. Their own commits are then nested ones, and
  // the queued events are released once, when this one commits.
  MgrTx outer;
  ASSERT_TRUE(outer.ok());
  dval v = str("v1");
  ASSERT_TRUE(amd_dflt_attr_create(obj_, "note", pool_, type("string")));
  ASSERT_TRUE(amd_dflt_attr_set_value(obj_, "note", pool_, &v, nullptr));
  ASSERT_TRUE(amd_dflt_attr_set_mod_time(obj_, "note", 77));
  ASSERT_TRUE(amd_dflt_attr_set_name(obj_, "note", "memo"));
  ASSERT_TRUE(amd_dflt_attr_delete(obj_, "memo"));
  const ama_bltin_attr* owner = ama_builtin(obj_, "owner");
  dval who = str("bob");
  ASSERT_TRUE(ama_builtin_set(obj_, *owner, &who));
  ASSERT_TRUE(outer.commit());
  // The codes follow the order of the calls: 0 create, 3 set value, 30 set time, 2 rename, 1
  // delete and 3 again for the owner. The rename carries both names and takes up two entries, the
  // old name ending one and the new name starting the next.
  EXPECT_EQ(take_events(), (Lines{"Queue_event 0 " + o + " note true", "Queue_event 3 " + o + " note true",
                                  "Queue_event 30 " + o + " note true", "Queue_event 2 " + o + " note",
                                  "memo true", "Queue_event 1 " + o + " memo true",
                                  "Queue_event 3 " + o + " owner true", "Dequeue_events"}));
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(AmBuiltin, DeletingBuiltinsOnlyReleaseAndIsProduct) {
  int level = dbt_start();
  ASSERT_TRUE(dbcv_set_release(obj_, "r1"));
  ASSERT_TRUE(dbt_commit(level));
  // Discards the events from setting the release, so that the list below holds those of the
  // deletion alone.
  take_events();
  EXPECT_TRUE(amd_dflt_attr_delete(obj_, "release"));
  EXPECT_EQ(dbcv_release_name(obj_), nullptr);
  EXPECT_EQ(take_events(), (Lines{"Dequeue_events", "Report_event 1 compver#" + std::to_string(obj_) + " release true"}));
  EXPECT_FALSE(amd_dflt_attr_delete(obj_, "release"));  // no value left
  EXPECT_FALSE(amd_dflt_attr_delete(obj_, "name"));
  // Both refusals above are silent: they answer false and push no message.
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(AmBuiltin, SuperTypeChainsEndingOutsideTheBuiltinsOrCyclingAreRefused) {
  cvid lone = make_cv("tst", "attype", "lone", 0, 0, 112, tm_.model);
  EXPECT_EQ(ama_base_type(lone), nullptr);
  EXPECT_EQ(pushed_texts(), Lines{"Invalid attribute type defined:  does not have a valid 'super_type'."});
  cvid a = make_cv("tst", "attype", "a", 0, 0, 112, tm_.model), b = make_cv("tst", "attype", "b", 0, 0, 112, tm_.model);
  int level = dbt_start();
  // The two types now name each other, so following the chain from a gives b, then a again, and
  // would never reach a built-in type.
  ASSERT_TRUE(dbcv_set_supertype(a, b));
  ASSERT_TRUE(dbcv_set_supertype(b, a));
  ASSERT_TRUE(dbt_commit(level));
  EXPECT_EQ(ama_base_type(a), nullptr);
  EXPECT_EQ(pushed_texts(), Lines{"super_type chain of tst/attype/a/1 is cyclic"});
  level = dbt_start();
  // Pointing b at "text" breaks the circle: a leads to b and b to "text", which becomes the base
  // type of a. The earlier refusal is not held against it.
  ASSERT_TRUE(dbcv_set_supertype(b, type("text")));
  ASSERT_TRUE(dbt_commit(level));
  ASSERT_NE(ama_base_type(a), nullptr);
  EXPECT_STREQ(ama_base_type(a)->name, "text");
}

TEST_F(AmBuiltin, TheDefaultEditStartsTheEditorAndAFailingCallIsRefused) {
  struct {
    const char* name;
    int flag;
    int ok;
    Lines messages;
  } cases[] = {
      {"own", 1, 1, {}},
      {"own", 0, 0, {}},  // the stand-in editor answers the flag
      {"inh", 1, 0, {"Attribute 'inh' does not exist for tst/file/obj.c/1.", "Unable to edit attribute 'inh'."}},
      {"owner", 1, 1, {}},
  };
  // obj_ only inherits "inh" from its super type, so the edit is refused for it, while its own
  // attribute and a built-in one are accepted.
  for (const auto& c : cases) {
    EXPECT_EQ(amd_dflt_attr_edit(obj_, c.name, c.flag, pool_), c.ok) << c.name;
    EXPECT_EQ(pushed_texts(), c.messages) << c.name;
  }
  // Without the editor module the call fails: a message and false.
  ASSERT_EQ(omgr_delmodule(set_, omgr_findmodule(set_, "eisattr")), 1);
  // The module has left the object set, but the interpreter may still have it linked, so it is
  // unlinked as well before the call is tried.
  interp_unlink_module("eisattr");
  EXPECT_EQ(amd_dflt_attr_edit(obj_, "own", 1, pool_), 0);
  Lines got = pushed_texts();
  ASSERT_FALSE(got.empty());
  // Only the last message is fixed here; others may have been pushed before it by the failing
  // call.
  EXPECT_EQ(got.back(), "eisattr:Eattr_start_edit failed");
}

}  // namespace
