/*
 * Checks acceleration keys, which replace an attribute's value by a number so that component
 * versions can be found by it. A registry gives each key name an index, the acckeys table maps a
 * name and value to a number, and column acc_key_N of compver holds that number for the key of
 * index N. The tests put rows in by plain SQL, run a build or an update, and read the tables back.
 * Where the number of statements matters, clear() comes right before the measured call, because
 * statements() shows what was logged since then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbi/dbcv_acckey.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "tests/dbi/dbi_fixture.h"

namespace {

class AccKeys : public DbiSandbox {
 protected:
  static int commits() {
    int n = 0;
    for (const std::string& s : statements()) n += s == "commit work";
    return n;
  }
  // An attribute row with its value text form.
  static void attr(int cv, const char* name, const std::string& full, bool null_strval = false) {
    // strval holds the first 64 characters, while textval holds the whole value after its length.
    // A value of 68 characters is stored as its first 64 in strval and as "l68," plus all 68 in
    // textval, and an empty one has the textval "l0,".
    std::string strval = full.substr(0, 64);
    std::string textval = "l" + std::to_string(full.size()) + "," + full;
    dv_var in[] = {dv_text(name), dv_text(null_strval ? nullptr : strval.c_str()), dv_text(textval.c_str()),
                   dv_int(&cv)};
    dv_exec("insert into attrib (name, strval, textval, is_attr_of) values (?, ?, ?, ?)", in, 4);
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
  // Makes count component versions in one transaction and returns their ids in creation order.
  std::vector<int> many(int count) {
    std::vector<int> ids;
    int level = dbt_start();
    for (int i = 0; i < count; i++) {
      std::string s = "s", t = "file", n = "f" + std::to_string(i), v = "1";
      dv_var in[] = {dv_text(s.c_str()), dv_text(t.c_str()), dv_text(n.c_str()), dv_text(v.c_str())};
      dv_exec("insert into compver (subsystem, cvtype, name, version) values (?, ?, ?, ?)", in, 4);
      // The insert leaves the id of the new row here, so it is read before the next statement
      // replaces it.
      ids.push_back(dv_sqlca.isam);
    }
    EXPECT_TRUE(dbt_commit(level));
    return ids;
  }
};

TEST_F(AccKeys, RegistryFromControlRows) {
  open_engine_db("0112");
  const char* names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"};
  // Control rows 10 to 18 give the default keys 0 to 8, and rows from 50 on give the extra ones.
  // Extras are numbered straight after the last default, so row 50 becomes index 9 and row 51
  // index 10.
  for (int i = 0; i < 9; i++) ASSERT_TRUE(dbu_set_control(10 + i, names[i]));
  ASSERT_TRUE(dbu_set_control(50, "x1"));
  ASSERT_TRUE(dbu_set_control(51, "x2"));
  EXPECT_EQ(dbu_get_max_default_acckey(), 8);
  // The answer is the highest index and not a count: eleven keys give 10.
  EXPECT_EQ(dbu_get_max_acckeys(), 10);
  struct Case {
    const char* name;
    int index;
  };
  // Names are matched with their case, so "D0" is not "d0", and a name without a control row gives
  // -1.
  const Case cases[] = {{"d0", 0}, {"d8", 8}, {"x1", 9}, {"x2", 10}, {"member_status", -1}, {"D0", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dbu_get_acc_key_index(c.name), c.index) << c.name;
    if (c.index >= 0) {
      EXPECT_STREQ(dbu_get_acc_key_name(c.index), c.name);
    }
  }
  EXPECT_EQ(dbu_get_acc_key_name(11), nullptr);
  EXPECT_EQ(dbu_get_acc_key_name(-1), nullptr);
  EXPECT_TRUE(dbu_delete_extra_acc_keys());
  EXPECT_EQ(dbu_get_max_acckeys(), 8);
  dbu_reset_acc_keys();
  EXPECT_EQ(dbu_get_max_acckeys(), 8);  // the rows are gone too
}

TEST_F(AccKeys, OldSchemaUsesTheBuiltInListAndSettersRefuse) {
  open_engine_db("0111");
  // Under this schema the control row has no effect: the names still come from the built-in list
  // with indexes 0 to 8.
  ASSERT_TRUE(dbu_set_control(10, "ignored"));
  EXPECT_EQ(dbu_get_max_acckeys(), 8);
  EXPECT_STREQ(dbu_get_acc_key_name(6), "crstatus");
  EXPECT_EQ(dbu_get_acc_key_index("case_preserved_name"), 8);
  struct Case {
    int index;
    const char* message;
  };
  // Defaults must follow each other without a gap. With 0 to 8 taken, 9 is the next free index, so
  // 12 is refused for leaving a hole, while 40 and -1 fall outside the accepted range altogether.
  const Case cases[] = {
      {12, "3:Missing default acc keys. Deafult acc keys must be set in order.\n"},
      {40, "3:Illegal default acc key index value 40.\n"},
      {-1, "3:Illegal default acc key index value -1.\n"},
  };
  for (const Case& c : cases) {
    clear();
    EXPECT_FALSE(dbu_set_default_acc_key(c.index, "k"));
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    // The index is checked before anything is sent to the database.
    EXPECT_TRUE(statements().empty());
  }
  EXPECT_TRUE(dbu_set_default_acc_key(9, "new_default"));
  EXPECT_EQ(dbu_get_acc_key_index("new_default"), 9);
  // Extras come after the defaults, so the default just added at 9 pushes the first extra to 10.
  EXPECT_TRUE(dbu_add_acc_key("extra"));
  EXPECT_EQ(dbu_get_acc_key_index("extra"), 10);
}

TEST_F(AccKeys, BuildOver250CommitsEvery100AndOnceAtTheEnd) {
  open_engine_db();
  std::vector<int> ids = many(250);
  for (int id : ids) attr(id, "platform", "linux");
  // Drops the statements of the setup, whose own commits would otherwise be counted with those of
  // the build.
  clear();
  ASSERT_TRUE(dbu_create_acc_key("platform", 4));
  EXPECT_EQ(commits(), 1 + 3);  // the clear pass, then after 100, 200 and at the end
  // The 250 equal values share one key row, and its number stands in column acc_key_4 of each
  // component version.
  EXPECT_EQ(query_int("select count(*) from acckeys"), 1);
  int key = query_int("select acc_key from acckeys where attr_name = 'platform' and attr_value = 'linux'");
  EXPECT_EQ(query_int("select count(*) from compver where acc_key_4 = " + std::to_string(key)), 250);
  EXPECT_TRUE(has_message("Creating acceleration keys for attribute platform "));
  EXPECT_TRUE(has_message(" Done\n"));
}

TEST_F(AccKeys, CutStrvalWithTwoFullValuesGivesTwoKeys) {
  open_engine_db();
  std::vector<int> ids = many(3);
  // The prefix fills strval completely, so the three rows look the same there and differ only in
  // textval. A build that grouped by strval alone would give them one key.
  std::string prefix(64, 'p');
  attr(ids[0], "local_to", prefix + "-one");
  attr(ids[1], "local_to", prefix + "-two");
  attr(ids[2], "local_to", prefix + "-one");
  ASSERT_TRUE(dbu_create_acc_key("local_to", 2));
  EXPECT_EQ(query_int("select count(*) from acckeys"), 2);
  int one = query_int("select acc_key from acckeys where attr_value = '" + prefix + "-one'");
  int two = query_int("select acc_key from acckeys where attr_value = '" + prefix + "-two'");
  EXPECT_NE(one, two);
  EXPECT_EQ(query_int("select acc_key_2 from compver where id = " + std::to_string(ids[0])), one);
  EXPECT_EQ(query_int("select acc_key_2 from compver where id = " + std::to_string(ids[1])), two);
  EXPECT_EQ(query_int("select acc_key_2 from compver where id = " + std::to_string(ids[2])), one);
}

TEST_F(AccKeys, EmptyValuesAreStoredAsNullAndFoundAgain) {
  open_engine_db();
  std::vector<int> ids = many(2);
  attr(ids[0], "crstatus", "");
  // One row has an empty strval and the other a null one. Both count as the empty value and must
  // end up with the same key.
  attr(ids[1], "crstatus", "", true);
  ASSERT_TRUE(dbu_create_acc_key("crstatus", 6));
  EXPECT_EQ(query_int("select count(*) from acckeys where attr_value is null"), 1);
  EXPECT_EQ(query_int("select count(*) from acckeys"), 1);
  int key = query_int("select acc_key from acckeys");
  EXPECT_EQ(dbcv_get_acc_key("crstatus", ""), key);
  EXPECT_EQ(dbcv_get_acc_key("crstatus", nullptr), key);
  EXPECT_EQ(query_int("select count(*) from compver where acc_key_6 = " + std::to_string(key)), 2);
  // In SQL a comparison with null by "=" is never true. The rebuild must therefore find the null
  // row in another way, or it would add a second one.
  ASSERT_TRUE(dbu_create_acc_key("crstatus", 6));  // a rebuild meets the same row
  EXPECT_EQ(query_int("select count(*) from acckeys"), 1);
}

TEST_F(AccKeys, ValuesOfComponentVersionsKeepTheirColumnsUpToDate) {
  open_engine_db();
  std::vector<int> ids = many(2);
  ASSERT_TRUE(dbu_set_builtin_acc_keys());
  ASSERT_TRUE(dbu_add_acc_key("far"));  // index 9
  ASSERT_TRUE(dbu_add_acc_key("beyond"));  // index 10: no column
  ASSERT_EQ(dbt_start(), 1);
  clear();
  // A name that is not registered and a key whose index has no column are both accepted as nothing
  // to do, without a statement.
  EXPECT_TRUE(dbcv_update_acc_keys(ids[0], "no_such_key", "v"));
  EXPECT_TRUE(dbcv_update_acc_keys(ids[0], "beyond", "v"));
  EXPECT_TRUE(statements().empty());
  // Asking for a key does not create it: 0 means that no row exists yet. The updates below create
  // the row, and the second one for "win" reuses it.
  EXPECT_EQ(dbcv_get_acc_key("platform", "win"), 0);
  EXPECT_TRUE(dbcv_update_acc_keys(ids[0], "platform", "win"));
  EXPECT_TRUE(dbcv_update_acc_keys(ids[1], "platform", "win"));
  EXPECT_TRUE(dbcv_update_acc_keys(ids[1], "far", "x"));
  ASSERT_TRUE(dbt_commit(1));
  int key = dbcv_get_acc_key("platform", "win");
  EXPECT_GT(key, 0);
  EXPECT_EQ(query_int("select count(*) from acckeys where attr_name = 'platform'"), 1);
  EXPECT_EQ(query_int("select count(*) from compver where acc_key_4 = " + std::to_string(key)), 2);
  EXPECT_EQ(query_int("select acc_key_9 from compver where id = " + std::to_string(ids[1])),
            dbcv_get_acc_key("far", "x"));
  ASSERT_EQ(dbt_start(), 1);
  // An update to the empty value takes the key out of the column, which then reads as -1, and adds
  // no row to acckeys. The two rows left are those of "win" and "x".
  EXPECT_TRUE(dbcv_update_acc_keys(ids[0], "platform", ""));
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_EQ(query_int("select acc_key_4 from compver where id = " + std::to_string(ids[0])), -1);
  EXPECT_EQ(query_int("select count(*) from acckeys"), 2);
}

TEST_F(AccKeys, HundredRoundsWithoutAKeyLeaveTheColumnUnchanged) {
  open_engine_db();
  std::vector<int> ids = many(1);
  ASSERT_TRUE(dbu_set_builtin_acc_keys());
  ASSERT_EQ(dbt_start(), 1);
  ASSERT_TRUE(dbcv_update_acc_keys(ids[0], "platform", "old"));
  int old_key = dbcv_get_acc_key("platform", "old");
  // The insert of the new key fails 100 times in a row, which is as often as the update tries. It
  // then gives up with message 4301.
  dv_fault_inject("insert into acckeys", 100, -239, -100);
  EXPECT_FALSE(dbcv_update_acc_keys(ids[0], "platform", "new"));
  EXPECT_EQ(pushed(), std::vector<int>{4301});
  // Committing after the failed update shows that it had written nothing to the column, which
  // still holds old_key.
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_EQ(query_int("select acc_key_4 from compver where id = " + std::to_string(ids[0])), old_key);
  // With one fault fewer the hundredth try gets through, which pins the limit at exactly 100.
  dv_fault_inject("insert into acckeys", 99, -239, -100);
  ASSERT_EQ(dbt_start(), 1);
  EXPECT_TRUE(dbcv_update_acc_keys(ids[0], "platform", "new"));
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_EQ(dbcv_set_local_dbid("new"), 0);
  EXPECT_EQ(dbcv_get_acc_key("platform", "new"),
            query_int("select acc_key_4 from compver where id = " + std::to_string(ids[0])));
}

}  // namespace
