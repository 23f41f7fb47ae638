/*
 * Checks how attributes are stored, cached and read back. The tests create rows through
 * dbat_create in a committed transaction and then read them through the dbat functions, which
 * answer from a cache where they can; an empty statements() after clear() shows that the cache
 * answered. A permanent part of the cache survives a general clear and can be exported and loaded
 * again. Compiled code is kept beside the text behind a length header, and reads that fail for a
 * while are repeated up to a limit. Faults are injected by a piece of the statement text and
 * cleared before the next case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"

namespace {

class Attr : public DbiSandbox {
 protected:
  // Creates one attribute in a transaction of its own, so the row is committed before the test
  // reads it. A failure is recorded without ending the test, and the caller then gets an atid
  // whose id is not positive.
  static atid create(int owner, const char* name, int kind, const std::string& text, const char* str = "",
                     int ival = 0, double fval = 0) {
    int level = dbt_start();
    atid at = dbat_create(owner, name, 0, kind, text.c_str(), str, ival, fval);
    EXPECT_TRUE(dbt_commit(level));
    EXPECT_GT(at.id, 0);
    return at;
  }
  // Writes the column directly, past dbat_set_binval and the length header it puts in front, so
  // that damaged values can be stored.
  static void raw_binval(atid at, const std::string& bytes) {
    dv_blob b{const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0};
    int id = at.id;
    dv_var in[] = {dv_blobvar(&b), dv_int(&id)};
    dv_exec("update attrib set binval = ? where id = ?", in, 2);
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
};


TEST_F(Attr, EachKindFillsItsColumnsAndKeys) {
  open_engine_db();
  ASSERT_TRUE(dbu_set_builtin_acc_keys());  // "platform" has column 4
  int cv = add_cv("s", "file", "f", "1");
  std::string long_str(300, 'w');
  struct Case {
    int kind;
    const char* str;
    int intval, has_float, strval_len, has_key;
  };
  // Each kind is given the same string, 7 and 2.5, and may store only the one that belongs to it.
  // A null column reads as -1 here. The 300 character string is cut to 64 in strval, and only the
  // string kind gets an acceleration key.
  const Case cases[] = {
      {DBAT_INT, "ignored", 7, 0, -1, 0},
      {DBAT_NONE, "ignored", -1, 0, -1, 0},
      {DBAT_FLOAT, "ignored", -1, 1, -1, 0},
      {DBAT_STR, long_str.c_str(), -1, 0, 64, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    atid at = create(cv, "platform", c.kind, "text", c.str, 7, 2.5);
    std::string where = " from attrib where id = " + std::to_string(at.id);
    EXPECT_EQ(query_int("select intval" + where), c.intval);
    // query_int returns an integer, so the float column is tested by counting rows where it is not
    // null.
    EXPECT_EQ(query_int("select count(*)" + where + " and floatval is not null"), c.has_float);
    EXPECT_EQ(query_int("select length(strval)" + where), c.strval_len);
    EXPECT_EQ(query_int("select count(*) from compver where acc_key_4 is not null and id = " + std::to_string(cv)),
              c.has_key);
    EXPECT_STREQ(dbat_textval(at), "text");
    int level = dbt_start();
    // Deleting the attribute must also empty the key column of its owner. It leaves the component
    // version ready for the next kind, which uses the same name.
    EXPECT_TRUE(dbat_delete(at));
    EXPECT_TRUE(dbt_commit(level));
    EXPECT_EQ(query_int("select count(*) from compver where acc_key_4 is not null"), 0);
  }
}

TEST_F(Attr, ShortLongAndUncachedValues) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  struct Case {
    size_t length;
    bool reread;  // a second read goes to the database
  };
  // The lengths lie on both sides of two limits. Up to 1024 characters the second read comes from
  // the cache; 1025 is too long to be kept and is read from the database again.
  const Case cases[] = {{63, false}, {64, false}, {1024, false}, {1025, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    atid at = create(cv, ("a" + std::to_string(c.length)).c_str(), DBAT_NONE, text);
    EXPECT_EQ(dbat_textval(at), text);
    // The read above has loaded the value, so the statements counted from here on belong to the
    // second read alone.
    clear();
    EXPECT_EQ(dbat_textval(at), text);
    EXPECT_EQ(!statements().empty(), c.reread);
  }
  // The long-value slot moves to the newest long value.
  atid a = create(cv, "la", DBAT_NONE, std::string(100, 'a')), b = create(cv, "lb", DBAT_NONE, std::string(100, 'b'));
  EXPECT_EQ(dbat_textval(a), std::string(100, 'a'));
  EXPECT_EQ(dbat_textval(b), std::string(100, 'b'));
  clear();
  EXPECT_EQ(dbat_textval(a), std::string(100, 'a'));
  EXPECT_FALSE(statements().empty());
}

TEST_F(Attr, PermanentPartGrowsByHalf) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  int level = dbt_start();
  // As many attributes as the cache has room for, so that making them permanent fills it and
  // forces it to grow.
  for (int i = 0; i < 1024; i++) dbat_create(cv, ("n" + std::to_string(i)).c_str(), 0, DBAT_NONE, "v", "", 0, 0);
  EXPECT_TRUE(dbt_commit(level));
  DbiPool pool;
  EXPECT_EQ(dbat_cache_capacity(), 1024);
  dbs_set_perm_cache_mode(1);
  char** names = dbat_get_attrs(cv, 0, pool.id);
  int n = 0;
  while (names[n]) n++;
  EXPECT_EQ(n, 1024);
  // Half of the old size is added: 1024 + 512 = 1536.
  EXPECT_EQ(dbat_cache_capacity(), 1536);
  dbs_set_perm_cache_mode(0);
  // The id 0 clears the cache as a whole except for its permanent entries, so both the first and
  // the last attribute must still be found.
  dbat_cache_clear(atid{0, 0});
  EXPECT_NE(dbat_cache_find(dbat_get_atid(cv, "n0")), nullptr);
  EXPECT_TRUE(dbat_cache_find(dbat_get_atid(cv, "n1023"))->permanent);
}

TEST_F(Attr, CacheAttrvalsQueriesOnceAndNotForProperties) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  atid a = create(cv, "one", DBAT_NONE, "1"), b = create(cv, "two", DBAT_NONE, "2");
  DbiPool pool;
  struct Case {
    std::vector<const char*> names;
    bool query;
  };
  // Names such as version are properties of the component version and need no attribute row, with
  // or without a leading "!". The third list also names real attributes, and "!one" must load the
  // attribute one.
  const Case cases[] = {
      {{"name", "!status", "version", "modify_time"}, false},
      {{}, false},
      {{"!one", "two", "name"}, true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    // Without this, values left from an earlier case could hide a query that should have been
    // made.
    dbat_cache_clear(atid{0, 0});
    clear();
    EXPECT_TRUE(dbat_cache_attrvals(pool.id, cv, names.data()));
    EXPECT_EQ(!statements().empty(), c.query);
  }
  EXPECT_NE(dbat_cache_find(a), nullptr);
  EXPECT_NE(dbat_cache_find(b), nullptr);
}

TEST_F(Attr, CompiledCode) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  atid at = create(cv, "code", DBAT_NONE, "m");
  // The zero byte and the 0xff show that the code is handled by its length and not as text that
  // ends at a zero.
  const char code[] = {'a', 0, 'b', '\xff', 'c'};
  int level = dbt_start();
  EXPECT_TRUE(dbat_set_binval(at, code, sizeof code));
  EXPECT_TRUE(dbt_commit(level));
  EXPECT_TRUE(dbat_has_binval(at));
  const unsigned char* got = dbat_binval(at);
  // The result starts with the length in four bytes, high byte first, so five bytes of code come
  // back as nine: 0, 0, 0, 5 and then the code.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 9), std::string("\0\0\0\5", 4) + std::string(code, 5));
  struct Case {
    const char* what;
    std::string blob;
  };
  // The header must agree exactly with the bytes after it. Here three bytes follow a header of 7,
  // of 1 and of the largest possible value, and one value is too short to hold a header at all.
  const Case cases[] = {
      {"under four bytes", std::string("\0\0", 2)},
      {"header longer than the bytes", std::string("\0\0\0\7abc", 7)},
      {"header shorter than the bytes", std::string("\0\0\0\1abc", 7)},
      {"a huge header", std::string("\xff\xff\xff\xff" "abc", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raw_binval(at, c.blob);
    clear();
    const unsigned char* r = dbat_binval(at);
    // A damaged value gives a pointer to a zero length and a message, not a null pointer, so
    // callers can read the header in either case.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 4), std::string(4, '\0'));
    EXPECT_EQ(pushed(), std::vector<int>{14700});
  }
}

TEST_F(Attr, RetriesThenGivesUp) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  atid at = create(cv, "code", DBAT_NONE, "m");
  int level = dbt_start();
  EXPECT_TRUE(dbat_set_binval(at, "xy", 2));
  EXPECT_TRUE(dbt_commit(level));
  struct Case {
    int faults;
    bool ok;
    const char* err;
  };
  // The first try and 20 repeats make 21 in all: 20 faults are overcome, and 21 use up the last
  // try.
  const Case cases[] = {{20, true, ""}, {21, false, "dbat_binval exceeded retry count\n"}};
  EXPECT_EQ(dbat_binval(at)[3], 2);  // prepares the statement
  for (const Case& c : cases) {
    dv_fault_inject("select binval", c.faults, -604, -164);
    const unsigned char* r = nullptr;
    Captured out = capture_both([&] { r = dbat_binval(at); });
    dv_fault_clear();
    // Byte 3 is the low byte of the length header: 2 for "xy", and 0 when the read was given up.
    EXPECT_EQ(r[3], c.ok ? 2 : 0);
    EXPECT_EQ(out.err, c.err);
  }
  DbiPool pool;
  const char* names[] = {"code", nullptr};
  EXPECT_TRUE(dbat_cache_attrvals(pool.id, cv, names));
  dv_fault_inject("atids_c0", 21, -604, -164);
  Captured out = capture_both([&] { EXPECT_FALSE(dbat_cache_attrvals(pool.id, cv, names)); });
  EXPECT_EQ(out.err, "dbat_cache_attrvals() exceeded 5 retry count\n");
}

TEST_F(Attr, PermanentExportAndImport) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  create(cv, "p1", DBAT_NONE, "v1");
  create(cv, "p2", DBAT_NONE, "v2");
  DbiPool pool;
  dbs_set_perm_cache_mode(1);
  dbat_get_attrs(cv, 0, pool.id);
  dbs_set_perm_cache_mode(0);
  char** exported = dbat_get_perm_cache(pool.id);
  std::vector<std::string> texts;
  for (char** p = exported; *p; p++) texts.push_back(*p);
  // Two attributes give six strings, since each is exported as three; the lists further down show
  // them as a row of numbers, the name and the value.
  ASSERT_EQ(texts.size(), 6u);
  dbat_reset();
  EXPECT_TRUE(dbat_set_perm_cache(exported));
  // The import must leave the permanent mode off, both after a success and after each of the
  // refused lists below.
  EXPECT_FALSE(dbs_perm_cache_mode());
  char** again = dbat_get_perm_cache(pool.id);
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(again[i], texts[i]);
  struct Case {
    const char* first;
  };
  // The numbers are refused when there are too few of them, when one is not a number, and when
  // something follows the last one.
  const Case bad[] = {{"1;0;5"}, {"x;0;1;2;3"}, {"1;0;1;2;3;junk"}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.first);
    char* list[] = {const_cast<char*>(c.first), const_cast<char*>("n"), const_cast<char*>("v"), nullptr};
    EXPECT_FALSE(dbat_set_perm_cache(list));
    EXPECT_FALSE(dbs_perm_cache_mode());
  }
}

TEST_F(Attr, LookupsTellFailureFromNone) {
  open_engine_db();
  int cv = add_cv("s", "file", "f", "1");
  atid at = create(cv, "here", DBAT_NONE, "v");
  struct Case {
    const char* name;
    bool fault;
    atid expect;
  };
  // The id 0 means that the owner has no such attribute, and -1 that the question could not be
  // answered. The same name is asked with and without a fault to keep the two apart.
  const Case cases[] = {{"here", false, at}, {"absent", false, {0, 0}}, {"absent", true, {-1, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup must go to the database for the fault to reach it.
    dbat_cache_clear(atid{0, 0});
    if (c.fault) dv_fault_inject("is_attr_of = ? and name", 1, -1, -131);
    atid got = dbat_get_atid(cv, c.name);
    dv_fault_clear();
    EXPECT_EQ(got.id, c.expect.id);
    EXPECT_EQ(got.table, c.expect.table);
  }
  EXPECT_TRUE(dbat_valid_name("a:b.c"));
  // Called to empty the list of messages, so that the check below sees only the one for the
  // refused name.
  pushed();
  EXPECT_FALSE(dbat_valid_name("a/b"));
  EXPECT_EQ(pushed(), std::vector<int>{14507});
}

}  // namespace
