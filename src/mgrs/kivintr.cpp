// The engine's main program (see kivintr.h).
#include "mgrs/kivintr.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "acs/acs.h"
#include "acs/mod_acs.h"
#include "am/ama.h"
#include "cvm/cvm.h"
#include "bsm/bsm.h"
#include "am/ama_seams.h"
#include "crfc/kivrfc_posts.h"
#include "dbi/dbad_util.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/callback.h"
#include "kiv/ccall_lists.h"
#include "kiv/engsvc.h"
#include "kiv/interp.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/mod_rfc.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfcreq.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
#include "mgrs/mgrs.h"
#include "mgrs/mod_dbi.h"
#include "mgrs/svc_alias.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/Switch.h"
#include "platform/etc.h"
#include "util/mtx.h"
#include "win32/w32_drive.h"

namespace {

// Runs one interpreted function as a process: it sets up messages, memory and services, reads the
// switches, adopts a database if one is given, then calls the module and function named by the
// first two remaining arguments, passing the rest as strings. Services and request hooks are in
// place before the database is adopted, because that step already calls interpreted code. Failed
// steps go through fail, which ends the process with status 1; otherwise the function's result
// decides the exit status.
enum { SW_LIB = 1, SW_SLIB, SW_TRACE, SW_DB, SW_ESD };

constexpr char DBINFO_NAME[] = "DBINFO";
constexpr char DBPATH_KEY[] = "DBPATH";
constexpr char TEMP_NAME[] = "temp";
constexpr int TEMP_MODE = 0755;

// The object-model services of this engine: the attribute manager's and
// access control's entries are filled at start-up; the managers still
// missing leave theirs empty, and the operators report each as missing.
engsvc g_services{};

// Picks the push by which arguments are non-null, testing a2 first, so a2 must come with a1. It
// never returns, so callers may use what they have just tested.
[[noreturn]] void fail(int32_t id, const char* a1 = nullptr, const char* a2 = nullptr) {
  if (a2)
    EMI_PUSH(2, id, a1, a2);
  else if (a1)
    EMI_PUSH(2, id, a1);
  else
    EMI_PUSH(2, id);
  emi_flush(0);
  exit(1);
}

// TEMP for a database directory: "temp" beside it, created when missing.
// An existing one must be a real directory (not a link) that only its owner
// may write, since the engine writes its scratch files there.
std::string temp_for(const char* dbdir) {
  const char* parent = Path_RemoveNameLast(dbdir);
  std::string up = parent ? parent : "";
  const char* joined = parent ? Path_AddName(up.c_str(), TEMP_NAME) : nullptr;
  if (!joined) fail(KIVINTR_MSG_PATH, dbdir, TEMP_NAME);
  std::string temp = joined, host;
  if (!w32_host_path(temp.c_str(), host)) fail(KIVINTR_MSG_PATH, dbdir, TEMP_NAME);
  struct stat st;
  // lstat looks at a link itself, so a symbolic link fails the directory test below even when it
  // leads to a directory. After a create it runs again, so that the new directory goes through the
  // same checks.
  if (lstat(host.c_str(), &st) != 0) {
    if (!Path_Create(temp.c_str(), TEMP_MODE) || lstat(host.c_str(), &st) != 0)
      fail(KIVINTR_MSG_PATH, dbdir, TEMP_NAME);
  }
  // Write permission for group or others is refused: mode 0775 has the group bit 020 set and
  // fails, while TEMP_MODE 0755 has neither bit.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    fail(KIVINTR_MSG_PATH, dbdir, TEMP_NAME);
  return temp;
}

// The directory's info file, its fixed name found ignoring case.
std::string dbinfo_in(const char* dbdir) {
  const char* joined = Path_AddName(dbdir, DBINFO_NAME);
  if (!joined) fail(KIVINTR_MSG_PATH, dbdir, DBINFO_NAME);
  std::string file = joined;
  // The exact name is tried first; otherwise the first directory entry that matches when case is
  // ignored is taken. With no match the plain joined path is returned, and the caller's open is
  // left to report it.
  if (Path_IsThere(file.c_str())) return file;
  if (nrv_dir* d = nrv_opendir(dbdir)) {
    std::string found;
    while (nrv_dirent* e = nrv_readdir(d))
      if (strcasecmp(e->d_name, DBINFO_NAME) == 0) {
        found = e->d_name;
        break;
      }
    nrv_closedir(d);
    if (!found.empty())
      if (const char* p = Path_AddName(dbdir, found.c_str())) file = p;
  }
  return file;
}

// Step 12: TEMP, MSFILESOPEN, and the database path handed to repevent.
void adopt_database(mtxid pool, const char* dbdir) {
  std::string temp = temp_for(dbdir);
  Env_Set("TEMP", temp.c_str());
  if (!Env_Get("MSFILESOPEN")) Env_Set("MSFILESOPEN", "40");
  std::string file = dbinfo_in(dbdir);
  FILE* f = FileSys_Open(file.c_str(), "r");
  if (!f) fail(KIVINTR_MSG_DBINFO, file.c_str());
  const char* value = dbad_get_file_value(f, DBPATH_KEY);
  std::string path;
  // Worked out before fclose; path holds its own copy, so value is not needed once the file is
  // closed.
  bool ok = value && kivintr_db_path(value, path);
  fclose(f);
  if (!ok) fail(KIVINTR_MSG_DBPATH, file.c_str());
  // Its outcome is not the start-up's: what it pushed stays on the stack.
  interp_call_by_name(pool, BT_VOID, "repevent", "set_database", BT_STRING, path.c_str(), BT_VOID);
}

}  // namespace

int kivintr_nomem_retry() {
  static const mtx_retry_texts texts = {"Out of memory, re-trying...\n", "Re-trying...\n",
                                        "Aborting...\n"};
  return mtx_nomem_retry(texts);
}

// Makes the path end in "/db": "/x" becomes "/x/db", and "/x/db" stays as it is. A bare "/db" is
// only 3 long, so it becomes "/db/db". The limit counts the 3 added characters, and out is
// untouched when it is exceeded.
bool kivintr_db_path(const char* value, std::string& out) {
  size_t n = strlen(value);
  bool keep = n > 3 && strcmp(value + n - 3, "/db") == 0;
  if (n + (keep ? 0 : 3) > KIVINTR_DBPATH_MAX) return false;
  out = value;
  if (!keep) out += "/db";
  return true;
}

// A result that is not an integer gives 0. Of the integers, 3 gives 3, while 256 and -1 both give
// 255.
int kivintr_exit_status(const dval* result) {
  if (dval_get_basetype(result) != BT_INTEGER) return 0;
  // An exit status holds 0-255 only; anything else must not wrap to success.
  int32_t v = dval_get_ival(result);
  return v >= 0 && v <= 255 ? v : 255;
}

int kivintr_esd_socket(const char* text, int* sock) {
  size_t n = strlen(text);
  // Nine digits keep v within an int: the largest value is 999999999.
  if (n == 0 || n > 9) return 0;
  int v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
  }
  int type = 0;
  socklen_t len = sizeof type;
  // SO_TYPE can be read only from a socket, so this refuses a number that names no open descriptor
  // or one of another kind. The type itself is not looked at, and sock is left unset on failure.
  if (getsockopt(v, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return 0;
  *sock = v;
  return 1;
}

int kivintr_main(int argc, char** argv) {
  if (nrv_seteuid(nrv_geteuid()) != 0) fail(KIVINTR_MSG_SETEUID);
  etc_InitWinsock();
  nrv_signal(KIVINTR_SIGNAL_IGNORED, NRV_SIG_IGN);
  if (!unix_set_fd_limit(KIVINTR_FD_LIMIT))
    fail(KIVINTR_MSG_FDLIMIT, std::to_string(KIVINTR_FD_LIMIT).c_str());
  emi_flush(0);
  mtx_set_nomem_callback(kivintr_nomem_retry);

  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) fail(KIVINTR_MSG_FAILED);
  OSET* set = omgr_newset(pool);
  if (!set) fail(KIVINTR_MSG_FAILED);
  static const ccall_entry* const others[] = {mod_rfc_table, mod_dbi_table, mod_acs_table,
                                              nullptr};
  interp_start(set, ccall_modules_for(ccall_program::engine, others));
  // The fill calls share one table, completed before engsvc_set receives its address; it is
  // static, so that address stays good for the whole run.
  ama_fill_engsvc(&g_services);
  cvm_fill_engsvc(&g_services);
  bsm_fill_engsvc(&g_services);
  acs_fill_engsvc(&g_services);
  engsvc_set(&g_services);
  ama_set_acs(acs_ama_ops());
  crypt_install_signing();
  kivrfc_install_posts();

  const char* errtext = nullptr;
  // argc goes in by address, and the code below takes argv[1] and argv[2] as module and function,
  // so it relies on the switches having been removed from the arguments.
  if (!Switch_Parse(&argc, argv, 0, &errtext,                                  //
                    SW_LIB, "l", SWITCH_HAS_VALUE, nullptr,                    //
                    SW_SLIB, "ls", SWITCH_HAS_VALUE, nullptr,                  //
                    SW_TRACE, "t", 0, nullptr,                                 //
                    SW_DB, "d", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr,  //
                    SW_ESD, "esd", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr, -1))
    fail(KIVINTR_MSG_ARGS);
  std::string dbdir;
  bool have_db = false;
  int id = 0;
  const char* value = nullptr;
  for (int more = Switch_GetFirst(&id, &value); more; more = Switch_GetNext(&id, &value)) {
    switch (id) {
      case SW_LIB:
        if (!kivlib_add_aclib(value)) fail(KIVINTR_MSG_ARGS);
        break;
      case SW_SLIB:
        if (!kivlib_add_slib(value)) fail(KIVINTR_MSG_ARGS);
        break;
      case SW_TRACE:
        // The start-up trace follows the entry function.
        if (argc >= 3) exec_trace_request_startup((std::string(argv[1]) + ":" + argv[2]).c_str());
        break;
      case SW_ESD: {
        int sock = -1;
        if (!kivintr_esd_socket(value, &sock)) fail(KIVINTR_MSG_ARGS);
        Rfc_set_daemon_sock(sock);
        break;
      }
      case SW_DB:
        // Only remembered here: adopting the database calls interpreted code, which waits until
        // the privilege ceiling and the request hooks below are set.
        dbdir = value;
        have_db = true;
        break;
    }
  }

  // No request is served with more than the session's privilege: nothing
  // until the session logic names the role.
  Rfc_set_privilege_ceiling(0);
  Rfc_set_request_handler(mgrs_serve_request);
  Rfc_set_idle_callback(callback_run_queued);

  if (have_db) adopt_database(pool, dbdir.c_str());

  kivargs* args = interp_newargs(pool);
  if (!args) fail(KIVINTR_MSG_FAILED);
  if (argc < 3) fail(KIVINTR_MSG_ARGS);
  const char* module = argv[1];
  const char* func = argv[2];
  for (int i = 3; i < argc; i++)
    if (!interp_strarg(args, argv[i])) fail(KIVINTR_MSG_FAILED);

  dval result{};
  int ran = interp_call(pool, set, -1, module, func, args, 1, &result);
  // Comes before the test of ran, so the session is closed after a failed call too; fail would
  // exit without reaching it.
  dbs_close();
  if (!ran) fail(KIVINTR_MSG_FAILED);
  emi_flush(0);
  return kivintr_exit_status(&result);
}
