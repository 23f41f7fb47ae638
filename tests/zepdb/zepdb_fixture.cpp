/*
 * Prepares a scratch database server for the tests and runs the dump and load tools on it. new_db
 * creates an empty database, and make_fixture fills one with rows; both open the shared connection
 * and close it again, as count does. run starts a program in a child process, dump builds on it,
 * and load runs the loader's main function in a forked copy of the test. Results come back through
 * the exit status and files with fixed names under root_, so a later call overwrites the files of
 * an earlier one.
 */
#include "tests/zepdb/zepdb_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/message.h"
#include "platform/posts.h"
#include "platform/prodadm.h"
#include "zepdb/dvload.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The names go to consecutive control ids, so their order is part of the data: "member_status" is
// at offset 0, "platform" at 4 and "case_preserved_name" at 8. The count in the loop must match
// the array.
void set_builtin_rows() {
  const char* keys[] = {"member_status", "created_in", "local_to", "modifiable_in", "platform",
                        "completed_in", "crstatus", "automatic_task_key", "case_preserved_name"};
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(dbu_set_control(DBU_CTL_ACCKEY_DEFAULT + i, keys[i]));
}

// Opened only in the child that load forks; in the test process it stays -1.
int g_trace_fd = -1;
// Writes past the stdio buffers, so a statement is in the file as soon as it is traced. A
// statement containing a newline comes back from load as several entries. A failed write ends the
// child with status 9, which load returns.
void trace_to_file(const char* text) {
  std::string line = std::string(text) + "\n";
  if (write(g_trace_fd, line.data(), line.size()) < 0) _exit(9);
}

// Agrees to the update and leaves a line on stderr, by which a test can see in load's err text
// that the loader asked.
int schema_update_ok(const char*) {
  fputs("schema update in load mode\n", stderr);
  return 1;
}

}  // namespace

void ZepdbSandbox::SetUp() {
  DbuSandbox::SetUp();
  setenv("DORVANEDIR", dvdir_.c_str(), 1);
  setenv("DORVANESERVER", "srv", 1);
  std::ofstream(home_ + "/etc/dbschema.ver") << "0112\n";
  Msg_SetHandler(Msg_Default);
  dv_set_trace(nullptr);
}

// Posts are detached from the router before its process object goes, and the base, which set up
// the sandbox first, is taken down last.
void ZepdbSandbox::TearDown() {
  prodadm_FreeAdminUserInfo();
  Post_SetRouter(nullptr);
  router_.reset();
  DbuSandbox::TearDown();
}

// May be called again within a test: the resets drop the earlier connection state, and the
// assignment destroys the old router object after the new one is built. Posts are installed only
// once the router has printed its address. With a null user no account is saved, which makes a
// load through unpack fail.
void ZepdbSandbox::start_router(const char* user) {
  crfc_reset_for_tests();
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  router_ = std::make_unique<ChildLines>(
      std::vector<std::string>{ZEP_ROUTER_PROG, "-home", home_, "-loopback", "-seconds", "60"});
  ASSERT_FALSE(router_->after("address ").empty());
  kivrfc_reset();
  kivrfc_install_posts();
  if (user) {
    ASSERT_EQ(prodadm_SaveAdminUserInfo("", user, "s3cret-pw"), 1);
  }
}

// Needs a sandbox without these links, since create_symlink throws when one exists. There is no
// link for zepdb_table_dvn.exe, and the repair test in PackTest counts on its absence.
void ZepdbSandbox::install_tools() {
  namespace fs = std::filesystem;
  fs::create_directories(home_ + "/bin/util");
  fs::create_directories(home_ + "/bin/dbutil");
  struct { const char* program; const char* link; } tools[] = {
      {"/usr/bin/bsdtar", "util/bsdtar.exe"},
      {ZEP_ZIP_PROG, "util/zep_zip.exe"},
      {ZEP_UNZIP_PROG, "util/zep_unzip.exe"},
      {ZEP_DUMP_PROG, "dbutil/zepdb_dump_dvn.exe"},
      {ZEP_LOAD_PROG, "dbutil/zepdb_load_dvn.exe"},
      {ZEP_INDEX_PROG, "dbutil/zepdb_index_dvn.exe"},
      {ZEP_CLEAR_PROG, "dbutil/zepdb_clear_binvals.exe"},
  };
  for (auto& t : tools) fs::create_symlink(t.program, home_ + "/bin/" + t.link);
}

void ZepdbSandbox::new_db(const char* name, const char* version) {
  std::string create = std::string("create database ") + name + " with log";
  dv_exec_immediate(create.c_str());
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  // Ends the connection that created the database, so that dbu_open starts its own on the finished
  // one.
  dv_close();
  ASSERT_TRUE(dbu_open(name, 1, 0));
  // The id list ends with a zero. The tables must exist before the control values below can be
  // stored.
  for (const int* id = dbtbl_identify_all(); *id; id++) ASSERT_TRUE(dbtbl_create_by_id(*id));
  ASSERT_TRUE(dbu_set_dbversion(version));
  ASSERT_TRUE(dbu_set_dbpath("T:\\dbs\\new"));
  ASSERT_TRUE(dbu_set_schema_version("0112"));
  set_builtin_rows();
  ASSERT_TRUE(dbu_close());
}

// The rows hold values that are easily lost in a dump and reload: a newline and a backslash in a
// text, NULL beside an empty string, negative numbers and a name with a space. Order matters, as
// attribute 10002 must exist before its later updates.
void ZepdbSandbox::make_fixture() {
  new_db("zepdb@srv");
  ASSERT_TRUE(dbu_open(dbname_, 1, 0));
  ASSERT_TRUE(dbu_set_control(DBU_CTL_ACCKEY_EXTRA, "owner_team"));
  ASSERT_TRUE(dbu_set_control(DBU_CTL_CACHE_STATE, "cache 1"));
  const char* rows[] = {
      "insert into compver ( id , status , create_time , modify_time , owner , is_asm , is_model , "
      "subsystem , cvtype , name , version , release , is_product , ui_info , has_cvtype , has_model , "
      "has_super_type , acc_key_0 ) values ( 601 , '221' , 700000000 , 700000001 , 'ann' , 1 , 0 , "
      "'APP' , 'asm' , 'main' , '1.0' , 10001 , 1 , 'ui' , 108 , 101 , NULL , 3 )",
      "insert into compver ( id , status , create_time , modify_time , owner , is_asm , is_model , "
      "subsystem , cvtype , name , version , has_cvtype , has_model ) values ( 602 , '225' , 1 , 2 , "
      "'bob' , 0 , 0 , 'APP' , 'src' , 'a b.c' , '2' , 109 , 101 )",
      "insert into attrib ( id , name , modify_time , textval , binval , strval , intval , floatval , "
      "is_attr_of , has_attype ) values ( 10001 , 'note' , 5 , 'line one\nline\\two' , NULL , "
      "'line one' , NULL , 2.5 , 601 , 119 )",
      "insert into attrib ( id , name , modify_time , is_attr_of , has_attype , intval ) values ( 10002 "
      ", 'count' , 6 , 602 , 116 , -7 )",
      "update attrib set textval = '' where id = 10002",
      "insert into bsite ( id , tag , info , ui_info , is_bsite_of , has_bstype , has_next_bs ) values ( "
      "10001 , NULL , 'APP/src/a b.c' , NULL , 601 , 123 , -5 )",
      "insert into bind ( has_asm , has_bound_bs , has_child , has_parent , create_time , sync_time , "
      "wa_time ) values ( 601 , 10001 , 602 , 601 , 100 , 200 , 300 )",
      "insert into relate ( name , from_cv , to_cv , create_time ) values ( 'successor' , 601 , 602 , 9 )",
      "insert into release ( id , name ) values ( 10001 , 'R1' )",
      "insert into release ( id , name ) values ( 10002 , '' )",
      "insert into acckeys ( acc_key , attr_name , attr_value ) values ( 3 , 'platform' , 'linux' )",
  };
  for (const char* r : rows) ASSERT_TRUE(dbu_exec(r)) << r;
  // A binary value in its stored form: 4-byte length, then the bytes.
  const char bytes[] = {0, 0, 0, 3, 0, char(0xff), 0x10};
  // The size is the whole stored form, 4 length bytes plus 3 data bytes, making 7. The bytes are
  // bound as a parameter because a zero byte would end an SQL text.
  dv_blob b{const_cast<char*>(bytes), 7, 0};
  dv_var in[] = {dv_blobvar(&b)};
  dv_exec("update attrib set binval = ? where id = 10002", in, 1);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  ASSERT_TRUE(dbu_close());
}

// Returns the program's exit status, 127 if a file cannot be opened or the program not started, or
// 128 if a signal ended it. Using files instead of pipes lets the parent simply wait, whatever the
// amount of output. argv[0] must be a path, as execv does not search PATH.
int ZepdbSandbox::run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                      std::string* err) {
  std::string errfile = root_ + "/run.err";
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(127);
    dup2(i, 0), dup2(o, 1), dup2(e, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) *err = slurp(errfile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int ZepdbSandbox::load(const std::vector<std::string>& args, const std::string& dump, std::string* err,
                       std::vector<std::string>* statements) {
  std::string in = root_ + "/load.dmp", errfile = root_ + "/load.err", trace = root_ + "/load.trace";
  std::ofstream(in, std::ios::binary) << dump;
  // Empties the stdio buffers before the fork. Otherwise the child would inherit pending output
  // and its own fflush would print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    g_trace_fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || e < 0 || g_trace_fd < 0) _exit(127);
    dup2(i, 0), dup2(e, 2);
    // Drops the connection state inherited from the test process, so the loader opens its own.
    dbu_reset();
    dv_set_trace(trace_to_file);
    dvload_set_schema_update(schema_update_ok);
    std::vector<char*> argv = {const_cast<char*>("zepdb_load_dvn")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer.
    int rc = dvload_main(static_cast<int>(argv.size()) - 1, argv.data());
    fflush(nullptr);
    // Leaves without the exit handlers and static destructors copied from the test process.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) *err = slurp(errfile);
  if (statements) {
    statements->clear();
    std::istringstream s(slurp(trace));
    for (std::string line; std::getline(s, line);) statements->push_back(line);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ZepdbSandbox::dump(const char* name) {
  std::string out = root_ + "/out.dmp";
  std::string err;
  if (run({ZEP_DUMP_PROG, name}, "", out, &err) != 0) {
    // ASSERT needs a function returning void, so the failure is added by hand. It also fails a
    // test that compares two failed dumps, whose empty texts would be equal.
    ADD_FAILURE() << err;
    return "";
  }
  if (getenv("ZEP_TEST_DEBUG")) fprintf(stderr, "dump stderr: %s\n", err.c_str());
  return slurp(out);
}

long ZepdbSandbox::count(const char* name, const std::string& query) {
  // Gives -2 for a database that cannot be opened, so a missing database is not taken for an empty
  // table.
  if (!dbu_open(name, 0, 0)) return -2;
  long v = dbu_fetch_long_val(query.c_str());
  dbu_close();
  return v;
}
