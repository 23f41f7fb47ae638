// The active database list: a copied database is registered with its
// server URL (the "/url" value), a deleted one loses its registration; a
// registration that cannot be made only warns.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dbutils.h"
#include "platform/prodadm.h"
#include "tests/zepdb/front_fixture.h"
#include "zepdb/dvndb.h"

namespace fs = std::filesystem;

namespace {

class FrontList : public FrontSandbox {
 protected:
  void SetUp() override {
    FrontSandbox::SetUp();
    start_router(me().c_str());
    install_tools();
    ProgramRun r = zepdb({"create", "\\\\host\\share\\one", "/s", "srv"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static const char* url_of(const char* path) { return dbutils_getServer(path); }
};

TEST_F(FrontList, CopyRegistersAndDeleteUnregisters) {
  ProgramRun copy = zepdb({"copy", "\\\\host\\share\\one", "\\\\host\\share\\two", "/url",
                           "http://h:7"});
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  ASSERT_NE(url_of("\\\\host\\share\\two"), nullptr);
  EXPECT_STREQ(url_of("\\\\host\\share\\two"), "http://h:7");
  EXPECT_EQ(url_of("\\\\host\\share\\one"), nullptr);
  ProgramRun del = zepdb({"delete", "\\\\host\\share\\two", "/y"});
  ASSERT_EQ(del.status, 0) << del.out << del.err;
  EXPECT_EQ(url_of("\\\\host\\share\\two"), nullptr);
  EXPECT_EQ(del.err.find("WARNING"), std::string::npos) << del.err;
}

TEST_F(FrontList, ARegistrationThatCannotBeMadeOnlyWarns) {
  // Without "/url" the web server's URL is worked out, which needs a
  // server this installation does not have.
  ProgramRun copy = zepdb({"copy", "\\\\host\\share\\one", "\\\\host\\share\\two"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_NE(copy.err.find("WARNING:  Failed to add the database to the active database list. Use "
                          "the admin interface on the server to add this database to the active "
                          "database list.\n"),
            std::string::npos)
      << copy.err;
  EXPECT_EQ(url_of("\\\\host\\share\\two"), nullptr);
}

// A load from "-" reads the dump on standard input; every message, notes
// included, goes to standard error, and the new database is registered.
TEST_F(FrontList, ALoadFromStandardInputLeavesStandardOutputEmpty) {
  const std::string dump = root_ + "/one.dmp", out = root_ + "/load.out";
  ASSERT_EQ(run({ZEP_DUMP_PROG, "one@srv"}, "", dump), 0);
  std::string err;
  int status = run({ZEP_ZEPDB_PROG, "load", "-", "/to", "\\\\host\\share\\three", "/s", "srv",
                    "/url", "http://h:8"},
                   dump, out, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(read_file("load.out"), "");
  EXPECT_NE(err.find("\\\\host\\share\\three"), std::string::npos) << err;
  EXPECT_STREQ(url_of("\\\\host\\share\\three"), "http://h:8");
  EXPECT_GT(count("one@srv", "select count(*) from compver"), 20);
  EXPECT_EQ(count("three@srv", "select count(*) from compver"),
            count("one@srv", "select count(*) from compver"));
}

// Another user may look at a database but change nothing; each worker
// adds its own error after the check's.
TEST_F(FrontList, AnotherUserSeesButChangesNothing) {
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "nobody", "pw"), 1);
  ProgramRun info = zepdb({"info", "\\\\host\\share\\one"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("DBPATH = \\\\host\\share\\one"), std::string::npos) << info.out;
  struct {
    std::vector<std::string> words;
    const char* own;
  } const cases[] = {
      {{"protect", "\\\\host\\share\\one"}, "Must be CM Administrator to protect a database.\n"},
      {{"unprotect", "\\\\host\\share\\one"}, "Must be CM Administrator to unprotect a database.\n"},
      {{"refresh", "\\\\host\\share\\one"}, "Must be CM Administrator to refresh a database.\n"},
      {{"info", "\\\\host\\share\\one", "/k", "hostname", "/v", "h2"},
       "Must be CM Administrator to set info for a database.\n"},
      {{"delete", "\\\\host\\share\\one", "/y"}, "Must be CM Administrator to delete a database.\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = zepdb(c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.err, std::string("ERROR:  User is not admin user (nobody).\nERROR:  ") + c.own)
        << c.words[0];
  }
  EXPECT_FALSE(fs::exists(host("unc/host/share/one/db/DBLOCK")));
  EXPECT_TRUE(fs::exists(host("unc/host/share/one/db/DBINFO")));
}

// An unpack from "-" reads the archive on standard input (the pack file
// through the decompressor) with the same routing.
TEST_F(FrontList, AnUnpackFromStandardInputLeavesStandardOutputEmpty) {
  ASSERT_EQ(Dvndb_pack("\\\\host\\share\\one", "T:\\one.cpk", 6, 0), 1);
  ASSERT_EQ(run({ZEP_UNZIP_PROG}, root_ + "/one.cpk", root_ + "/one.tar"), 0);
  std::string err;
  int status = run({ZEP_ZEPDB_PROG, "unpa", "-", "/to", "\\\\host\\share\\four", "/s", "srv",
                    "/url", "http://h:9"},
                   root_ + "/one.tar", root_ + "/unpack.out", &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(read_file("unpack.out"), "");
  EXPECT_NE(err.find("Unpacking database \\\\host\\share\\four."), std::string::npos) << err;
  EXPECT_STREQ(url_of("\\\\host\\share\\four"), "http://h:9");
  EXPECT_EQ(count("four@srv", "select count(*) from bsite"),
            count("one@srv", "select count(*) from bsite"));
}

}  // namespace
