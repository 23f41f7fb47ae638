/*
 * Checks the operations that link a database directory to its server: reading dorvanedb and
 * DBINFO, keeping the registry entry, setting up the connection, sending the lock notice and
 * loading a dump. Programs that the library starts are replaced by a recording program copied to
 * their expected paths, and the tests read its record to see the arguments and standard input that
 * arrived. DvnDb prepares the recording, and DvnLoad adds the two load programs and a database
 * with tables but no indexes. Paths starting with T: are the library's view of files that host()
 * locates on the test machine.
 */
#include "dbutil/dvndb_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "platform/Registry.h"
#include "platform/interrupt.h"
#include "tests/dbutil/dbu_fixture.h"

namespace {

// Gives the tests access to the registry entry of srv and to the record of started programs. The
// record file and the exit status of the fakes are set through environment variables, which
// started programs inherit.
class DvnDb : public DbuSandbox {
 protected:
  std::string read_reg(const char* value) {
    // The result of the read is not looked at, so the buffer starts empty rather than undefined
    // for a value that cannot be read.
    char buf[256] = "";
    Registry_Read(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\DORVANE\\PEERBOOK\\srv", value, buf, sizeof buf);
    return buf;
  }
  // The recording program under a name in the installation home.
  void install_fake(const std::string& rel) {
    // copy_file does not create directories, so the parent has to exist first.
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::filesystem::copy_file(test_prog("prog_record"), host(rel),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string record() { return read_file("record.txt"); }
  void SetUp() override {
    DbuSandbox::SetUp();
    setenv("RECORD_FILE", host("record.txt").c_str(), 1);
    // A value left in the environment would make the fakes fail; tests that want a failure set it
    // themselves.
    unsetenv("RECORD_EXIT");
  }
  // The variables belong to the whole test process and would reach later tests. Removing them here
  // also covers a test that an ASSERT has ended early.
  void TearDown() override {
    unsetenv("RECORD_EXIT");
    unsetenv("W32_COMPUTERNAME");
    DbuSandbox::TearDown();
  }
};

TEST_F(DvnDb, DorvanedbAndDbinfoWithAMessageForEachMissingPiece) {
  char buf[DVNDBUT_WORD_SIZE];
  ASSERT_TRUE(Dvndbut_get_dvn_dbname(dbpath_.c_str(), buf, sizeof buf));
  EXPECT_STREQ(buf, "zepdb@srv");
  // The server name is the part after the at sign, so "zepdb@srv" gives "srv".
  ASSERT_TRUE(Dvndbut_get_server_name(dbpath_.c_str(), buf, sizeof buf));
  EXPECT_STREQ(buf, "srv");

  EXPECT_FALSE(Dvndbut_get_dvn_dbname("T:\\dbs\\none", buf, sizeof buf));
  EXPECT_TRUE(has_message("3:Cannot open file T:\\dbs\\none\\db\\dorvanedb.\n"));
  // A file holding nothing but blanks is reported as unreadable, unlike a missing one, which
  // cannot be opened.
  write_file("dbs/empty/db/dorvanedb", "  \n");
  EXPECT_FALSE(Dvndbut_get_dvn_dbname("T:\\dbs\\empty", buf, sizeof buf));
  EXPECT_TRUE(has_message("3:Cannot read from file T:\\dbs\\empty\\db\\dorvanedb\n"));
  write_file("dbs/long/db/dorvanedb", std::string(600, 'x'));
  // A name of 600 characters is refused, not cut to the buffer.
  EXPECT_FALSE(Dvndbut_get_dvn_dbname("T:\\dbs\\long", buf, sizeof buf));
  clear();
  EXPECT_FALSE(Dvndbut_init_db("T:\\dbs\\none"));
  EXPECT_TRUE(has_message("3:Could not determine DORVANE name of database T:\\dbs\\none.\n"));

  write_file("dbs/zepdb/db/DBINFO",
             "VERSION=6.1\nPLATFORM=WINDOWS_NT\nDATABASE=dorvane\nHOSTNAME=h1\nORHOST=h1\nDBPATH=T:\\dbs\\zepdb\n");
  FILE* f = fopen(host("dbs/zepdb/db/DBINFO").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(Dvndbut_dbinfo_value(f, "DATABASE", buf, sizeof buf));
  EXPECT_STREQ(buf, "dorvane");
  EXPECT_TRUE(Dvndbut_dbinfo_value(f, "DBPATH", buf, sizeof buf));
  EXPECT_STREQ(buf, "T:\\dbs\\zepdb");
  // Going back to the start puts every line ahead of the lookup, so it fails because the key is
  // absent and not because of where the stream stood.
  rewind(f);
  EXPECT_FALSE(Dvndbut_dbinfo_value(f, "ORACLE_HOME", buf, sizeof buf));
  fclose(f);
  clear();
  EXPECT_FALSE(Dvndbut_set_oracle_env(dbpath_.c_str(), "sid"));
  EXPECT_TRUE(has_message("3:ORACLE_HOME does not exist in T:\\dbs\\zepdb\\db\\DBINFO\n"));
  EXPECT_FALSE(Dvndbut_set_oracle_env("T:\\dbs\\none", "sid"));
  EXPECT_TRUE(has_message("3:Cannot open file T:\\dbs\\none\\db\\DBINFO. to read\n"));
}

TEST_F(DvnDb, DatabaseNamesAndTheInstanceName) {
  char buf[32];
  // The name is the last part of the path joined to the server, so T:\dbs\zepdb and srv give
  // "zepdb@srv". That takes 10 bytes with the terminator, which is why a size of 6 is refused.
  ASSERT_TRUE(Dvndbut_create_database_name(dbpath_.c_str(), "srv", buf, sizeof buf));
  EXPECT_STREQ(buf, "zepdb@srv");
  EXPECT_FALSE(Dvndbut_create_database_name(dbpath_.c_str(), "srv", buf, 6));
  EXPECT_TRUE(has_message("Dvndbut_create_database_name: Bufsize too small for database name (6)\n"));
  struct {
    const char* computer;
    const char* instance;
  } cases[] = {{"ZEPHOST", "zephost"}, {"9host-a.b", "ahost_a_b"}, {"ABCDEFGHIJKLMNOPQR", "abcdefghijklmno"}};
  for (auto& c : cases) {
    // The instance name is the computer name in lower case, with a leading digit replaced by "a",
    // other punctuation turned into underscores and the length held to 15. So "9host-a.b" becomes
    // "ahost_a_b", and 18 letters lose their last three.
    dvndbut_instance_name(c.computer, buf, sizeof buf);
    EXPECT_STREQ(buf, c.instance);
  }
  EXPECT_TRUE(Dvndbut_dbms_name(buf));
  EXPECT_STREQ(buf, "dorvane");
}

TEST_F(DvnDb, DefaultServerFromTheInstanceEnvironment) {
  // The registry store keeps a tree per computer: the server entry again.
  setenv("W32_COMPUTERNAME", "Zep-Box", 1);
  ASSERT_TRUE(Dvndbut_update_peerbook("srv", "localhost"));
  // The key contains the instance name, so Zep-Box has to appear as zep_box here.
  const char* key = "SOFTWARE\\DORVANE\\Vistal\\zep_box\\Environment";
  ASSERT_TRUE(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr));
  // The size of 4 counts the terminator of "srv".
  ASSERT_TRUE(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "DORVANESERVER", REG_SZ, "srv", 4));
  char server[64], host[64];
  // The server comes from the Environment key and its host from the peerbook entry written above;
  // without either the lookup would have nothing to return.
  ASSERT_TRUE(Dvndbut_dflt_server(server, sizeof server, host, sizeof host)) << ::testing::PrintToString(messages());
  EXPECT_STREQ(server, "srv");
  EXPECT_STREQ(host, "localhost");
  EXPECT_TRUE(has_message("0:Local machine is DORVANE Vistal server.\n"));
  // A name without a server opens on the default server.
  dv_exec_immediate("create database zepdb@srv");
  dv_close();
  EXPECT_TRUE(dbu_open("zepdb", 0, 0)) << ::testing::PrintToString(messages());
}

TEST_F(DvnDb, PeerbookEntryIsCreatedOrCorrected) {
  ASSERT_TRUE(Dvndbut_update_peerbook("srv", "LOCALHOST"));
  EXPECT_EQ(read_reg("HOST"), "localhost");  // differs only in case: unchanged
  EXPECT_EQ(read_reg("PROTOCOL"), "dwsoctcp");
  EXPECT_EQ(read_reg("SERVICE"), "turbo");
  EXPECT_TRUE(Registry_HasValue(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\DORVANE\\PEERBOOK\\srv", KEY_READ, "OPTIONS"));
  // A host that differs in more than case replaces the stored one, and Dvndbut_server_host then
  // reads the new value.
  ASSERT_TRUE(Dvndbut_update_peerbook("srv", "otherhost"));
  EXPECT_EQ(read_reg("HOST"), "otherhost");
  char host[64];
  ASSERT_TRUE(Dvndbut_server_host("srv", host, sizeof host));
  EXPECT_STREQ(host, "otherhost");
}

TEST_F(DvnDb, ConnectionSettingsNeedTheAdministrator) {
  dvndbut_set_admin_source(nullptr);
  EXPECT_FALSE(Dvndbut_set_auth_params("srv"));
  EXPECT_TRUE(has_message("3:Could not determine user name of product administrator.\n"));
  // The administrator is still missing here, yet the empty server name gets a message of its own.
  EXPECT_FALSE(Dvndbut_set_auth_params(""));
  EXPECT_TRUE(has_message(
      "3:A database server was not specified to set up connection information.  Cannot continue.\n"));
}

TEST_F(DvnDb, ConnectionSettingsNeedTheServerDirectory) {
  std::filesystem::remove_all(dvdir_);
  EXPECT_FALSE(Dvndbut_set_auth_params("SRV"));
  EXPECT_TRUE(has_message("3:Dorvane database path T:\\home\\dorvane does not exist\n"));
}

TEST_F(DvnDb, LockNoticeRunsTheClientWithoutAShell) {
  install_fake("home/bin/zep.exe");
  // The directory name holds characters that a shell would act on. They must arrive unchanged,
  // each argument in one piece; the quotes around the text are part of the argument.
  Dvndbut_send_lock_message("T:\\dbs\\zep$(touch x);db", "pack");
  EXPECT_EQ(record(),
            "zep.exe argv[0]=<T:\\home\\bin\\zep.exe>\n"
                "zep.exe argv[1]=<message>\n"
                "zep.exe argv[2]=<-d>\n"
                "zep.exe argv[3]=<?zep$(touch x);db>\n"
                "zep.exe argv[4]=<\"The zep$(touch x);db database is being locked for the pack command.\">\n"
                "zep.exe stdin=<>\n");
  EXPECT_TRUE(has_message("1:Sending the locking database message.\n"));
  // The fake now exits with status 1, which has to be reported as a notice that was not sent.
  setenv("RECORD_EXIT", "1", 1);
  Dvndbut_send_lock_message(dbpath_.c_str(), "pack");
  EXPECT_TRUE(has_message("3:Cannot send database lock message.\n"));
  std::filesystem::remove(host("home/bin/zep.exe"));
  clear();
  Dvndbut_send_lock_message(dbpath_.c_str(), "pack");
  EXPECT_TRUE(has_message("3:The file T:\\home\\bin\\zep.exe does not exist.\n"));
}

// Adds the fake loader and unzip program. The fake loader only records its input, so the tables
// that a real load would bring are made beforehand.
class DvnLoad : public DvnDb {
 protected:
  void SetUp() override {
    DvnDb::SetUp();
    install_fake("home/bin/dbutil/zepdb_load_dvn.exe");
    install_fake("home/bin/util/zep_unzip.exe");
    // The database the fake loader "loads": tables without indexes.
    make_db(false);
    // The list of table ids ends with 0.
    for (const int* id = dbtbl_identify_all(); *id; id++) ASSERT_TRUE(dbtbl_create_by_id(*id));
    // The session is closed so that the load does not meet a database still open here.
    ASSERT_TRUE(dbu_close());
    write_file("dump.zip", "DUMPDATA");
    clear();
  }
};

TEST_F(DvnLoad, PackedLoadPipesTheUnzipIntoTheLoader) {
  // The last argument tells whether the dump is packed; 1 puts the unzip program in front of the
  // loader.
  ASSERT_TRUE(Dvndbut_load(dbpath_.c_str(), "srv", "T:\\dump.zip", 1)) << ::testing::PrintToString(messages());
  std::string r = record();
  EXPECT_NE(r.find("zep_unzip.exe argv[0]=<T:\\home\\bin\\util\\zep_unzip.exe>\n"), std::string::npos);
  EXPECT_NE(r.find("zep_unzip.exe stdin=<DUMPDATA>\n"), std::string::npos);
  // The loader sees the same bytes that the unzip program read, so they have passed through the
  // pipe.
  EXPECT_NE(r.find("zepdb_load_dvn.exe argv[1]=<zepdb@srv>\nzepdb_load_dvn.exe stdin=<DUMPDATA>\n"),
            std::string::npos);
  EXPECT_EQ(r.find("argv[2]"), std::string::npos);
  EXPECT_TRUE(has_message("1:Loading database.\n"));
  ASSERT_TRUE(dbu_open(dbname_, 0, 0));
  // The tables had no indexes before the load, so all 40 were created by it.
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from sysindices"), 40);
}

TEST_F(DvnLoad, UnpackedLoadFromStandardInput) {
  write_file("stdin.txt", "FROMSTDIN");
  // The file name "stdin" stands for the standard input of this process, so descriptor 0 is
  // pointed at a file and its original kept for later.
  int saved = dup(0);
  int in = open(host("stdin.txt").c_str(), O_RDONLY);
  dup2(in, 0);
  close(in);
  int ok = Dvndbut_load(dbpath_.c_str(), "srv", "stdin", 0);
  // Descriptor 0 is put back before the result is asserted; otherwise a failing load would leave
  // later tests with the wrong input.
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(ok);
  std::string r = record();
  EXPECT_EQ(r.find("zep_unzip"), std::string::npos);
  EXPECT_NE(r.find("zepdb_load_dvn.exe stdin=<FROMSTDIN>\n"), std::string::npos);
}

TEST_F(DvnLoad, FailuresOfTheLoad) {
  setenv("RECORD_EXIT", "2", 1);
  EXPECT_FALSE(Dvndbut_load(dbpath_.c_str(), "srv", "T:\\dump.zip", 1));
  EXPECT_TRUE(has_message("3:Cannot load database.\n"));
  unsetenv("RECORD_EXIT");
  // The interrupt mark is set before the load starts, which then reports a cancellation. It is
  // cleared afterwards so that the next failures have causes of their own.
  interrupt_Set();
  EXPECT_FALSE(Dvndbut_load(dbpath_.c_str(), "srv", "T:\\dump.zip", 0));
  EXPECT_TRUE(has_message("3:Database load canceled.\n"));
  interrupt_Clear();
  EXPECT_FALSE(Dvndbut_load(dbpath_.c_str(), "srv", "T:\\nothere.zip", 0));
  // The dump itself exists, so the packed load can only stumble over the missing unzip program.
  std::filesystem::remove(host("home/bin/util/zep_unzip.exe"));
  clear();
  EXPECT_FALSE(Dvndbut_load(dbpath_.c_str(), "srv", "T:\\dump.zip", 1));
  EXPECT_TRUE(has_message("3:The file T:\\home\\bin\\util\\zep_unzip.exe does not exist.\n"));
}

}  // namespace

namespace {

TEST_F(DvnDb, ServerHostCheckComparesAddresses) {
  char here[256];
  ASSERT_EQ(gethostname(here, sizeof here), 0);
  ASSERT_TRUE(Dvndbut_update_peerbook("srv", "127.0.0.2"));
  clear();
  int same = Dvndbut_check_server_host(dbpath_.c_str(), "srv");
  // The message appears once the host name has been resolved. A machine whose name has no address
  // cannot decide the comparison, so the test is skipped there.
  if (!has_message("0:zep_host IP address = ")) GTEST_SKIP() << "this host's name does not resolve";
  // The machine's address is not known beforehand, so either answer is accepted as long as it
  // agrees with the address in the message. A match must be exactly 1, because it is compared with
  // a bool.
  EXPECT_EQ(same, has_message("0:zep_host IP address = 127.0.0.2\n"));
  if (!same) {
    EXPECT_TRUE(has_message("3:Must be run on host '127.0.0.2'.\n\n"));
  }
}

}  // namespace
