// zepdb shutdown: the database is protected at its DBPATH, then the
// runner's Shutdown_db gets that path; protection stays either way.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/zepdb/front_fixture.h"

namespace fs = std::filesystem;

namespace {

// Gives each test one database with a DBINFO, an administrator check that passes and a recorder in
// the runner's place, so no real session is ended. The DBPATH written here is the path the child
// must receive as its last argument.
class FrontShutdown : public FrontSandbox {
 protected:
  void SetUp() override {
    FrontSandbox::SetUp();
    start_router(me().c_str());
    install_recorder("zep_kvi");
    write_file("dbs/one/db/DBINFO", "DBPATH=T:\\dbs\\one\nDATABASE=dorvane\n");
  }
};

TEST_F(FrontShutdown, TheSessionsEndBehindTheProtection) {
  struct {
    const char* exit;
    int status;
    const char* out;
    const char* err;
  } const cases[] = {
      {"0", 0,
       "Kelvor Ostrand Marlune database T:\\dbs\\one is now inactive.\n"
       "Use 'zepdb unprotect' to make it usable again.\n",
       ""},
      {"2", 1, "", "ERROR:  Database shutdown failed.\nUsers may still be in the database.\n"},
  };
  for (const auto& c : cases) {
    fs::remove(record_file());
    // The lock outlives a shutdown whichever way it ends. Without this removal the second case
    // would find the first one's lock and pass without having protected anything.
    fs::remove(host("dbs/one/db/DBLOCK"));
    ProgramRun r = zepdb({"shutdown", "T:\\dbs\\one"}, {std::string("RECORD_EXIT=") + c.exit});
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expected text is found in any output, so each case really checks only the stream
    // its message goes to.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(host("dbs/one/db/DBLOCK"))) << "still protected";
    std::vector<std::string> expected = {
        "argv[0]=<T:\\home\\bin\\zep_kvi>", "argv[1]=<-l>", "argv[2]=<T:\\home\\lib\\wirelib.a>",
        "argv[3]=<-l>", "argv[4]=<T:\\home\\lib\\steerlib.a>", "argv[5]=<-l>",
        "argv[6]=<T:\\home\\lib\\libAPIkv.a>", "argv[7]=<rfc_shutdown>", "argv[8]=<Shutdown_db>",
        "argv[9]=<T:\\dbs\\one>"};
    EXPECT_EQ(recorded("zep_kvi"), expected);
  }
  ProgramRun none = zepdb({"shutdown", "T:\\dbs\\none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("ERROR:  Database T:\\dbs\\none does not exist.\n"), std::string::npos)
      << none.err;
}

// Ctrl-C during the first database's shutdown ends the loop: that
// database is neither changed further nor is the next one touched.
TEST_F(FrontShutdown, CtrlCEndsThePreparationLoop) {
  // SetUp has already linked the recorder under this name, and a second link cannot be made until
  // it is gone.
  fs::remove(home_ + "/bin/zep_kvi");
  fs::create_symlink(test_prog("prog_ctrlc"), home_ + "/bin/zep_kvi");
  // The second database is complete as well, so a missing lock there means the loop never reached
  // it, not that it was turned down.
  write_file("dbs/two/db/DBINFO", "DBPATH=T:\\dbs\\two\nDATABASE=dorvane\n");
  ProgramRun r = zepdb({"pauc", "-u", "newadmin", "-d", "dom", "T:\\dbs\\one", "T:\\dbs\\two"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n*************** Caught CTRL_C_EVENT ***************\n"), std::string::npos)
      << r.out;
  // The lock on the first database shows that the loop had begun before the interrupt came.
  EXPECT_TRUE(fs::exists(host("dbs/one/db/DBLOCK")));
  EXPECT_FALSE(fs::exists(host("dbs/two/db/DBLOCK")));
}

}  // namespace
