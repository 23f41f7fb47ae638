/*
 * Runs the dump and load programs as separate processes on sandbox databases and compares dump
 * text, messages, exit status and the rows left behind. A test creates its databases first, hands
 * dump text to load(), then asks count() for single values. load() returns the exit status and
 * replaces the contents of the message and statement outputs it is given. Loaded rows stay in the
 * database, so tests that need a clean target drop and recreate it between loads.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "tests/zepdb/zepdb_fixture.h"

namespace {

class DumpLoadTest : public ZepdbSandbox {};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the file's bytes unchanged, or an empty string when it cannot be opened.
std::string golden(const char* name) {
  std::ifstream f(std::string(ZEP_ZEPDB_GOLDEN) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(DumpLoadTest, FixtureDumpMatchesTheGoldenFile) {
  make_fixture();
  std::string d = dump(dbname_);
  // Without this, an empty dump would equal a golden file that could not be read.
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d, golden("fixture.dmp"));
}

TEST_F(DumpLoadTest, DumpLoadedIntoANewDatabaseDumpsAlike) {
  make_fixture();
  std::string d = dump(dbname_);
  new_db("zepnew@srv");
  std::string err;
  for (bool crlf : {false, true}) {
    if (crlf) {
      // The second pass needs an empty target, as the first has already loaded the same rows.
      dbu_exec("drop database zepnew@srv");
      new_db("zepnew@srv");
      for (size_t p = 0; (p = d.find('\n', p)) != std::string::npos; p += 2) d.insert(p, "\r");
    }
    ASSERT_EQ(load({"zepnew@srv"}, d, &err), 0) << err;
    EXPECT_TRUE(has(err, "loading Kelvor Ostrand Marlune dump file version 6.2 platform WINDOWS_NT ...\n"));
    EXPECT_TRUE(has(err, "loading table compver...\n"));
  }
  // This database comes from the CRLF pass, so the comparison also shows that no carriage return
  // was kept.
  std::string again = dump("zepnew@srv");
  EXPECT_EQ(again, golden("fixture.dmp"));
  EXPECT_EQ(count("zepnew@srv", "select count(*) from control where id = 50"), 1);
  // Texts bound for character columns compare as texts.
  EXPECT_EQ(count("zepnew@srv", "select count(*) from attrib where strval = 'line one'"), 1);
  EXPECT_EQ(count("zepnew@srv", "select count(*) from control where info = 'cache 1'"), 1);
}

// Handwritten dumps of older layouts and the defaults they load with.
const char* kOld40 =
    "version 4.0\n"
    "table attrib\ntblend attrib (0)\n"
    "table bind\nrs\ni:1\ni:2\ni:3\ni:4\nre\ntblend bind (1)\n"
    "table bsite\nrs\ni:7\nsn\ns:KV/x\ntn\ni:601\ni:123\nin\nre\ntblend bsite (1)\n"
    "table compver\nrs\ni:601\ns:221\ni:1\ni:2\ns:ann\ni:0\ni:0\ns:APP\ns:src\ns:n\ns:1\ni:99\ntx0\n\nte\n"
    "i:109\ni:101\nin\nre\ntblend compver (1)\n"
    "table control\ntblend control (0)\n"
    "table element\nrs\ni:1\ni:2\nin\nsn\ns:x\ntx1\na\nte\ni:1\nin\nin\nin\nre\ntblend element (1)\n"
    "table product\nrs\ni:1\ni:2\ni:3\ni:4\ni:5\ntn\ntn\ni:8\nre\ntblend product (1)\n"
    "table relate\nrs\ns:successor\ni:601\ni:602\nre\ntblend relate (1)\n";

TEST_F(DumpLoadTest, OlderLayoutsLoadWithTheirDefaults) {
  new_db("zepnew@srv");
  std::string err;
  ASSERT_EQ(load({"zepnew@srv"}, kOld40, &err), 0) << err;
  // A table of the old layout that is not loaded is passed over, and the relate table after it
  // still loads.
  EXPECT_TRUE(has(err, "skipping table element...\n"));
  EXPECT_TRUE(has(err, "schema update in load mode\n"));  // "4.0" has no schema number
  EXPECT_TRUE(has(err, "platform UNIX"));
  const char* db = "zepnew@srv";
  // The four-field bind record has no times. The loader fills create_time with a value in the
  // range of current clock seconds and the other two with 0, whereas relate gets 0 for its
  // create_time.
  EXPECT_GT(count(db, "select create_time from bind"), 1000000000);
  EXPECT_EQ(count(db, "select sync_time + wa_time from bind"), 0);
  EXPECT_EQ(count(db, "select count(*) from compver where release is null and is_product is null"), 1);
  EXPECT_EQ(count(db, "select count(*) from compver where ui_info is null"), 1);
  EXPECT_EQ(count(db, "select create_time from relate"), 0);
  EXPECT_LT(count(db, "select has_next_bs from bsite"), 0);
  // The dump's own control table is empty, so the loader writes this row itself. With no
  // schemaversion line it stores the version text; with one it stores that number, as
  // CommitsEveryHundredRecords checks.
  EXPECT_EQ(count(db, "select count(*) from control where id = 3 and info = '4.0'"), 1);

  // 0101: release columns still absent; 0104: a release block, no acckeys;
  // 0111: acckeys but no key sections; 0112: the sections.
  const std::string compver101 =
      "table compver\nrs\ni:601\ns:221\ni:1\ni:2\ns:ann\ni:0\ni:0\ns:APP\ns:src\ns:n\ns:1\ni:5\ntn\n"
      "i:109\ni:101\nin\nre\ntblend compver (1)\n";
  // One more field than compver101: the null integer before the text.
  const std::string compver104 =
      "table compver\nrs\ni:601\ns:221\ni:1\ni:2\ns:ann\ni:0\ni:0\ns:APP\ns:src\ns:n\ns:1\ni:5\nin\ntn\n"
      "i:109\ni:101\nin\nre\ntblend compver (1)\n";
  // Ten more integer fields, nearly all null, follow the old ones; the 4 among them is what
  // acc_key_2 is checked for below.
  const std::string compver105 =
      "table compver\nrs\ni:601\ns:221\ni:1\ni:2\ns:ann\ni:0\ni:0\ns:APP\ns:src\ns:n\ns:1\ni:5\nin\ntn\n"
      "i:109\ni:101\nin\nin\nin\ni:4\nin\nin\nin\nin\nin\nin\nin\nre\ntblend compver (1)\n";
  // The names after tblend differ from the table names and carry no count. The loads must succeed
  // all the same, so the loader does not insist on either.
  const std::string empty = "table attrib\ntblend a\ntable bind\ntblend b\ntable bsite\ntblend c\n";
  const std::string tail = "table control\ntblend x\ntable relate\ntblend x\n";
  // releases and keys are the row counts expected after the load. extra is set for the 0112 dump
  // alone: it names the custom key and marks the case in which no schema update is announced.
  struct { std::string dump; long releases, keys; const char* extra; } cases[] = {
      {"version 5.0\nschemaversion 0101\n" + empty + compver101 + tail, 0, 0, nullptr},
      {"version 5.0\nschemaversion 0104\n" + empty + compver104 + tail +
           "table release\nrs\ni:3\nsn\nre\nrs\ni:4\ns:\nre\ntblend release (2)\n", 2, 0, nullptr},
      {"version 6.0\nschemaversion 0111\n" + empty + compver105 + tail +
           "table release\ntblend r\ntable acckeys\nrs\nin\ns:platform\ns:" + std::string(300, 'v') +
           "\nre\ntblend k\n", 0, 1, nullptr},
      {"version 6.2\nplatform UNIX\nschemaversion 0112\nSection START DEFAULT ACC_KEYS\ns:alpha\ns:beta\n"
       "Section END\nSection START CUSTOM ACC_KEYS\ns:gamma\nSection END\n" + empty + compver105 + tail +
           "table release\ntblend r\ntable acckeys\ntblend k\n", 0, 0, "gamma"},
  };
  for (auto& c : cases) {
    dbu_exec("drop database zepnew@srv");
    new_db(db);
    ASSERT_EQ(load({db}, c.dump, &err), 0) << c.dump << err;
    EXPECT_EQ(count(db, "select count(*) from release"), c.releases);
    EXPECT_EQ(count(db, "select count(*) from acckeys"), c.keys);
    if (c.releases) {
      // sn and s: are different values: the first is stored as null, the second as an empty name.
      EXPECT_EQ(count(db, "select count(*) from release where id = 3 and name is null"), 1);
      EXPECT_EQ(count(db, "select count(*) from release where id = 4 and name = ''"), 1);
    }
    if (c.keys) {
      // The dump holds 300 characters for this value; 255 of them are stored.
      EXPECT_EQ(count(db, "select length(attr_value) from acckeys"), 255);
    }
    if (c.extra) {
      // Keys from the sections end up in control, the first default key under id 10 and the first
      // custom one under id 50.
      EXPECT_EQ(count(db, "select count(*) from control where id = 10 and info = 'alpha'"), 1);
      EXPECT_EQ(count(db, "select count(*) from control where id = 50 and info = 'gamma'"), 1);
      EXPECT_EQ(count(db, "select acc_key_2 from compver"), 4);
      EXPECT_FALSE(has(err, "schema update in load mode"));
    } else {
      EXPECT_TRUE(has(err, "schema update in load mode"));
    }
  }
}

// -t loads the named table and -x leaves it out. The fixture holds one bind and two compver
// records, so the counts show which of the two tables were loaded.
TEST_F(DumpLoadTest, TableSelection) {
  make_fixture();
  std::string d = dump(dbname_), err;
  struct { std::vector<std::string> args; long binds, compvers; } cases[] = {
      {{"zepnew@srv", "-t", "bind"}, 1, 0},
      {{"zepnew@srv", "-x", "compver"}, 1, 0},
      {{"zepnew@srv", "-x", "bind"}, 0, 2},
  };
  for (auto& c : cases) {
    new_db("zepnew@srv");
    ASSERT_EQ(load(c.args, d, &err), 0) << err;
    EXPECT_EQ(count("zepnew@srv", "select count(*) from bind"), c.binds);
    EXPECT_EQ(count("zepnew@srv", "select count(*) from compver"), c.compvers);
    EXPECT_EQ(count("zepnew@srv", "select count(*) from acckeys"), 1);  // always loaded
    dbu_exec("drop database zepnew@srv");
  }
}

TEST_F(DumpLoadTest, BinaryValueShorterThanItsLengthFailsTheDump) {
  make_fixture();
  ASSERT_TRUE(dbu_open(dbname_, 1, 0));
  const char bytes[] = {0, 0, 0, 9, 1, 2};  // claims 9 bytes, holds 2
  dv_blob b{const_cast<char*>(bytes), 6, 0};
  dv_var in[] = {dv_blobvar(&b)};
  dv_exec("update attrib set binval = ? where id = 10002", in, 1);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  // The test's own connection is closed before the dump program, a separate process, opens the
  // database.
  ASSERT_TRUE(dbu_close());
  std::string err;
  EXPECT_EQ(run({ZEP_DUMP_PROG, dbname_}, "", root_ + "/out.dmp", &err), 1);
  EXPECT_TRUE(has(err, "Stored binary value is shorter than its length, aborting\n")) << err;
}

TEST_F(DumpLoadTest, RefusedArgumentsAndTargets) {
  new_db("zepnew@srv");
  new_db("zepold@srv", "4.0.1");
  struct { std::vector<std::string> args; std::string dump, err; } cases[] = {
      {{}, "", "ERROR:  usage: dvload <dbname> [ -{t|x} <tabname> ]\n"},
      {{"zepnew@srv", "-t"}, "", "ERROR:  usage: dvload <dbname> [ -{t|x} <tabname> ]\n"},
      {{"zepnew@srv", "-T", "bind"}, "", "ERROR:  usage: dvload <dbname> [ -{t|x} <tabname> ]\n"},
      {{"zepnew@srv", "-t", "acckeys"}, "", "ERROR:  Table acckeys does not exist!\n\n"},
      {{"nosuch@srv"}, "", "ERROR:  Failed to select database nosuch@srv exclusively, terminating\n"},
      {{"zepold@srv"}, kOld40, "ERROR:  Cannot load into version 4.0.1 db, terminating\n"},
      {{"zepnew@srv"}, "table attrib\n", "ERROR:  Database dump file is missing the required version field.\n"},
      {{"zepnew@srv"}, std::string(kOld40).substr(0, 200), "ERROR:  Illegal data in input stream, aborting\n"},
  };
  // The usage cases, the unknown table and the unknown database are refused with an empty dump, so
  // no input is needed to reach those errors.
  for (auto& c : cases) {
    std::string err;
    EXPECT_EQ(load(c.args, c.dump, &err), 1);
    EXPECT_TRUE(has(err, c.err)) << err;
  }
  // The last dump is cut at 200 characters, inside the string s:ann of its first compver record. A
  // record that is not complete leaves no row.
  EXPECT_EQ(count("zepnew@srv", "select count(*) from compver"), 0);
}

TEST_F(DumpLoadTest, CommitsEveryHundredRecords) {
  new_db("zepnew@srv");
  std::string body;
  for (int i = 1; i <= 150; ++i)
    body += "rs\ni:" + std::to_string(i) + "\ns:a\ni:1\ntx0\n\nte\nbn\ntn\nin\nfn\ni:601\ni:119\nre\n";
  std::string head = "version 6.2\nschemaversion 0112\nSection START DEFAULT ACC_KEYS\nSection END\n"
                     "Section START CUSTOM ACC_KEYS\nSection END\ntable attrib\n";
  std::vector<std::string> st;
  std::string err;
  // Cut after record 150: the first hundred were committed, the rest is lost.
  EXPECT_EQ(load({"zepnew@srv"}, head + body + "rs\ni:x", &err, &st), 1);
  EXPECT_EQ(count("zepnew@srv", "select count(*) from attrib"), 100);
  int commits = 0;
  // st holds the statements the loader ran, compared here by exact text.
  for (const std::string& s : st) commits += s == "commit work";
  EXPECT_EQ(commits, 1);
  // Exactly 100 records: one commit after the hundredth, one at the end.
  dbu_exec("drop database zepnew@srv");
  new_db("zepnew@srv");
  // Cuts body just before record 101, leaving exactly 100 complete records.
  std::string hundred = body.substr(0, body.find("rs\ni:101\n"));
  ASSERT_EQ(load({"zepnew@srv"}, head + hundred +
                                     "tblend attrib (100)\ntable bind\ntblend b\ntable bsite\ntblend c\n"
                                     "table compver\ntblend d\ntable control\ntblend e\ntable relate\n"
                                     "tblend f\ntable release\ntblend g\ntable acckeys\ntblend h\n",
                 &err, &st),
            0)
      << err;
  // One after the hundredth record, then one at the end of each of the
  // seven transactional tables.
  commits = 0;
  // Eight in all: the hundredth record is also the last of attrib, and the commit at the end of
  // that table is still made.
  for (const std::string& s : st) commits += s == "commit work";
  EXPECT_EQ(commits, 1 + 7);
  EXPECT_EQ(count("zepnew@srv", "select count(*) from attrib"), 100);
  EXPECT_EQ(count("zepnew@srv", "select count(*) from control where id = 3 and info = '0112'"), 1);
}

// The fault is given the text of the control update and the codes -271 and -131, and both must
// reach the message. The dump has no records, so the test turns on the stored schema version
// alone.
TEST_F(DumpLoadTest, FailedSchemaVersionWriteFailsTheLoad) {
  new_db("zepnew@srv");
  // The loader runs in a forked child, which inherits the injected fault.
  dv_fault_inject("update control set info", 1, -271, -131);
  std::string err;
  std::string d = "version 6.2\nschemaversion 0112\nSection START DEFAULT ACC_KEYS\nSection END\n"
                  "Section START CUSTOM ACC_KEYS\nSection END\ntable attrib\ntblend a\ntable bind\ntblend b\n"
                  "table bsite\ntblend c\ntable compver\ntblend d\ntable control\ntblend e\ntable relate\n"
                  "tblend f\ntable release\ntblend g\ntable acckeys\ntblend h\n";
  EXPECT_EQ(load({"zepnew@srv"}, d, &err), 1);
  EXPECT_TRUE(has(err, "ERROR:  set schema version failed (-271)\nISAM (-131)\n")) << err;
}

}  // namespace
