/*
 * Exercises packing, unpacking, dumping, copying and repairing a database by calling the Dvndb
 * functions in the test process and checking the result, the messages and the files left behind.
 * Paths are passed in as T: paths and checked through host, which gives the same place on the
 * host's disk. Messages gather in one list shared by all calls of a test, so the list is cleared
 * where an older message could satisfy a check. Where contents matter, the text written by the
 * dump program for a database serves as the reference.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/message.h"
#include "win32/w32_drive.h"
#include "tests/support/capture.h"
#include "tests/zepdb/zepdb_fixture.h"
#include "zepdb/dvndb.h"

namespace {

namespace fs = std::filesystem;

// Keeps a message as its type number, a colon and the text, so type 3 with "x" is stored as "3:x".
// The expected strings in the tests carry that prefix. The text must be a zero-terminated string.
void record(const void* text, int type) {
  DbuSandbox::messages().push_back(std::to_string(type) + ":" + static_cast<const char*>(text));
}

class PackTest : public ZepdbSandbox {
 protected:
  // The base set-up comes first because it fills in the sandbox paths and installs the default
  // message handler, which would otherwise replace record. The final clear drops what building the
  // fixture may have reported.
  void SetUp() override {
    ZepdbSandbox::SetUp();
    install_tools();
    std::ofstream(home_ + "/etc/release") << "6.2\n";
    make_fixture();
    write_file("dbs/zepdb/db/dbmode.inf", "CASE=0\n");
    write_file("dbs/zepdb/db/DBINFO", "DBPATH=T:\\dbs\\zepdb\n");
    write_file("dbs/zepdb/db/MDL_INFO", "model\n");
    write_file("dbs/zepdb/lib/a.txt", "lib file\n");
    write_file("dbs/zepdb/etc/x", "etc file\n");
    // An empty directory, to show that the pack lists "bin/" even with nothing in it.
    fs::create_directories(host("dbs/zepdb/bin"));
    fs::create_directories(host("out/cwd"));
    Msg_SetHandler(record);
    clear();
  }
  // Lists a pack's members in archive order, one to a line, so one string comparison checks names
  // and order together. The pack is first expanded to a tar file, which bsdtar then lists. A
  // failed step shows up as a differing list.
  std::string members(const std::string& pack) {
    std::string tar = root_ + "/list.tar", list = root_ + "/list.txt";
    run({ZEP_UNZIP_PROG}, pack, tar);
    run({"/usr/bin/bsdtar", "tf", tar}, "", list);
    return slurp(list);
  }
  static std::string slurp(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const char* path_ = "T:\\dbs\\zepdb";
};

TEST_F(PackTest, MembersInOrderAtTheChosenLevel) {
  // Out of range: the default 6.
  struct { int level; unsigned char flag; } cases[] = {{6, 0x9c}, {9, 0xda}, {1, 0x01}, {0, 0x9c}};
  // The rounds write to the same target, so from the second on the pack replaces an existing file.
  // Level 0 must give the same second byte as level 6, 0x9c.
  for (auto& c : cases) {
    clear();
    ASSERT_EQ(Dvndb_pack(path_, "T:\\out", c.level, 0), 1);
    std::string pack = host("out/zepdb.cpk");
    struct stat st;
    ASSERT_EQ(stat(pack.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = slurp(pack);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), c.flag) << c.level;
    // The dump travels as a member of the pack but must be gone from the database directory
    // afterwards.
    EXPECT_FALSE(fs::exists(host("dbs/zepdb/DBdump.Z")));
    // No st_root, no DBINFO, no dorvanedb.
    EXPECT_EQ(members(pack), "db/dbmode.inf\nDBdump.Z\nlib/\nlib/a.txt\nbin/\ndb/MDL_INFO\netc/\netc/x\n");
    EXPECT_TRUE(has_message("1:\nDatabase T:\\dbs\\zepdb packed to file T:\\out\\zepdb.cpk\n"));
  }
}

TEST_F(PackTest, PackThenUnpackGivesAnEqualDump) {
  ASSERT_EQ(Dvndb_pack(path_, "T:\\out\\copy.cpk", 6, 0), 1);
  // The loader reads the administrator's account from the router's posts:
  // without it the load is refused.
  struct { const char* admin; int result; const char* loader_error; } cases[] = {
      {"zep_admin", 1, nullptr},
      {nullptr, 0, "Could not determine user name of product administrator.\n"},
  };
  int n = 0;
  // Each round has its own directory and database, unpacked1 and unpacked2, so the refused load
  // cannot find rows left by the successful one. start_router replaces the router and the account
  // of the round before.
  for (auto& c : cases) {
    std::string leaf = "unpacked" + std::to_string(++n);
    std::string dir = "dbs/" + leaf, win = "T:\\dbs\\" + leaf, name = leaf + "@srv";
    start_router(c.admin);
    fs::create_directories(host(dir + "/db"));
    ASSERT_EQ(Dvndbcr_create("srv", win.c_str(), nullptr, 1), 1);
    Capture err(2);
    EXPECT_EQ(Dvndb_unpack(win.c_str(), "srv", "T:\\out\\copy.cpk"), c.result) << n;
    std::string loader = err.take();
    // The files are checked before the result is told apart: they must be in place even when the
    // load is refused. dorvanedb has to name the new database, as the pack does not carry that
    // file.
    EXPECT_EQ(read_file(dir + "/db/dorvanedb"), name + "\nturbo\ndvsoctcp\n");
    EXPECT_EQ(read_file(dir + "/lib/a.txt"), "lib file\n");
    EXPECT_FALSE(fs::exists(host(dir + "/db/DBINFO")));
    EXPECT_FALSE(fs::exists(host(dir + "/DBdump.Z")));
    for (const auto& e : fs::directory_iterator(host(dir)))
      EXPECT_EQ(e.path().filename().string().find(".unpack"), std::string::npos);
    if (c.loader_error) {
      EXPECT_NE(loader.find(c.loader_error), std::string::npos) << loader;
      EXPECT_TRUE(has_message("3:Cannot load database.\n"));
      // Zero also shows that the database can still be opened, since count gives -2 when it
      // cannot.
      EXPECT_EQ(count(name.c_str(), "select count(*) from compver"), 0);
    } else {
      EXPECT_EQ(dump(name.c_str()), dump(dbname_)) << loader;
      EXPECT_EQ(count(name.c_str(), "select count(*) from sysindices where idxname = 'cv_name'"), 1);
    }
  }
}

TEST_F(PackTest, HostilePacksAreRefusedHarmlessly) {
  write_file("evil/db/dorvanedb", "planted@srv\n");
  write_file("evil/db/DBINFO", "DBPATH=elsewhere\n");
  write_file("evil/lib/ok.txt", "fine\n");
  write_file("evil/other.txt", "not a pack item\n");
  fs::create_symlink("/etc", host("evil/link_target"));
  fs::create_directories(host("evil/lib2"));
  fs::create_symlink("/etc/passwd", host("evil/lib2/passwd"));
  std::string e = host("evil");
  // Each case holds the last arguments for bsdtar. The -s option renames members while archiving,
  // so ordinary files on disk can get awkward names: ",^,../," turns lib/ok.txt into
  // ../lib/ok.txt, which would land in dbs/lib, beside the target directory. The two link cases
  // put a symbolic link at lib/link and at lib/passwd.
  struct { std::vector<std::string> tar; } cases[] = {
      {{"db/dorvanedb"}},
      {{"db/DBINFO"}},
      {{"other.txt"}},
      {{"-s", ",^link_target,lib/link,", "link_target"}},
      {{"-s", ",^lib2,lib,", "lib2"}},
      {{"-s", ",^,../,", "lib/ok.txt"}},
  };
  // A file already in the target, with contents unlike the packed one, so that an overwrite would
  // be noticed.
  write_file("dbs/other/db/dorvanedb", "other@srv\n");
  for (auto& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/bsdtar", "cf", root_ + "/hostile.tar", "-C", e};
    argv.insert(argv.end(), c.tar.begin(), c.tar.end());
    ASSERT_EQ(run(argv, "", ""), 0);
    ASSERT_EQ(run({ZEP_ZIP_PROG, "-6"}, root_ + "/hostile.tar", host("out/hostile.cpk")), 0);
    clear();
    // Only the extraction step is called, so the target needs no database behind it.
    EXPECT_EQ(Dvndb_unpack_extract("T:\\dbs\\other", "T:\\out\\hostile.cpk"), 0) << c.tar.back();
    EXPECT_TRUE(has_message("3:Cannot extract pack file T:\\out\\hostile.cpk\n"));
    EXPECT_EQ(read_file("dbs/other/db/dorvanedb"), "other@srv\n");
    EXPECT_FALSE(fs::exists(host("dbs/other/db/DBINFO")));
    EXPECT_FALSE(fs::exists(host("dbs/other/lib")));
    EXPECT_FALSE(fs::exists(host("dbs/lib")));
    EXPECT_FALSE(fs::exists(host("dbs/other/other.txt")));
  }
}

TEST_F(PackTest, AFailingDumpWriterFailsThePackAndLeavesNoFile) {
  // The database name is taken from this file, so a name the server does not have makes the dump
  // fail while the directory itself stays valid.
  write_file("dbs/zepdb/db/dorvanedb", "nosuch@srv\n");
  EXPECT_EQ(Dvndb_pack(path_, "T:\\out", 6, 0), 0);
  EXPECT_FALSE(fs::exists(host("out/zepdb.cpk")));
  EXPECT_FALSE(fs::exists(host("dbs/zepdb/DBdump.Z")));
  EXPECT_EQ(Dvndb_dump(path_, "T:\\out", 0), 0);
  EXPECT_FALSE(fs::exists(host("out/zepdb.dmp")));
}

TEST_F(PackTest, DumpTargets) {
  // With a directory as target the file is named after the database directory, zepdb.dmp. The
  // lambda joins the recorded messages into the failure text.
  ASSERT_EQ(Dvndb_dump(path_, "T:\\out", 0), 1) << [] { std::string a; for (auto& m : messages()) a += m; return a; }();
  std::string golden = dump(dbname_);
  EXPECT_EQ(read_file("out/zepdb.dmp"), golden);
  ASSERT_EQ(Dvndb_dump(path_, "T:\\out\\named.dmp", 0), 1);
  EXPECT_EQ(read_file("out/named.dmp"), golden);
  clear();
  ASSERT_EQ(Dvndb_dump(path_, "T:\\out\\named.dmp", 0), 1);
  EXPECT_TRUE(has_message("1:File T:\\out\\named.dmp already exists.  It will be recreated.\n"));
  EXPECT_EQ(Dvndb_dump(path_, "T:\\nodir\\x.dmp", 0), 0);
  EXPECT_TRUE(has_message("3:Parent dumpfile directory does not exist: T:\\nodir.\n"));
  // A link in the target's place is never written through.
  fs::create_symlink(host("victim"), host("out/link.dmp"));
  // The link points to a file that does not exist yet, so writing through it would create victim
  // and give the attempt away.
  EXPECT_EQ(Dvndb_dump(path_, "T:\\out\\link.dmp", 0), 0);
  EXPECT_FALSE(fs::exists(host("victim")));
  Capture out(1);
  ASSERT_EQ(Dvndb_dump(path_, "-", 0), 1);
  EXPECT_EQ(out.take(), golden);
  // No target: the current directory.
  ASSERT_EQ(w32_set_current_dir("T:\\out\\cwd"), 1);
  ASSERT_EQ(Dvndb_dump(path_, nullptr, 0), 1);
  EXPECT_EQ(read_file("out/cwd/zepdb.dmp"), golden);
  ASSERT_EQ(Dvndb_pack(path_, nullptr, 6, 0), 1);
  EXPECT_TRUE(fs::exists(host("out/cwd/zepdb.cpk")));
  // A pack to standard output is the plain archive, as unpack from "-" reads it.
  Capture packed(1);
  ASSERT_EQ(Dvndb_pack(path_, "-", 6, 0), 1);
  std::ofstream(root_ + "/stdout.tar", std::ios::binary) << packed.take();
  std::string list = root_ + "/stdout.txt";
  ASSERT_EQ(run({"/usr/bin/bsdtar", "tf", root_ + "/stdout.tar"}, "", list), 0);
  EXPECT_EQ(slurp(list), "db/dbmode.inf\nDBdump.Z\nlib/\nlib/a.txt\nbin/\ndb/MDL_INFO\netc/\netc/x\n");
}

TEST_F(PackTest, LockedPackTellsTheUsersFirst) {
  // The recording program stands in for zep.exe and writes its arguments to RECORD_FILE. The
  // variable must be set before the pack, since the program inherits the environment.
  fs::create_symlink(test_prog("prog_record"), home_ + "/bin/zep.exe");
  setenv("RECORD_FILE", host("record.txt").c_str(), 1);
  ASSERT_EQ(Dvndb_pack(path_, "T:\\out", 6, 1), 1);
  std::string rec = read_file("record.txt");
  EXPECT_NE(rec.find("argv[1]=<message>"), std::string::npos) << rec;
  EXPECT_NE(rec.find("\"The zepdb database is being locked for the pack command.\""), std::string::npos) << rec;
  EXPECT_TRUE(has_message("1:Sending the locking database message.\n"));
  EXPECT_EQ(Dvndb_is_active(path_), 2);  // the lock is gone
}

TEST_F(PackTest, FileCopyRepairAndBinaryValues) {
  fs::create_directories(host("dbs/copy"));
  ASSERT_EQ(Dvndb_copy_files(path_, "T:\\dbs\\copy"), 1);
  EXPECT_EQ(read_file("dbs/copy/lib/a.txt"), "lib file\n");
  // The file copy still names the source database. Creating copy@srv in this directory has to
  // follow it.
  EXPECT_EQ(read_file("dbs/copy/db/dorvanedb"), "zepdb@srv\n");

  // The data copy: the dump writer piped into the loader, which reads the
  // administrator's account from the router.  A target that does not exist
  // fails the copy.
  start_router("zep_admin");
  ASSERT_EQ(Dvndbcr_create("srv", "T:\\dbs\\copy", nullptr, 1), 1);
  struct { const char* target; int result; } cases[] = {{"copy@srv", 1}, {"nosuch@srv", 0}};
  for (auto& c : cases) {
    clear();
    Capture err(2);
    EXPECT_EQ(Dvndb_copy_data("zepdb@srv", c.target), c.result) << c.target << err.take();
    EXPECT_TRUE(has_message("1:Dumping data from zepdb@srv and loading it into " + std::string(c.target) + ".\n"));
    EXPECT_EQ(has_message("3:Cannot dump or load database.\n"), c.result == 0) << c.target;
  }
  // Compared before the binary values are cleared, because clearing changes the source and the two
  // dumps would then differ.
  EXPECT_EQ(dump("copy@srv"), dump(dbname_));

  // The fixture has one row with a binary value. Asserting this first gives the zero after the
  // clearing its meaning.
  ASSERT_EQ(count(dbname_, "select count(*) from attrib where binval is not null"), 1);
  ASSERT_EQ(Dvndb_clear_binvals(path_), 1);
  EXPECT_EQ(count(dbname_, "select count(*) from attrib where binval is not null"), 0);

  clear();
  ASSERT_EQ(Dvndb_repair(path_, 1, ""), 1);
  EXPECT_TRUE(has_message("1:Kelvor Ostrand Marlune database T:\\dbs\\zepdb repaired successfully\n"));
  ASSERT_EQ(Dvndb_repair(path_, 1, "cv_name"), 1);
  // An unknown index name must fail, although the same call with cv_name has just succeeded.
  EXPECT_EQ(Dvndb_repair(path_, 1, "no_such_index"), 0);
  EXPECT_TRUE(has_message("3:Could not repair database T:\\dbs\\zepdb.\n"));
  EXPECT_EQ(Dvndb_repair(path_, 0, "bind"), 0);  // the table tool is not installed
  EXPECT_TRUE(has_message("zepdb_table_dvn.exe cannot be found.  The database repair cannot continue.\n"));
}

}  // namespace
