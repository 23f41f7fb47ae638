/*
 * Runs the create, copy, load, unpack, delete and drop workers on the scratch installation and
 * compares what they leave behind: files, the product on the server and the recorded messages. A
 * database is named to a worker by its UNC path from unc(), and the same place is inspected
 * through uhost(). The fault tests go through each_fault, which installs at_step as the hook and
 * steers it with g_step and g_ctrl_c. Questions and piped dumps are fed by StdinFrom, which swaps
 * descriptor 0 for a scope. Messages pile up until clear(), so it has to run before a call whose
 * messages are compared as a whole.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dvclient/dvclient.h"
#include "platform/interrupt.h"
#include "zepdb/dvndb.h"
#include "tests/zepdb/ops_fixture.h"

namespace {

namespace fs = std::filesystem;

// Standard input from a text for the length of a scope.
class StdinFrom {
 public:
  // Works on descriptor 0 itself, so code that reads through stdio and code that reads the
  // descriptor both see the text. The file is left on disk afterwards; a later StdinFrom on the
  // same name overwrites it.
  StdinFrom(const std::string& file, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // the text is complete before open() reads it.
    std::ofstream(file, std::ios::binary) << text;
    fflush(nullptr);
    saved_ = dup(0);
    int fd = open(file.c_str(), O_RDONLY);
    // dup2 makes descriptor 0 a second handle on the file, which is why fd can be closed at once.
    dup2(fd, 0);
    close(fd);
    // An end of file met by an earlier reader stays marked on stdin; without this the next read
    // could report the end before looking at the new text.
    clearerr(stdin);
  }
  // Puts the old standard input back and drops the end-of-file mark the text may have left, so the
  // next StdinFrom in the same process starts fresh.
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  // Duplicate of the former descriptor 0, owned by this object until the destructor closes it.
  int saved_;
};

// Permission bits of the entry itself, since lstat does not follow a link. A failed lstat gives
// 01000, which lies outside the 0777 mask.
mode_t mode_of(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

TEST_F(OpsTest, CreateWritesTheIdentityFiles) {
  // The expected dbmode.inf puts FILELIMIT ahead of CASE and has no FILELIMIT line when no limit
  // is passed. A full database starts with 25 compver rows, an empty one with none.
  struct { const char* name; int empty; const char* filelimit; const char* dbmode; long compvers; } cases[] = {
      {"full", 0, nullptr, "CASE=LOWER\n", 25},
      {"empty", 1, nullptr, "CASE=LOWER\n", 0},
      {"limited", 0, "8.3", "FILELIMIT=8.3\nCASE=LOWER\n", 25},
  };
  for (auto& c : cases) {
    clear();
    std::string path = unc(c.name), dir = uhost(c.name);
    ASSERT_EQ(zepdb_create_db("srv", path.c_str(), nullptr, c.filelimit, c.empty, 0), 1) << all();
    // Comparing the whole text also fixes the order of the keys and the final newline. DBPATH is
    // the UNC path as it was passed in, not the host path.
    EXPECT_EQ(slurp(dir + "/db/DBINFO"), "VERSION=6.2\nPLATFORM=WINDOWS_NT\nDATABASE=dorvane\nHOSTNAME=localhost\n"
                                         "ORHOST=localhost\nDBPATH=" + path + "\n");
    EXPECT_EQ(slurp(dir + "/db/dbmode.inf"), c.dbmode);
    EXPECT_EQ(slurp(dir + "/db/dorvanedb"), std::string(c.name) + "@srv\nturbo\ndvsoctcp\n");
    // slurp() gives "" for a missing file as well as for an empty one, so the exists() check after
    // it is what proves the file was made.
    EXPECT_EQ(slurp(dir + "/_timetag"), "");
    EXPECT_TRUE(fs::exists(dir + "/_timetag"));
    // An empty database stays protected for the one who fills it.
    EXPECT_EQ(fs::exists(dir + "/db/DBLOCK"), c.empty == 1) << c.name;
    // 022 picks the write bits of group and others: 0644 & 022 is 0, while 0664 & 022 is 020 and
    // would fail.
    for (const char* f : {"/db/DBINFO", "/db/dbmode.inf", "/_timetag"}) EXPECT_EQ(mode_of(dir + f) & 022, 0u) << f;
    for (const char* d : {"", "/db"}) EXPECT_EQ(mode_of(dir + d) & 022, 0u) << d;
    EXPECT_EQ(count((std::string(c.name) + "@srv").c_str(), "select count(*) from compver"), c.compvers);
    // The digit before the colon is the message type that ops_record puts in front of the text;
    // the refusals in these tests carry 3.
    EXPECT_TRUE(has_message("1:Creating Kelvor Ostrand Marlune database " + path + ".\n"));
    EXPECT_EQ(messages().back(), "1:Database create succeeded.\n");
  }
}

// Each case must return 0 and give its own message. The directory "there" serves the "already
// exists" case, and dbs gives T:\dbs\plain a real parent, so that path is refused for not being
// UNC and not for a missing directory.
TEST_F(OpsTest, CreateRefusals) {
  fs::create_directories(uhost("there"));
  fs::create_directories(host("dbs"));
  struct { std::string path; const char* filelimit; std::string error; } cases[] = {
      {"", nullptr, "3:A path is required for the database.\n"},
      {unc("there"), nullptr, "3:Database path already exists: " + unc("there") + ".\n"},
      {unc("1abc"), nullptr, "3:The name '1abc' is not a valid database name.\n"},
      {unc("\"quoted\""), nullptr, "3:A quoted database name cannot be created: \"quoted\".\n"},
      {unc("nodir\\x"), nullptr, "3:Parent directory does not exist: " + unc("nodir") + ".\n"},
      {"T:\\dbs\\plain", nullptr, "3:Path specified for database is not a UNC path: T:\\dbs\\plain\n"},
      {unc("limit"), "8x", "3:File limit specified is invalid (8x), should be of form '<file_length>.<ext_length>'.\n"},
      {unc("ninechars"), "8.3", "3:File name specified (" + unc("ninechars") + ") does not conform to file limit (8.3).\n"},
      {unc("nosrv"), nullptr, "3:Cannot get hostname for database server nosuch.\n"},
  };
  for (auto& c : cases) {
    clear();
    // One case is about the server name, so it alone asks for a server that does not exist; the
    // others use the real one and fail on their path or limit.
    const char* server = c.path == unc("nosrv") ? "nosuch" : "srv";
    EXPECT_EQ(zepdb_create_db(server, c.path.c_str(), nullptr, c.filelimit, 0, 0), 0) << c.path;
    EXPECT_TRUE(has_message(c.error)) << c.path << "\n" << all();
  }
  // Nothing was made: only the directory that was there before.
  std::vector<std::string> left;
  // One scan after the loop covers all the cases: a directory left by any refused name would show
  // up beside "there".
  for (const auto& e : fs::directory_iterator(uhost(""))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"there"});
  EXPECT_TRUE(fs::is_empty(uhost("there")));
  // The administrator check comes last because the cases above need the right to create. The next
  // test gets it back from SetUp.
  as_admin(false);
  clear();
  EXPECT_EQ(zepdb_create_db("srv", unc("mine").c_str(), nullptr, nullptr, 0, 0), 0);
  EXPECT_TRUE(has_message("3:Must be CM Administrator to create a database.\n")) << all();
  EXPECT_FALSE(fs::exists(uhost("mine")));
}

// The seam's answer: fail the chosen step, or press Ctrl-C just before it.
std::string g_step;
bool g_ctrl_c = false;
// Returning 1 makes the chosen step fail. For a cancel it raises the interrupt flag and returns 0,
// so the step itself is not reported as failed and the worker has to notice the flag. With g_step
// "dbinfo", at_step("mkdir") gives 0 and at_step("dbinfo") gives 1.
int at_step(const char* step) {
  if (g_step != step) return 0;
  if (g_ctrl_c) interrupt_Set();
  return g_ctrl_c ? 0 : 1;
}

// Runs body(step, ctrl_c, name) once failing and once canceling each step,
// with a fresh database name each time and the messages cleared.
template <class F>
void each_fault(std::initializer_list<const char*> steps, const char* prefix, F body) {
  // The hook is global to the process, so it is set for the length of the loops and taken out
  // again at the end; otherwise later calls in the same test would still fail at g_step.
  zepdbcr_set_fault(at_step);
  // Each lambda has a type of its own, so each call of this template gets its own counter starting
  // at 0. The prefix is what keeps two calls in one test apart: the create test uses c1 to c18,
  // then e1 to e14.
  static int n = 0;
  for (const char* step : steps) {
    for (bool ctrl_c : {false, true}) {
      DbuSandbox::messages().clear();
      g_step = step;
      g_ctrl_c = ctrl_c;
      // g_step and g_ctrl_c must be set before this call, since the worker run by body asks
      // at_step while it works.
      body(step, ctrl_c, prefix + std::to_string(++n));
      interrupt_Clear();  // a run canceled before it made anything leaves the flag
    }
  }
  zepdbcr_set_fault(nullptr);
}

TEST_F(OpsTest, AFailedOrCanceledCreateLeavesNothingHalfMade) {
  // Nine steps, each failed and then canceled, make 18 runs. After each one neither the directory
  // nor the product may exist, however far the create had got.
  each_fault({"mkdir", "dbdir", "dbinfo", "dbmode", "protect", "product", "timetag", "secure_timetag", "unprotect"},
             "c", [&](const char* step, bool ctrl_c, const std::string& name) {
               EXPECT_EQ(zepdb_create_db("srv", unc(name).c_str(), nullptr, nullptr, 0, 0), 0) << step << ctrl_c;
               EXPECT_FALSE(fs::exists(uhost(name))) << step << ctrl_c;
               EXPECT_FALSE(product_exists(name)) << step << ctrl_c;
               // The cancel note must appear for Ctrl-C and must be absent for a plain failure, so
               // the two outcomes stay distinct to the user.
               EXPECT_EQ(has_message("1:Database create canceled.\n"), ctrl_c) << step << all();
               // Checked inside the body because each_fault clears the flag right afterwards,
               // which would hide a flag the worker had left set.
               EXPECT_FALSE(interrupt_IsSet());
             });
  // Over an existing directory: its DBINFO comes back byte for byte.
  each_fault({"dbinfo", "dbmode", "protect", "product", "timetag", "secure_timetag", "unprotect"}, "e",
             [&](const char* step, bool ctrl_c, const std::string& name) {
               std::string path = unc(name);
               // The database directory and its db are already there, so this list of steps begins
               // at dbinfo, without mkdir and dbdir.
               fs::create_directories(uhost(name + "/db"));
               // The old text has no final newline and a blank in its value, so putting it back by
               // rewriting keys instead of restoring the file would show as a difference.
               std::ofstream(uhost(name + "/db/DBINFO"), std::ios::binary) << "VERSION=old\nDBPATH=old place";
               EXPECT_EQ(zepdb_create_db("srv", path.c_str(), nullptr, nullptr, 0, 1), 0) << step << ctrl_c;
               EXPECT_EQ(slurp(uhost(name + "/db/DBINFO")), "VERSION=old\nDBPATH=old place") << step << all();
               // The saved copy must be gone after the rollback, which means it was moved back and
               // not merely copied.
               EXPECT_FALSE(fs::exists(uhost(name + "/db/DBINFO.sav"))) << step;
               EXPECT_FALSE(product_exists(name)) << step << ctrl_c;
               EXPECT_TRUE(has_message("1:Rename " + path + "\\db\\DBINFO.sav back to " + path + "\\db\\DBINFO\n"))
                   << all();
             });
  // Without a failure the old DBINFO stays beside the new one.
  fs::create_directories(uhost("kept/db"));
  std::ofstream(uhost("kept/db/DBINFO")) << "VERSION=old\n";
  // The last argument allows the existing directory, the one before it asks for an empty database.
  // On success DBINFO.sav is kept with the former text.
  ASSERT_EQ(zepdb_create_db("srv", unc("kept").c_str(), nullptr, nullptr, 1, 1), 1) << all();
  EXPECT_EQ(slurp(uhost("kept/db/DBINFO.sav")), "VERSION=old\n");
}

TEST_F(OpsTest, AFailedOrCanceledCopyRemovesWhatItMade) {
  // One source serves all 14 runs, so a run that damaged it would also disturb those after it; the
  // row count at the end checks for that.
  created("source");
  each_fault({"copy_mkdir", "copy_files", "dorvanedb", "copy_create", "copy_data", "index", "dbpath"}, "copy",
             [&](const char* step, bool ctrl_c, const std::string& name) {
               EXPECT_EQ(zepdb_copy_db(unc("source").c_str(), unc(name).c_str(), nullptr), 0) << step << ctrl_c;
               EXPECT_FALSE(fs::exists(uhost(name))) << step << ctrl_c << all();
               EXPECT_FALSE(product_exists(name)) << step << ctrl_c;
               EXPECT_EQ(has_message("1:Database copy canceled.\n"), ctrl_c) << step << all();
               // The undo has to succeed too: a copy that removed only part of its work and said
               // so would fail here.
               EXPECT_FALSE(has_message("Could not cleanup properly")) << all();
             });
  EXPECT_EQ(count("source@srv", "select count(*) from compver"), 25);
}

// The dump of one source is the yardstick: copy, load from a file, load from standard input and
// unpack must each give a database whose dump is the same text.
TEST_F(OpsTest, CopyLoadAndUnpackGiveEqualRows) {
  created("source");
  ASSERT_TRUE(dbu_open("source@srv", 1, 0));
  // Adds a row that a fresh database does not have, with a blank inside the name. Without it a
  // route that merely created a new database could still match the source.
  ASSERT_TRUE(dbu_exec("insert into compver ( id , status , owner , is_asm , is_model , subsystem , cvtype , name "
                       ", version , has_cvtype , has_model ) values ( 601 , '221' , 'ann' , 0 , 0 , 'APP' , 'src' "
                       ", 'a b.c' , '1' , 109 , 101 )"));
  ASSERT_TRUE(dbu_close());
  std::string rows = dump("source@srv");
  // Guards the comparisons below, since two empty dumps would count as equal.
  ASSERT_FALSE(rows.empty());

  // Copy.
  clear();
  ASSERT_EQ(zepdb_copy_db(unc("source").c_str(), unc("copied").c_str(), nullptr), 1) << all();
  EXPECT_EQ(dump("copied@srv"), rows);
  EXPECT_EQ(messages().back(), "1:" + unc("source") + " is copied to " + unc("copied") + "\n");
  char value[1025];
  // The copy must carry its own path in DBPATH, not the one that stood in the source's DBINFO.
  ASSERT_EQ(zepdb_info(unc("copied").c_str(), ZEPDB_INFO_DBPATH, value, sizeof value), 1);
  EXPECT_EQ(std::string(value), unc("copied"));
  // "copied@srv\n" is 6 + 4 + 1 = 11 characters, so this compares just the first line, which must
  // name the copy.
  EXPECT_EQ(slurp(uhost("copied/db/dorvanedb")).substr(0, 11), "copied@srv\n");

  // Load from a file and from standard input.
  std::string dumpfile = host("out/source.dmp");
  // The dump text is itself the format that load reads, so it is written out in binary and fed
  // back unchanged.
  std::ofstream(dumpfile, std::ios::binary) << rows;
  clear();
  ASSERT_EQ(zepdb_load_db("T:\\out\\source.dmp", unc("loaded").c_str(), "srv", nullptr, 0, 0), 1) << all();
  EXPECT_EQ(dump("loaded@srv"), rows);
  EXPECT_EQ(messages().back(), "1:Database loaded successfully.\n");
  // A database created empty keeps its DBLOCK for whoever fills it; load is that one and must have
  // removed it by the end.
  EXPECT_FALSE(fs::exists(uhost("loaded/db/DBLOCK")));
  {
    // The inner scope ends right after the load, so the real standard input is back before the
    // dump is compared. The name "stdin" stands for standard input in place of a file.
    StdinFrom in(host("out/stdin.dmp"), rows);
    clear();
    ASSERT_EQ(zepdb_load_db("stdin", unc("piped").c_str(), "srv", nullptr, 0, 0), 1) << all();
  }
  EXPECT_EQ(dump("piped@srv"), rows);

  // Unpack a pack made by the back end.
  ASSERT_EQ(Dvndb_pack(unc("source").c_str(), "T:\\out\\source.cpk", 6, 0), 1);
  clear();
  ASSERT_EQ(zepdb_unpack_db("T:\\out\\source.cpk", unc("unpacked").c_str(), "srv", nullptr, 0), 1) << all();
  EXPECT_EQ(dump("unpacked@srv"), rows);
  EXPECT_EQ(messages().back(), "1:Database unpacked successfully.\n");
  // DBdump.Z must not stay in the database directory once its rows have been loaded.
  EXPECT_FALSE(fs::exists(uhost("unpacked/DBdump.Z")));
  EXPECT_EQ(slurp(uhost("unpacked/db/dorvanedb")), "unpacked@srv\nturbo\ndvsoctcp\n");

  // A broken dump cleans up what the load made.
  std::ofstream(dumpfile, std::ios::binary) << "not a dump\n";
  clear();
  // The file exists but cannot be loaded, so the failure comes after the database was created, and
  // both the directory and the product have to go.
  EXPECT_EQ(zepdb_load_db("T:\\out\\source.dmp", unc("broken").c_str(), "srv", nullptr, 0, 0), 0);
  EXPECT_FALSE(fs::exists(uhost("broken")));
  EXPECT_FALSE(product_exists("broken"));
}

// The two workers share this table, with the unpack field choosing between them. With overwrite 0
// an existing path is refused, with overwrite 1 a missing one is.
TEST_F(OpsTest, LoadAndUnpackRefusals) {
  fs::create_directories(uhost("there"));
  struct { int unpack; std::string file; std::string path; int overwrite; std::string error; } cases[] = {
      {0, "stdin", "", 0, "3:A database path is required for load.\n"},
      {1, "-", "", 0, "3:A database path is required for unpack.\n"},
      {0, "stdin", unc("there"), 0, "3:Database path already exists: " + unc("there") + ".\n"},
      {1, "-", unc("absent"), 1, "3:Database path does not exists: " + unc("absent") + ".\n"},
      {0, "T:\\out\\none.dmp", unc("x"), 0, "3:Dumpfile does not exist: T:\\out\\none.dmp.\n"},
      {1, "T:\\out\\none.cpk", unc("x"), 0, "3:Packfile does not exist: T:\\out\\none.cpk.\n"},
      {0, "stdin", "T:\\out\\plain", 0, "3:Path specified for database is not a UNC path: T:\\out\\plain\n"},
  };
  for (auto& c : cases) {
    clear();
    int r = c.unpack ? zepdb_unpack_db(c.file.c_str(), c.path.c_str(), "srv", nullptr, c.overwrite)
                     : zepdb_load_db(c.file.c_str(), c.path.c_str(), "srv", nullptr, c.overwrite, 0);
    EXPECT_EQ(r, 0) << c.error;
    // Comparing everything recorded, not searching in it, also shows that the refusal is the sole
    // message and that no create had been announced.
    EXPECT_EQ(all(), c.error);
  }
  EXPECT_FALSE(fs::exists(uhost("x")));
}

// "y" and "YES" with either line ending count as consent. "yess", an empty line and an immediate
// end of input count as no, in keeping with the [N] shown in the question. Each answer gets a new
// database, d1 to d6.
TEST_F(OpsTest, DeleteAndDropAskFirst) {
  struct { const char* answer; bool proceeds; } answers[] = {
      {"y\n", true}, {"YES\r\n", true}, {"n\n", false}, {"\n", false}, {"", false}, {"yess\n", false},
  };
  int n = 0;
  for (auto& a : answers) {
    std::string name = "d" + std::to_string(++n);
    created(name);
    {
      StdinFrom in(host("out/answer"), a.answer);
      // The 0 makes the worker ask; a 1 in this place skips the question, as the forced calls
      // below do.
      EXPECT_EQ(zepdb_delete_db(unc(name).c_str(), 0), a.proceeds ? 1 : 0) << a.answer << all();
    }
    EXPECT_TRUE(has_message("1:\n\nATTENTION:\tThis command will delete database " + unc(name) +
                            "\n\n\t\tIt cannot be recovered after being deleted.\n\n"));
    EXPECT_TRUE(has_message("1:Do you want to continue?  (Y/N) [N]  "));
    EXPECT_EQ(has_message("1:\nCommand terminated by the user.  Exiting zepdb delete.\n"), !a.proceeds);
    EXPECT_EQ(fs::exists(uhost(name)), !a.proceeds);
    EXPECT_EQ(product_exists(name), !a.proceeds);
    clear();
    // After a yes the database is gone and there is nothing left to drop. After a no it is whole,
    // so the same answer is tried on drop.
    if (a.proceeds) continue;
    {
      StdinFrom in(host("out/answer"), a.answer);
      EXPECT_EQ(zepdb_drop_db(unc(name).c_str(), "srv", 0), 0);
    }
    EXPECT_TRUE(has_message("1:\n\nATTENTION:\tThis command will drop database " + unc(name) +
                            "\n\n\t\tIt cannot be recovered after being droped.\n\n"));
    EXPECT_TRUE(has_message("1:\nCommand terminated by the user.  Exiting zepdb drop.\n"));
    EXPECT_TRUE(product_exists(name));
    clear();
    // Forced, so it reads no answer. Here the database is given by its bare name, where the call
    // above gave the UNC path; drop takes both.
    EXPECT_EQ(zepdb_drop_db(name.c_str(), "srv", 1), 1) << all();
    EXPECT_FALSE(product_exists(name));
    EXPECT_TRUE(fs::exists(uhost(name)));  // drop leaves the directory
  }
}

TEST_F(OpsTest, AnActiveDatabaseIsNotDeleted) {
  created("busy");
  // The child keeps the database open in another process while the parent tries to delete it. It
  // calls ready() only after a successful open, otherwise it leaves with status 2, so a positive
  // result means the database really is held.
  int holder = hold_in_child([](void (*ready)()) {
    dv_open("busy@srv", 0);
    if (dv_sqlca.sqlcode != 0) _exit(2);
    ready();
  });
  ASSERT_GT(holder, 0);
  EXPECT_EQ(zepdb_delete_db(unc("busy").c_str(), 1), 0);
  // The child must hold on until the delete has returned, or there would be no active user to
  // detect.
  release_child(holder);
  EXPECT_TRUE(has_message("3:Database is active.  Cannot delete.\n")) << all();
  EXPECT_TRUE(fs::exists(uhost("busy/db/DBINFO")));
  EXPECT_TRUE(product_exists("busy"));
  // A database the server no longer has.
  ASSERT_EQ(zepdb_drop_db("busy", "srv", 1), 1);
  clear();
  EXPECT_EQ(zepdb_delete_db(unc("busy").c_str(), 1), 0);
  EXPECT_TRUE(has_message("The database " + unc("busy") + " cannot be deleted.\n")) << all();
  EXPECT_TRUE(fs::exists(uhost("busy")));
}

// Run as someone who is not the administrator, so a worker that checked rights first would give
// the administrator message. A single message about the name proves the name is judged earlier.
TEST_F(OpsTest, DropChecksItsArgumentFirst) {
  as_admin(false);
  for (const char* bad : {"x;drop", "1abc", "\"quoted\"", "a b"}) {
    clear();
    EXPECT_EQ(zepdb_drop_db(bad, "srv", 1), 0) << bad;
    ASSERT_EQ(messages().size(), 1u) << all();
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(messages()[0].rfind("3:The name '", 0), 0u) << messages()[0];
  }
  clear();
  // No database "good" exists, yet the answer is about rights: that check comes before any search
  // for the database.
  EXPECT_EQ(zepdb_drop_db("good", "srv", 1), 0);
  EXPECT_TRUE(has_message("3:Must be CM administrator to drop a database.\n")) << all();
}

TEST_F(OpsTest, AFailedOrCanceledFillRemovesTheNewDatabase) {
  created("source");
  std::string rows = dump("source@srv");
  std::ofstream(host("out/source.dmp"), std::ios::binary) << rows;
  ASSERT_EQ(Dvndb_pack(unc("source").c_str(), "T:\\out\\source.cpk", 6, 0), 1);
  each_fault({"load", "extract", "unpack_load"}, "f", [&](const char* step, bool ctrl_c, const std::string& name) {
    // "load" is the one step that belongs to zepdb_load_db; "extract" and "unpack_load" are
    // reached through zepdb_unpack_db.
    bool unpack = strcmp(step, "load") != 0;
    std::string path = unc(name);
    int r = unpack ? zepdb_unpack_db("T:\\out\\source.cpk", path.c_str(), "srv", nullptr, 0)
                   : zepdb_load_db("T:\\out\\source.dmp", path.c_str(), "srv", nullptr, 0, 0);
    EXPECT_EQ(r, 0) << step << ctrl_c;
    EXPECT_FALSE(fs::exists(uhost(name))) << step << ctrl_c << all();
    EXPECT_FALSE(product_exists(name)) << step << ctrl_c;
    std::string note = std::string(unpack ? "1:Database unpack" : "1:Database load") + " canceled.  Cleaning up.\n";
    EXPECT_EQ(has_message(note), ctrl_c) << all();
  });
  // With nocreate nothing is made, and nothing is cleaned up after a failure.
  std::ofstream(host("out/broken.dmp"), std::ios::binary) << "not a dump\n";
  clear();
  // The last argument is nocreate, and the target is the existing source. Here the cleanup must
  // not run, because it would remove a database this call did not make; the rows are compared too.
  EXPECT_EQ(zepdb_load_db("T:\\out\\broken.dmp", unc("source").c_str(), "srv", nullptr, 0, 1), 0);
  EXPECT_TRUE(fs::exists(uhost("source/db/DBINFO")));
  EXPECT_TRUE(product_exists("source"));
  EXPECT_EQ(dump("source@srv"), rows);
}

}  // namespace

namespace {

TEST_F(OpsTest, CopyRefusals) {
  created("source");
  fs::create_directories(uhost("there"));
  fs::create_directories(host("dbs"));
  std::string src = unc("source");
  // Each case has one thing wrong with it. The path "there" exists but has no db inside, which
  // makes it fit as a destination that is taken and as a source that is no database.
  struct { std::string from; std::string to; std::string error; } cases[] = {
      {"", unc("x"), "3:A path is required for the source database.\n"},
      {src, "", "3:A path is required for the destination database.\n"},
      {src, unc("no\\x"), "3:Destination database parent directory does not exist: " + unc("no") + ".\n"},
      {src, unc("there"), "3:Destination database path already exists: " + unc("there") + ".\n"},
      {unc("absent"), unc("x"), "3:Source database path " + unc("absent") + " does not exist\n"},
      {src, "T:\\dbs\\x", "3:Path specified for destination database is not a UNC path: T:\\dbs\\x\n"},
      {unc("there"), unc("x"), "3:Database path " + unc("there") + "\\db does not exist\n"},
      {src, unc("x;drop"), "3:The name 'x;drop' is not a valid database name.\n"},
      {src, unc("\"q\""), "3:The name '\"q\"' is not a valid database name.\n"},
  };
  for (auto& c : cases) {
    clear();
    EXPECT_EQ(zepdb_copy_db(c.from.c_str(), c.to.c_str(), nullptr), 0) << c.error;
    EXPECT_EQ(all(), c.error);
  }
  // The source's identity must match this installation.
  struct { const char* key; const char* value; std::string error; } identity[] = {
      {"VERSION", "5.0", "3:Incompatible database version: 5.0\n  Expected version: 6.2\n"},
      {"PLATFORM", "SOLARIS", "3:Incompatible database platform: SOLARIS\n  Expected database platform: WINDOWS_NT\n"},
      {"DATABASE", "other", "3:Unrecognized database other, cannot copy\n"},
  };
  // Keeps the untouched DBINFO so that each identity case can start from it.
  std::string file = src + "\\db\\DBINFO", original = slurp(uhost("source/db/DBINFO"));
  for (auto& i : identity) {
    // Writes the key straight into the file. zepdb_info_set would not do, as it refuses to set
    // PLATFORM.
    ASSERT_EQ(zepdb_info_set_in_file(file.c_str(), i.key, i.value), 1);
    clear();
    EXPECT_EQ(zepdb_copy_db(src.c_str(), unc("x").c_str(), nullptr), 0);
    EXPECT_EQ(all(), i.error);
    // Without this the wrong VERSION would still be there in the PLATFORM case and would be
    // reported first.
    std::ofstream(uhost("source/db/DBINFO"), std::ios::binary) << original;
  }
  // The limit recorded in the source applies to the name of the copy: "ninechars" has nine
  // characters where 8.3 allows eight.
  std::ofstream(uhost("source/db/dbmode.inf")) << "FILELIMIT=8.3\nCASE=LOWER\n";
  clear();
  EXPECT_EQ(zepdb_copy_db(src.c_str(), unc("ninechars").c_str(), nullptr), 0);
  EXPECT_EQ(all(), "3:Destination database name ninechars does not conform to 8.3 file name format.\n");
  EXPECT_FALSE(fs::exists(uhost("x")));
  EXPECT_FALSE(fs::exists(uhost("ninechars")));
}

}  // namespace
