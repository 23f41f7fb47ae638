// 100,000 component versions with 300,000 attributes dumped by the dump
// writer and loaded by the dump loader into a new database, beside copying
// the same rows between two SQLite files with INSERT ... SELECT.  Five
// alternating pairs; prints each pair and the median ratio of the tools'
// time to the copy's.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "platform/Registry.h"
#include "platform/message.h"
#include "win32/w32_drive.h"
#include "zepdb/dvload.h"

namespace {

// Times a fork-and-pipe run of the dump and load programs against an in-process SQLite copy of the
// same source database. scratch prepares directories, environment and registry, and must come
// before fill_source, which makes the source that both sides read. Each pair then writes to
// targets named after its round, so no run meets rows from an earlier one. Both run functions
// return seconds, or -1 on failure, and main stops at the first failed pair. Set-up of the targets
// stays outside the timed spans.
constexpr int kCompvers = 100000;
constexpr int kAttribs = 3;  // per component version
constexpr int kPairs = 5;

// Set by scratch and read by the functions after it; g_dvdir lies inside g_root, so removing
// g_root clears the databases too.
std::string g_root, g_dvdir;

// Hands out three NUL-terminated strings packed one after another, 17 bytes with the last
// terminator. A buffer that is too small is left untouched and the needed size is returned; 0
// means the strings were copied.
int admin(char* buffer, int size) {
  static const char packed[] = "\0zep_admin\0bench";
  if (size < static_cast<int>(sizeof packed)) return sizeof packed;
  memcpy(buffer, packed, sizeof packed);
  return 0;
}

// Installed as the message handler so that messages don't mix with the printed results.
void quiet(const void*, int) {}

// Uses the process environment for the settings because the writer is a separate program started
// with execl and inherits them from there.
bool scratch() {
  char tmpl[] = "/tmp/zep_dlbench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  g_dvdir = g_root + "/home/dorvane";
  std::filesystem::create_directories(g_dvdir + "/srv");
  std::filesystem::create_directories(g_root + "/home/etc");
  std::filesystem::create_directories(g_root + "/registry");
  // The same schema version that new_db stamps into each database; change both together.
  std::ofstream(g_root + "/home/etc/dbschema.ver") << "0112\n";
  // Maps drive T to the scratch root, so that ZEP_HOME, given as T:\home, lands in the home
  // directory made above.
  setenv("W32_DRIVES", ("C=/;T=" + g_root).c_str(), 1);
  setenv("W32_REGISTRY", (g_root + "/registry").c_str(), 1);
  setenv("ZEP_HOME", "T:\\home", 1);
  setenv("DORVANEDIR", g_dvdir.c_str(), 1);
  setenv("DORVANESERVER", "srv", 1);
  w32_drive_reset();
  const char* key = "SOFTWARE\\DORVANE\\PEERBOOK\\srv";
  if (!Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr)) return false;
  if (!Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "HOST", REG_SZ, "localhost", 10)) return false;
  dvndbut_set_admin_source(admin);
  Msg_SetHandler(quiet);
  return true;
}

// Creates the database through the client, closes that connection and reopens the database through
// dbu_open to add the full set of tables and the version stamps. False on failure.
bool new_db(const std::string& name) {
  dv_reset();
  dv_setenv(("DORVANEDIR=" + g_dvdir).c_str());
  dv_setenv("DORVANESERVER=srv");
  dv_exec_immediate(("create database " + name + " with log").c_str());
  dv_close();
  if (!dbu_open(name.c_str(), 1, 1)) return false;
  for (const int* id = dbtbl_identify_all(); *id; id++)
    if (!dbtbl_create_by_id(*id)) return false;
  bool ok = dbu_set_dbversion("6.2") && dbu_set_schema_version("0112");
  // dbu_close stands first so that it runs even when a version stamp failed.
  return dbu_close() && ok;
}

bool fill_source() {
  if (!new_db("src@srv") || !dbu_open("src@srv", 1, 1)) return false;
  dv_begin();
  // Prepared once and executed for each row. The ids are given explicitly, which lets the
  // attributes below name their owner without reading an id back.
  dv_prepare("cv", "insert into compver ( id , status , create_time , modify_time , owner , is_asm , is_model , "
                   "subsystem , cvtype , name , version , has_cvtype , has_model ) values ( ? , '221' , ? , ? , "
                   "'owner' , 0 , 0 , 'APP' , 'src' , ? , '1' , 109 , 101 )");
  dv_prepare("at", "insert into attrib ( id , name , modify_time , textval , strval , intval , is_attr_of , "
                   "has_attype ) values ( ? , ? , ? , ? , ? , ? , ? , 118 )");
  // Stepped before use, so attribute ids run from 10001 to 310000, while component versions take
  // 1000 to 100999.
  int aid = 10000;
  for (int i = 0; i < kCompvers; ++i) {
    int id = 1000 + i, t = 700000000 + i;
    std::string name = "component_" + std::to_string(i) + ".c";
    dv_var cv[] = {dv_int(&id), dv_int(&t), dv_int(&t), dv_text(name.c_str())};
    dv_execute("cv", cv, 4, nullptr, 0);
    for (int a = 0; a < kAttribs; ++a) {
      ++aid;
      std::string an = "attr_" + std::to_string(a), text = "value of " + name + " number " + std::to_string(a);
      // The blob's size counts the terminating NUL, hence the + 1.
      dv_blob tb{text.data(), static_cast<int>(text.size() + 1), 0};
      dv_var at[] = {dv_int(&aid), dv_text(an.c_str()), dv_int(&t), dv_blobvar(&tb),
                     dv_text(text.c_str()), dv_int(&a), dv_int(&id)};
      dv_execute("at", at, 7, nullptr, 0);
    }
    if (dv_sqlca.sqlcode != 0) return false;
  }
  dv_commit();
  return dv_sqlca.sqlcode == 0 && dbu_close();
}

// The dump writer piped into the loader.
double run_tools(int round) {
  std::string target = "tools" + std::to_string(round) + "@srv";
  // The target is made before the clock starts, so only dumping and loading are timed.
  if (!new_db(target)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t writer = fork();
  if (writer == 0) {
    dup2(fds[1], 1);
    // The write end now lives on as descriptor 1, and the spare copies are closed before the exec.
    close(fds[0]), close(fds[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(ZEP_DUMP_PROG, ZEP_DUMP_PROG, "src@srv", static_cast<char*>(nullptr));
    // Reached only if execl failed; the nonzero status makes the parent report the run as failed.
    _exit(127);
  }
  pid_t loader = fork();
  if (loader == 0) {
    dup2(fds[0], 0);
    // The loader must drop its copy of the write end, or its read from the pipe would never reach
    // end of file.
    close(fds[0]), close(fds[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // The child inherits the parent's database state through fork and resets it before the loader
    // opens the target.
    dbu_reset();
    std::vector<char*> argv = {const_cast<char*>("zepdb_load_dvn"), target.data(), nullptr};
    // _exit skips the parent's inherited exit handlers and stdio buffers, which would otherwise
    // run or be flushed twice.
    _exit(dvload_main(2, argv.data()));
  }
  // The parent's write end has to go before the waits: while it stays open the loader sees no end
  // of input and waitpid would hang.
  close(fds[0]), close(fds[1]);
  int s1 = 0, s2 = 0;
  waitpid(writer, &s1, 0);
  waitpid(loader, &s2, 0);
  double t = seconds_since(t0);
  // Both children must exit normally with status 0; death by a signal counts as failure.
  bool ok = WIFEXITED(s1) && WEXITSTATUS(s1) == 0 && WIFEXITED(s2) && WEXITSTATUS(s2) == 0;
  return ok ? t : -1;
}

// The same rows copied between two SQLite files.
double run_copy(int round) {
  std::string src = g_dvdir + "/srv/src.sqlite3";
  std::string dst = g_dvdir + "/srv/copy" + std::to_string(round) + ".sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open(dst.c_str(), &db) != SQLITE_OK) return -1;
  std::string attach = "attach database '" + src + "' as src";
  bool ok = sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // The target gets the source's own table definitions.
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> ddl;
  ok = ok && sqlite3_prepare_v2(db, "select sql from src.sqlite_master where type = 'table' and name in "
                                    "('compver', 'attrib')", -1, &st, nullptr) == SQLITE_OK;
  while (ok && sqlite3_step(st) == SQLITE_ROW) ddl.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // The statements name no schema, so the tables are made in the new main database, not in the
  // attached src. Only tables are taken over, not separately created indexes.
  for (const std::string& d : ddl) ok = ok && sqlite3_exec(db, d.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  auto t0 = std::chrono::steady_clock::now();
  // A single transaction covers both tables, and the commit is inside the timed span.
  ok = ok && sqlite3_exec(db, "begin; insert into compver select * from src.compver; "
                              "insert into attrib select * from src.attrib; commit;",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
  double t = seconds_since(t0);
  sqlite3_close(db);
  // Two definitions must have been found; fewer means the source lacked compver or attrib.
  return ok && ddl.size() == 2 ? t : -1;
}

}  // namespace

int main() {
  if (!scratch() || !fill_source()) {
    fprintf(stderr, "dump_load_bench: set-up failed\n");
    return 1;
  }
  std::vector<double> ratios;
  for (int i = 0; i < kPairs; ++i) {
    // The order swaps every pair, so neither side always meets a warm machine.
    double copy, tools;
    if (i % 2 == 0) {
      copy = run_copy(i);
      tools = run_tools(i);
    } else {
      tools = run_tools(i);
      copy = run_copy(i);
    }
    // Zero is refused along with -1, which also keeps the division below defined.
    if (copy <= 0 || tools <= 0) {
      fprintf(stderr, "dump_load_bench: run %d failed\n", i);
      return 1;
    }
    ratios.push_back(tools / copy);
    printf("pair %d: dump and load %.3f s, INSERT ... SELECT %.3f s, ratio %.1f\n", i + 1, tools, copy, tools / copy);
  }
  // Once sorted, the median of five ratios is element 5 / 2 = 2, the third smallest.
  std::sort(ratios.begin(), ratios.end());
  printf("%d component versions, %d attributes: median ratio %.1f (goal: within 10)\n", kCompvers,
         kCompvers * kAttribs, ratios[kPairs / 2]);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
