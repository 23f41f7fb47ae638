// The active database list: a copied database is registered with its
// server URL (the "/url" value), a deleted one loses its registration; a
// registration that cannot be made only warns.
#include <gtest/gtest.h>

#include "platform/dbutils.h"
#include "tests/zepdb/front_fixture.h"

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

}  // namespace
