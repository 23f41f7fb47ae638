// Server look-up: registered servers, the default server's URL, the help
// port and the database path of an info file.
#include "platform/dbutils.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/posts.h"
#include "tests/support/capture.h"
#include "tests/support/fake_router.h"
#include "tests/support/helper_home.h"

namespace {

// A fixed name keeps the expected URLs independent of the machine.
const char* test_host() { return "enghost"; }

// Replaces the sources a look-up draws on: the post router, the host name and, through java(), the
// helper program.
class Dbutils : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    Post_SetRouter(&router_);
    dbutils_SetHostName(test_host);
  }
  void TearDown() override {
    dbutils_SetHostName(nullptr);
    // The router is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    Post_SetRouter(nullptr);
    HelperHome::TearDown();
  }
  // Puts a shell script in the place where the helper is looked for; without the execute bit it
  // could not be started.
  void java(const std::string& script) {
    std::string path = home_ + "/jre/bin/java";
    std::ofstream(path) << script;
    chmod(path.c_str(), 0700);
  }
  FakeRouter router_;
};

TEST_F(Dbutils, RegisteredServerPerDatabase) {
  EXPECT_EQ(dbutils_getServer("/data/proj"), nullptr);
  ASSERT_EQ(dbutils_setServer("/data/proj", "http://web:80"), 1);
  // The entry is keyed by the database path, and the router's log shows that setting, reading and
  // removing use the same key.
  EXPECT_EQ(router_.calls.back(), "post Marlune Server for /data/proj 3");
  EXPECT_STREQ(dbutils_getServer("/data/proj"), "http://web:80");
  EXPECT_EQ(router_.calls.back(), "get Marlune Server for /data/proj 1");
  ASSERT_EQ(dbutils_removeServer("/data/proj"), 1);
  EXPECT_EQ(router_.calls.back(), "del Marlune Server for /data/proj 3");
  EXPECT_EQ(dbutils_getServer("/data/proj"), nullptr);
  // One character over the limit is refused rather than cut, which could otherwise name another
  // database.
  std::string long_path(DBUTILS_PATH_MAX + 1, 'p');
  EXPECT_EQ(dbutils_setServer(long_path.c_str(), "x"), 0);
}

TEST_F(Dbutils, DefaultServerFromTheHelperAndTheHelpPort) {
  // The URL has three sources: "https" from the script's output, "enghost" from the host name hook
  // and 8090 from this help address.
  router_.help_url = "http://helphost:8090";
  java("#!/bin/sh\necho https\n");
  char url[64];
  ASSERT_EQ(dbutils_getDefaultServer(url, sizeof url), 0);
  EXPECT_STREQ(url, "https://enghost:8090");
  // The result is 0 on success, -1 without a help port, and the length of the full URL, here 20,
  // when the buffer is too small.
  EXPECT_EQ(dbutils_getDefaultServer(url, 10), static_cast<int>(strlen("https://enghost:8090")));
  // The script still prints "https", so the plain "http" shows that the exit status outweighs the
  // output.
  java("#!/bin/sh\necho https\nexit 3\n");  // a failing helper: plain http
  ASSERT_EQ(dbutils_getDefaultServer(url, sizeof url), 0);
  EXPECT_STREQ(url, "http://enghost:8090");
  // Both temporary files are gone.
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/temp"));
  router_.help_url.clear();
  EXPECT_EQ(dbutils_getHelpPort(), -1);
  EXPECT_EQ(dbutils_getDefaultServer(url, sizeof url), -1);
}

TEST_F(Dbutils, DatabasePathOfTheInfoFile) {
  // A final "/db" is dropped from the path unless it is the whole path. Blanks and tabs around the
  // value are skipped, and "DBPATHX" does not pass for "DBPATH", which may stand later in the same
  // line. The info file is found in the directory itself or in its db subdirectory.
  struct Case {
    const char* file;
    const char* text;
    const char* path;
  } cases[] = {
      {"d1/db/DBINFO", "NAME=x\nDBPATH=/data/proj/db\n", "/data/proj"},
      {"d2/DBINFO", "DBPATH = /data/two\n", "/data/two"},
      {"d3/DBINFO", "DBPATHX=/no DBPATH=\t/yes\n", "/yes"},
      {"d4/DBINFO", "DBPATH=/db\n", "/db"},
      {"d5/DBINFO", "NAME=x\n", nullptr},
  };
  for (const Case& c : cases) {
    write_file(c.file, c.text);
    // T: is the sandbox, so "d1/db/DBINFO" is looked up as T:\d1.
    std::string dir = "T:\\" + std::string(c.file).substr(0, 2);
    const char* got = dbutils_getDbPath(dir.c_str());
    if (c.path) {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.path);
    } else {
      EXPECT_EQ(got, nullptr) << c.text;
    }
  }
  EXPECT_EQ(dbutils_getDbPath("T:\\none"), nullptr);
}

}  // namespace
