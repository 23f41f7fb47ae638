/*
 * Checks the modules that create, copy, rename, verify and drop the tables and indexes of a
 * database from numbered definitions, with tables 1 to 8 and indexes 1 to 40. Most tests compare
 * the recorded statements word for word, so a changed definition has to be changed here as well.
 * make_db leaves the statement recording empty, and a test that prepares more than that calls
 * clear before the part it compares. Row counts and catalogue counts then show what the statements
 * did to the database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbutil/db_index.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"
#include "tests/dbutil/dbu_fixture.h"
#include "tests/support/capture.h"

namespace {

using Schema = DbuSandbox;

TEST_F(Schema, FreshDatabaseHasEightTablesAndFortyIndexes) {
  make_db(true);
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from systables"), 8);
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from sysindices"), 40);
  EXPECT_TRUE(dbu_is_cm());
  int bad = 0, missing = 0;
  EXPECT_TRUE(check_index_existence_all(&bad, &missing));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(missing, 0);
  // A dropped index is counted missing, and a repair brings it back.
  ASSERT_TRUE(drop_index("cv_name"));
  // The empty name stands for all indexes. A missing index is only counted and the check still
  // returns true, in contrast to a corrupted one.
  EXPECT_TRUE(check_index_existence("", &bad, &missing));
  EXPECT_EQ(missing, 1);
  EXPECT_TRUE(repair_index("cv_name"));
  missing = 0;
  // cv_name belongs to compver, so checking that table alone is enough to see the repair.
  check_index_existence_by_table("compver", &bad, &missing);
  EXPECT_EQ(missing, 0);
}

TEST_F(Schema, TableStatementsAreTheDefinitionTablesTexts) {
  make_db(false);
  ASSERT_TRUE(dbtbl_create_by_id(5));
  // The second call uses definition 7 under another table name, which is how a copy with the same
  // columns is prepared.
  ASSERT_TRUE(dbtbl_create(7, "old_release"));
  EXPECT_EQ(statements(), (std::vector<std::string>{
                              "create table control (id serial(10001), nextid integer, info varchar(255,81)) lock "
                              "mode row;",
                              "create table old_release (id serial(10001), name varchar(250,250)) extent size 512 "
                              "next size 1024 lock mode row;"}));
  clear();
  ASSERT_TRUE(dbtbl_rename("old_release", "release"));
  // Dropping by id uses the name in the definition, "release", so it depends on the rename before
  // it.
  ASSERT_TRUE(dbtbl_drop_by_id(7));
  EXPECT_EQ(statements(), (std::vector<std::string>{"rename table old_release to release", "drop table release"}));
}

TEST_F(Schema, SerialInsertReports10001AndDuplicatesAreRefused) {
  make_db(true);
  // The temporary vector lives until the end of the whole statement, so its data stays valid
  // during the call.
  dv_exec("insert into release ( name ) values ( ? )", std::vector<dv_var>{dv_text("r1")}.data(), 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  // After a successful insert the ISAM field carries the new serial number; after a failure it
  // carries the error code, as the -100 below shows.
  EXPECT_EQ(dv_sqlca.isam, 10001);
  const char* ins = "insert into compver (subsystem, cvtype, name, version) values (?, ?, ?, ?)";
  dv_var in[] = {dv_text("s"), dv_text("t"), dv_text("n"), dv_text("1")};
  dv_exec(ins, in, 4);
  EXPECT_EQ(dv_sqlca.isam, 10001);
  // The same four values a second time break a unique index.
  dv_exec(ins, in, 4);
  EXPECT_EQ(dv_sqlca.sqlcode, -239);
  EXPECT_EQ(dv_sqlca.isam, -100);
  // Id 4 is compver. The counter moves to 20001, and the next row takes exactly that number; its
  // version is changed first, or it would be refused as a duplicate again.
  ASSERT_TRUE(dbtbl_set_serial(4, 20001));
  EXPECT_EQ(statements().back(), "ALTER TABLE compver MODIFY (id serial (20001))");
  in[3] = dv_text("2");
  dv_exec(ins, in, 4);
  EXPECT_EQ(dv_sqlca.isam, 20001);
  clear();
  EXPECT_TRUE(dbtbl_set_serial(2, 5));  // bind has no serial column
  EXPECT_TRUE(dbtbl_reset_serials());
  EXPECT_TRUE(statements().empty());
}

// The ranges are fixed blocks of 1000 rowids, so 2500 rows need three statements and the last one
// runs to 3000, past the final row.
TEST_F(Schema, CopyRunsInChunksOfAThousandRowids) {
  make_db(true);
  dbu_set_verbose(1);
  // One transaction holds all the inserts, so they are committed once and not 2500 times.
  int level = dbu_start();
  dv_prepare("ins", "insert into bind (has_asm, has_child) values (?, ?)");
  for (int i = 1; i <= 2500; i++) {
    dv_var in[] = {dv_int(&i), dv_int(&i)};
    dv_execute("ins", in, 2, nullptr, 0);
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
  ASSERT_TRUE(dbu_commit(level));
  // Definition 2 is that of bind, so "select *" finds matching columns in the new table.
  ASSERT_TRUE(dbtbl_create(2, "newbind"));
  clear();
  Capture out(1);
  ASSERT_TRUE(dbtbl_copy("bind", "newbind"));
  std::string printed = out.take();
  std::vector<std::string> copies;
  // The copy runs other statements besides its inserts, so these are picked out by their first
  // word.
  for (const std::string& s : statements())
    if (s.rfind("insert", 0) == 0) copies.push_back(s);
  EXPECT_EQ(copies, (std::vector<std::string>{
                        "insert into newbind select * from bind where rowid between 1 and 1000",
                        "insert into newbind select * from bind where rowid between 1001 and 2000",
                        "insert into newbind select * from bind where rowid between 2001 and 3000"}));
  // Three chunks give six dots here, while the copy of an empty table prints three.
  EXPECT_EQ(printed, "Copying table bind to newbind ......\n2500 row(s) copied\n");
  EXPECT_EQ(dbtbl_row_count("newbind"), 2500);
}

TEST_F(Schema, CopyWithAColumnMap) {
  make_db(true);
  int one = 1, two = 2;
  dv_var in[] = {dv_int(&one), dv_int(&two)};
  dv_exec("insert into bind (has_child, sync_time) values (?, ?)", in, 2);
  ASSERT_TRUE(dbtbl_create(2, "newbind"));
  clear();
  // An entry "new=old" fills the new column from the old one, and a plain name stands for both
  // sides. The list ends with a null pointer.
  const char* map[] = {"has_asm=has_child", "sync_time", nullptr};
  ASSERT_TRUE(dbtbl_copy_rows("bind", "newbind", map));
  // Three statements of the copy come before the insert, hence position 3.
  EXPECT_EQ(statements()[3],
            "insert into newbind (has_asm, sync_time) select has_child, sync_time from bind where rowid between 1 "
            "and 1000");
  // The source row had has_child set to 1 and no has_asm, so the 1 shows that the mapping took
  // effect.
  EXPECT_EQ(dbu_fetch_long_val("select has_asm from newbind"), 1);
}

TEST_F(Schema, CopyingAnEmptyTableSucceeds) {
  make_db(true);
  ASSERT_TRUE(dbtbl_create(7, "newrelease"));
  dbu_set_verbose(1);
  Capture out(1);
  EXPECT_TRUE(dbtbl_copy("release", "newrelease"));
  EXPECT_EQ(out.take(), "Copying table release to newrelease ...\n0 row(s) copied\n");
}

TEST_F(Schema, NamesThatAreNotIdentifiersNeverReachAStatement) {
  make_db(true);
  const char* bad[] = {"x; drop table compver", "", "1abc", "a b", "compver--"};
  Capture err(2);
  for (const char* name : bad) {
    // Each call gets one bad name and otherwise "compver", which is valid, so the refusal is due
    // to the bad name.
    EXPECT_FALSE(dbtbl_drop(name));
    EXPECT_FALSE(dbtbl_rename("compver", name));
    EXPECT_FALSE(dbtbl_copy(name, "compver"));
    EXPECT_EQ(dbtbl_row_count(name), -1);
  }
  const char* map[] = {"a=b;c", nullptr};
  EXPECT_FALSE(dbtbl_copy_rows("bind", "bind", map));
  std::string printed = err.take();
  EXPECT_NE(printed.find("\nERROR: 'x; drop table compver' is not a supported table name\n\n"), std::string::npos);
  EXPECT_NE(printed.find("\nERROR: 'b;c' is not a supported column name\n\n"), std::string::npos);
  // The recording is empty because the names are checked before any statement is run.
  EXPECT_TRUE(statements().empty());
}

TEST_F(Schema, IdentifyTablesAndIndexes) {
  EXPECT_EQ(dbtbl_identify("compver"), 4);
  // Names are compared with case. An unknown name gives -1, while an empty or null one gives 0.
  EXPECT_EQ(dbtbl_identify("Compver"), -1);
  EXPECT_EQ(dbtbl_identify(""), 0);
  EXPECT_EQ(dbtbl_identify(nullptr), 0);
  EXPECT_STREQ(dbtbl_name(8), "acckeys");
  EXPECT_EQ(dbinx_identify("acckeys_name_value"), 40);
  EXPECT_EQ(dbinx_identify(""), 0);
  EXPECT_EQ(dbinx_identify("nope"), -1);
  EXPECT_STREQ(dbinx_name(0), "");
  EXPECT_STREQ(dbinx_name(-1), "");
  // Each entry sits at the position of its own id, counted from 1. An index added in the middle
  // means renumbering those after it.
  for (int i = 1; i < MAX_NUM_INDEXES; i++) EXPECT_EQ(dbinx_indexes[i].index_id, i);
  const int* bind = dbinx_identify_by_table("bind");
  // The ids end with 0, so a caller needs no count.
  EXPECT_EQ(std::vector<int>(bind, bind + 4), (std::vector<int>{6, 7, 8, 0}));
  EXPECT_STREQ(get_index("cv_id"), "cv_id");
  Capture err(2);
  EXPECT_STREQ(get_index("cv_nope"), "");
  // An unknown table gives a null pointer and not an empty list, so the result has to be tested
  // before it is walked.
  EXPECT_EQ(get_index_by_table("nope"), nullptr);
  EXPECT_EQ(err.take(), "\nERROR: 'cv_nope' is not a supported index name\n\n"
                        "\nERROR: 'nope' is not a supported table name\n\n");
  const indexm_name* names = get_index_by_table("relate");
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "relate_from_to_name");
  EXPECT_STREQ(names[2], "relate_to_name");
  // A name list ends with an empty string; relate has three indexes, so the end is at position 3.
  EXPECT_STREQ(names[3], "");
  // The name list counts from 0, so index 40 is found at position 39.
  EXPECT_STREQ(get_index_all()[39], "acckeys_name_value");
}

TEST_F(Schema, IndexStatementsByTableAndPrimaryOnly) {
  make_db(false);
  for (const int* id = dbtbl_identify_all(); *id; id++) ASSERT_TRUE(dbtbl_create_by_id(*id));
  clear();
  ASSERT_TRUE(create_index_by_table("bind"));
  // The two blanks are where "unique" stands for a unique index.
  EXPECT_EQ(statements(), (std::vector<std::string>{"create  index bind_bsasm on bind (has_bound_bs, has_asm)",
                                                    "create  index bind_childasm on bind (has_child, has_asm)",
                                                    "create  index bind_asmpar on bind (has_asm, has_parent)"}));
  ASSERT_TRUE(drop_index_by_table("bind"));
  clear();
  // With 1 only the primary indexes are made, the three on an id column.
  ASSERT_TRUE(create_oracle_index_all(1));
  EXPECT_EQ(statements(), (std::vector<std::string>{"create unique index attrib_id on attrib (id)",
                                                    "create unique index bsite_id on bsite (id)",
                                                    "create unique index cv_id on compver (id)"}));
  // With 0 the other 37 are added. The three already there do not make the call fail, though
  // creating an existing index is an error elsewhere.
  ASSERT_TRUE(create_oracle_index_all(0));
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from sysindices"), 40);
  // Creating one that exists fails with its message, and the others go on.
  clear();
  EXPECT_FALSE(create_index(""));
  // All 40 statements are run even though the indexes exist, so one failure does not stop the
  // rest.
  EXPECT_EQ(statements().size(), 40u);
  EXPECT_TRUE(has_message("Failed to create index - cv_id: create unique index cv_id on compver (id)\n"));
}

TEST_F(Schema, TwoCatalogueRowsForOneIndexIsCorruption) {
  make_db(true);
  // The catalogue that the library reads is a temporary view over the SQLite one. Its replacement
  // lists cv_status twice, once from the real index and once from the added row.
  dv_exec_immediate("drop view temp.sysindices");
  dv_exec_immediate(
      "create temp view sysindices as select name as idxname from main.sqlite_master where type = 'index'"
      " union all select 'cv_status'");
  int bad = 0, missing = 0;
  // Two rows for one name count as bad and make the check fail, but nothing is missing.
  EXPECT_FALSE(check_index_existence_all(&bad, &missing));
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(has_message("Index cv_status corrupted!\n"));
}

TEST_F(Schema, StatisticsPlan) {
  int count = 0;
  // The plan is asked for before any database is open, as it is built from the definitions alone.
  const std::string* plan = dbtbl_statistics_plan(true, &count);
  // One statement covers the whole database and 36 cover single tables and their columns; without
  // the detailed part only the first remains.
  ASSERT_EQ(count, 37);
  EXPECT_EQ(plan[0], "UPDATE STATISTICS;");
  EXPECT_EQ(plan[1], "UPDATE STATISTICS MEDIUM for table attrib distributions only;");
  EXPECT_EQ(plan[2], "UPDATE STATISTICS HIGH for table attrib( id ) ;");
  EXPECT_EQ(plan[7], "UPDATE STATISTICS LOW for table attrib( is_attr_of, name, strval ) ;");
  EXPECT_EQ(plan[36], "UPDATE STATISTICS HIGH for table release( name ) ;");
  dbtbl_statistics_plan(false, &count);
  EXPECT_EQ(count, 1);
  make_db(true);
  EXPECT_TRUE(dbu_update_statistics(1));
  EXPECT_EQ(statements().size(), 37u);
  // The first statement that mentions compver fails, and this one failure is enough for the whole
  // update to report failure.
  dv_fault_inject("compver", 1, -206, 0);
  EXPECT_FALSE(dbu_update_statistics(1));
  EXPECT_TRUE(has_message("Failed to update statistics on DORVANE database zepdb@srv\n"));
}

}  // namespace
