/*
 * Opens and closes the one database session of the process and keeps its state in S. dbs_init
 * handles file permissions and takes the case mode and file limit from the database directory;
 * dbs_open then reads the database name, connects, sets locking and isolation, and marks the
 * session open as its last step. The permission cache has a state stored in the control table and
 * a separate mode held in memory. Progress, logging, process exit and some cache calls go through
 * hooks, which have a default wherever the caller gives none.
 */
#include "dbi/dbs_session.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbi/dbad_util.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_query.h"
#include "dbi/dbt_transact.h"
#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "kiv/interp.h"
#include "kiv/engsvc.h"
#include "kiv/entrypoints.h"
#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "util/kiv_assert.h"

namespace {

constexpr const char kProduct[] = "Kelvor Ostrand Marlune";
// Indexed by isolation level; dbs_set_iso_level checks the range 0 to 3 before using it.
const char* const kIsolation[] = {"set isolation to dirty read", "set isolation to committed read",
                                  "set isolation to cursor stability", "set isolation to repeatable read"};

// path is held without a trailing "/db". iso changes only once the server has accepted the
// statement.
struct session {
  bool open = false;
  std::string path, dbname;
  int iso = 0;
  bool verbose = false;
  int case_mode = FILESYS_CASE_KEEP;
  int perm_mode = 0;
} S;

// A null text selects the call without arguments, and number is then ignored. Each call has a pool
// of its own; if none can be opened, the function is not called.
void call_void(const char* module, const char* function, const char* text, int number) {
  mtxid pool = MTX_OPEN("dbs_call");
  if (pool == MTXID_BAD) return;
  if (text)
    interp_call_by_name(pool, BT_VOID, module, function, BT_STRING, text, BT_INTEGER, number, BT_VOID);
  else
    interp_call_by_name(pool, BT_VOID, module, function, BT_VOID);
  mtx_close(pool);
}

void default_progress(const char* text, int percent) {
  call_void(EP_ENGINE_STARTUP, EP_ENG_INIT_PROCESS_UPDATE, text, percent);
}
void default_fatal() { call_void(EP_EISERR, EP_EISERR_HANDLER_FATAL, nullptr, 0); }
// Stands for kivio_log_message until that module is linked in: the line
// goes to standard output only.
void default_log(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}
void default_exit(int code) { exit(code); }
void attr_clear(int id, int table) { dbat_cache_clear(atid{id, table}); }
void bsite_clear(int bs) { dbbs_cache_clear(bs); }

dbs_hooks g_hooks;

// Gaps are filled with the defaults, not with the hooks set before, so a partial set replaces an
// earlier one entirely. Afterwards the members filled here can be called without a null test.
void fill_defaults(const dbs_hooks* h) {
  g_hooks = h ? *h : dbs_hooks{};
  if (!g_hooks.progress) g_hooks.progress = default_progress;
  if (!g_hooks.fatal) g_hooks.fatal = default_fatal;
  if (!g_hooks.log_message) g_hooks.log_message = default_log;
  if (!g_hooks.exit_process) g_hooks.exit_process = default_exit;
  if (!g_hooks.attr_cache_init) g_hooks.attr_cache_init = dbat_cache_init;
  if (!g_hooks.attr_cache_resize) g_hooks.attr_cache_resize = dbat_cache_resize;
  if (!g_hooks.attr_cache_clear) g_hooks.attr_cache_clear = attr_clear;
  if (!g_hooks.bsite_cache_clear) g_hooks.bsite_cache_clear = bsite_clear;
}

// Fills the hooks during static initialization, so they work without dbs_set_hooks. It has to stay
// below g_hooks, as objects in one file are constructed in order of definition.
struct hooks_init {
  hooks_init() { fill_defaults(nullptr); }
} g_hooks_init;

void read_dbmode(const std::string& dir) {
  std::string file = dir + "/db/dbmode.inf";
  FILE* f = FileSys_Open(file.c_str(), "r");
  std::string limit;
  // Set back first, so that a mode from an earlier database does not carry over.
  S.case_mode = FILESYS_CASE_KEEP;
  if (!f) {
    if (S.verbose) {
      EMI_PUSH(2, 14520, file);
      printf("Case mode is PRESERVED, and File limit is No Limit.\n");
      fflush(stdout);
    }
  } else {
    // The environment variable switches off only the CASE entry; FILELIMIT is read in either case.
    if (!getenv("ZEPDB_NO_CASEMODE")) {
      const char* v = dbad_get_file_value(f, "CASE");
      if (v && strcasecmp(v, "LOWER") == 0) S.case_mode = FILESYS_CASE_LOWER;
    }
    const char* v = dbad_get_file_value(f, "FILELIMIT");
    if (v) limit.assign(v, strnlen(v, DBS_FILELIMIT_MAX));
    fclose(f);
    if (S.verbose) {
      printf("Case mode is '%s', and File limit is '%s'\n", S.case_mode == FILESYS_CASE_LOWER ? "LOWER" : "OTHER",
             limit.c_str());
      fflush(stdout);
    }
  }
  // File and path functions must work with the same case mode, so both are told together.
  // FILELIMIT is set even when empty, which replaces a value inherited from the environment.
  FileSys_SetCaseMode(S.case_mode);
  Path_SetCaseMode(S.case_mode);
  Env_Set("FILELIMIT", limit.c_str());
}

// The first line of dorvanedb without trailing white space; pushes the
// message of the failing step.
bool read_dbname(const std::string& dir, std::string& name) {
  std::string file = dir + "/db/dorvanedb";
  FILE* f = FileSys_Open(file.c_str(), "r");
  if (!f) {
    EMI_PUSH(2, 14503, file);
    return false;
  }
  // fgets takes at most DBS_DBNAME_MAX characters, so a longer first line is cut there.
  char line[DBS_DBNAME_MAX + 1];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) {
    EMI_PUSH(2, 14504, file);
    return false;
  }
  // Also drops the newline that fgets keeps: "kdb" followed by two blanks and a newline gives
  // "kdb". A line of white space only ends as an empty name and fails below.
  size_t n = strlen(line);
  while (n && isspace(static_cast<unsigned char>(line[n - 1]))) n--;
  name.assign(line, n);
  if (name.empty()) {
    EMI_PUSH(2, 14502, file);
    return false;
  }
  return true;
}

// Every nonzero sqlcode counts as failure here, positive ones included.
bool run(const char* text, const char* function) {
  dv_exec_immediate(text);
  if (dv_sqlca.sqlcode == 0) return true;
  dbad_sqlerr(function);
  return false;
}

}  // namespace

void dbs_set_hooks(const dbs_hooks* hooks) { fill_defaults(hooks); }
const dbs_hooks& dbs_get_hooks() { return g_hooks; }

int dbs_init(const char* path) {
  const char* parent = Path_RemoveNameLast(path ? path : "");
  std::string dir = parent ? parent : "";
  const engsvc* svc = engsvc_get();
  // Without the service or its check function the permission step is skipped.
  if (svc && svc->dbfperm_check && !svc->dbfperm_check(dir.c_str())) {
    g_hooks.progress(EP_PROGRESS_FIX_PERMISSIONS, EP_PROGRESS_FIX_PERMISSIONS_PCT);
    if (!svc->dbfperm_secure_dir || !svc->dbfperm_secure_dir(dir.c_str())) {
      printf("Cannot fix database file permissions.\n");
      fflush(stdout);
      g_hooks.exit_process(-1);
      // Reached when the exit hook returns instead of ending the process.
      return 0;
    }
    g_hooks.progress(EP_PROGRESS_INIT_DATABASE, EP_PROGRESS_INIT_DATABASE_PCT);
  }
  // Seeding with the process id gives processes running side by side different rand sequences.
  srand(static_cast<unsigned>(getpid()));
  // Must come before read_dbmode, which prints only when verbose is set.
  if (getenv("ZEPDB_VERBOSE")) S.verbose = true;
  read_dbmode(dir);
  return 1;
}

int dbs_verbose() { return S.verbose; }
int dbs_case_mode() { return S.case_mode; }

// Must not be called while a session is open. Each failure returns 0 with S.open still false, so
// opening can be tried again.
int dbs_open(const char* path) {
  KIV_ASSERT(!S.open);
  if (!g_hooks.attr_cache_init() || !dbcv_cache_init()) return 0;
  S.path = path ? path : "";
  // "/data/p1/db" becomes "/data/p1", since read_dbname adds "/db" itself. A path of just "/db" is
  // too short for the test and stays as it is.
  if (S.path.size() > 3 && S.path.compare(S.path.size() - 3, 3, "/db") == 0) S.path.resize(S.path.size() - 3);
  if (!read_dbname(S.path, S.dbname)) return 0;
  // Static, so that the registered address stays good after this function returns.
  static const dv_services services = {nullptr, nullptr};
  dv_register_services(&services);
  if (!Dvndbut_init_db(S.path.c_str())) {
    EMI_PUSH(2, 14521);
    return 0;
  }
  dv_open(S.dbname.c_str(), 0);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbs_open");
    return 0;
  }
  // A failure from here on leaves no connection behind.
  auto give_up = [] {
    dv_close();
    return 0;
  };
  // Makes statements wait for a lock held by another session instead of failing at once. Level 1
  // is committed read.
  if (!run("set lock mode to wait", "dbs_open") || !dbs_set_iso_level(1)) return give_up();
  // A database that yields no version is not accepted, and the connection is closed again.
  const char* version = dbu_get_dbversion();
  if (!version || !*version) return give_up();
  char line[1024];
  snprintf(line, sizeof line, "Opened %s Release %s db %s dbname %s.\n", kProduct, version, S.path.c_str(),
           S.dbname.c_str());
  g_hooks.log_message(line);
  if (getenv("ZEPDB_EXPLAIN")) {
    printf("SET EXPLAIN ON\n");
    fflush(stdout);
    if (!run("set explain on", "dbs_open")) return give_up();
  }
  if (getenv("ZEP_ENG_DEBUG")) dbad_set_trace(1);
  S.open = true;
  return 1;
}

// Closing without an open session succeeds. A transaction still running or in the middle of its
// commit is rolled back, with a different message for each case.
int dbs_close() {
  if (!S.open) return 1;
  if (dbt_committing()) {
    EMI_PUSH(2, 14508);
    dv_rollback();
  } else if (dbt_intransac()) {
    EMI_PUSH(2, 14509);
    dv_rollback();
  }
  // Cleared before dv_close, so the session counts as closed even if that fails and 0 is returned.
  // The path is kept and dbs_path still gives it.
  S.open = false;
  dbt_reset_state();
  dv_close();
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbs_close");
    return 0;
  }
  printf("Closed db %s.\n", S.path.c_str());
  fflush(stdout);
  return 1;
}

int dbs_is_open() { return S.open; }
const char* dbs_path() { return S.path.c_str(); }
const char* dbs_dbname() { return S.dbname.c_str(); }

int dbs_set_iso_level(int level) {
  if (level < 0 || level > 3) kiv_assert_fail("FALSE", __FILE__, __LINE__);
  if (!run(kIsolation[level], "dbs_set_iso_level")) return 0;
  S.iso = level;
  return 1;
}

int dbs_iso_level() { return S.iso; }

// Reads row 5 of control. Only the texts "1" and "3" give their own state; anything else, such as
// "7", gives 2, and so does an error.
int dbs_perm_cache_state() {
  if (!dbad_prepare_once("dbs_pcs_qid", "select info from control where id = ?", "dbs_perm_cache_state")) return 2;
  int id = 5, ind = 0;
  char info[DBU_CONTROL_INFO_MAX + 1] = "";
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(info, sizeof info, &ind)};
  dv_execute("dbs_pcs_qid", in, 1, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr("dbs_perm_cache_state");
    return 2;
  }
  if (dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0) {
    if (dbad_prepare_once("dbs_pcs_iid", "insert into control ( id , info ) values ( ? , ? )",
                          "dbs_perm_cache_state")) {
      dv_var ins[] = {dv_int(&id), dv_text("2")};
      dv_execute("dbs_pcs_iid", ins, 2, nullptr, 0);
      // A failed insert is only reported, as the answer is 2 with or without the stored row.
      if (dbad_failed()) dbad_sqlerr("dbs_perm_cache_state");
    }
    return 2;
  }
  if (strcmp(info, "1") == 0) return 1;
  if (strcmp(info, "3") == 0) return 3;
  return 2;
}

// States other than 1 and 3 are stored as "2". The update does not create the row;
// dbs_perm_cache_state is what enters it.
int dbs_set_perm_cache_state(int state) {
  DBT_ASSERT_INTRANSAC();
  if (!dbad_prepare_once("dbs_pcs_uid", "update control set info = ? where id = ?", "dbs_set_perm_cache_state"))
    return 0;
  int id = 5;
  const char* text = state == 1 ? "1" : state == 3 ? "3" : "2";
  dv_var in[] = {dv_text(text), dv_int(&id)};
  dv_execute("dbs_pcs_uid", in, 2, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr("dbs_set_perm_cache_state");
    return 0;
  }
  return 1;
}

// Turning the mode on empties the caches, turning it off resizes two of them, and a failed resize
// is an assertion failure. This does not touch the state stored in control.
void dbs_set_perm_cache_mode(int on) {
  if (on) {
    dbs_clear_caches();
  } else {
    if (!g_hooks.attr_cache_resize()) kiv_assert_fail("dbat_cache_resize()", __FILE__, __LINE__);
    if (!dbcv_cache_resize()) kiv_assert_fail("dbcv_cache_resize()", __FILE__, __LINE__);
  }
  S.perm_mode = on ? 1 : 0;
}

int dbs_perm_cache_mode() { return S.perm_mode; }

// The component-version cache is called directly and the other two through hooks, so replaced
// hooks also see the clearing done by dbs_set_perm_cache_mode.
void dbs_clear_caches() {
  dbcv_cache_clear(0);
  g_hooks.bsite_cache_clear(0);
  g_hooks.attr_cache_clear(0, 0);
}

// Forgets the state without rolling back or disconnecting, so an open session has to go through
// dbs_close first. The hooks stay as they were set.
void dbs_reset() {
  S = session{};
  dbt_reset_state();
  dbt_set_clock(nullptr);
  dbad_set_trace(0);
  dbcv_cache_reset();
  dbcv_reset();
  dbcv_query_reset();
  dbu_reset();
}
