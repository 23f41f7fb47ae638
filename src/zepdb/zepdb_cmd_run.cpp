// The subcommands of zepdb that only start another program: upgrade and
// sa_mdlinst (through the interpreter runner), shutdown (the runner too,
// behind the database's protection), update and auth (the schema update
// and authentication tools), the server URL of info (the Java remote
// manager class) and prepare_admin_user_change's loop over databases.
// Every child gets an argument vector: a word holding a blank or a quote
// stays one argument; the command line built beside it is for traces only.
#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/platform_errno.h"
#include "platform/prod.h"
#include "zepdb/dvndb.h"
#include "zepdb/zepdb_cmd.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_workers.h"

namespace {

// The default hook changes nothing and reports success, so children inherit the environment as it
// stands until zepdb_set_server_env installs another.
int keep_environment() { return 1; }
zepdb_server_env_fn g_server_env = keep_environment;

using Argv = std::vector<std::string>;

// <directory>\<name>, or "" when it cannot be formed.
std::string in_dir(const char* directory, const char* name) {
  // Both a null directory and a join that fails end as "", so callers test only for an empty
  // string.
  const char* p = directory ? Path_AddName(directory, name) : nullptr;
  return p ? p : "";
}

std::string lib_path(const char* name) {
  const char* home = prod_GetHome();
  return in_dir(home ? in_dir(home, "lib").c_str() : nullptr, name);
}

// The runner's vector: zep_kvi, "-l" and each library, module, function
// and the one argument; empty when a path cannot be formed.
Argv kvi_argv(std::initializer_list<const char*> libs, const char* module, const char* function,
              const std::string& argument) {
  // For shutdown's three libraries the vector has ten elements: zep_kvi, three pairs of "-l" and a
  // path, then module, function and argument. An empty vector is the one failure signal, and
  // callers must test it before run, which reads the first element.
  Argv argv{in_dir(prod_GetBindir(), "zep_kvi")};
  if (argv[0].empty()) return {};
  for (const char* lib : libs) {
    std::string path = lib_path(lib);
    if (path.empty()) {
      Msg_Print(ZEPDB_ERROR, "Path_AddName(%s, %s) failed.\n", prod_GetHome(), lib);
      return {};
    }
    argv.insert(argv.end(), {"-l", path});
  }
  argv.insert(argv.end(), {module, function, argument});
  return argv;
}

// The line a run is traced with: each element quoted for a Windows
// command line.
std::string line_of(const Argv& argv) {
  // The result is for reading and measuring only; run takes the vector itself, so quoting here
  // never changes what the child receives.
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += Norvale_QuoteArg(a.c_str());
  }
  return line;
}

// Runs and waits: the child's exit code, or -1 when it could not run.
int run(const Argv& argv) {
  std::vector<const char*> v;
  // The pointers borrow from argv's strings, which must stay unchanged until the child has ended.
  // The closing null marks the end of the vector.
  for (const std::string& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  int status = 0;
  if (!norvale_Process_Run(v[0], v.data(), &status, 0)) return -1;
  // The low byte tells whether the child ended normally. A status of 0x0300 gives exit code 3,
  // while a nonzero low byte, as after a signal, gives 1. So 0 comes back only for a clean exit,
  // and -1 stays reserved for a child that did not run.
  return (status & 0xff) == 0 ? (status >> 8) & 0xff : 1;
}

bool server_env() {
  if (zepdb_server_env()) return true;
  Msg_Print(ZEPDB_ERROR, "Could not set Dorvane environment.");
  return false;
}

// update and auth: a tool of the dbutil directory with one argument.
int run_dbutil_tool(const char* program, const char* argument, const char* missing_format,
                    const char* path_for_message) {
  // The path message gets both the tool and the database path; a format with a single %s, as auth
  // has, simply ignores the second.
  std::string tool = in_dir(prod_GetDbutilDir(), program);
  if (tool.empty() || !Path_IsFile(tool.c_str())) {
    Msg_Print(ZEPDB_ERROR, missing_format, tool.c_str(), path_for_message);
    return 0;
  }
  // The buffer leaves room for the terminating null. The build also acts as a check: if it fails,
  // the tool is not started, although run would use the vector and not this line.
  char line[ZEPDB_LINE_MAX + 1];
  if (!Process_BuildCommand(line, sizeof line, nullptr, tool.c_str(), argument, nullptr)) {
    Msg_Print(ZEPDB_ERROR, "Could not build command to call %s\n", tool.c_str());
    Msg_Print(ZEPDB_TRACE, "process_create_command failed.\n");
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "About to execute command: %s\n", line);
  // The environment is set last before the run, since the child takes it over when it starts.
  if (!server_env()) return 0;
  return run({tool, argument}) == 0;
}

}  // namespace

// Null puts the default back, so g_server_env is never null and can be called without a test.
void zepdb_set_server_env(zepdb_server_env_fn fn) { g_server_env = fn ? fn : keep_environment; }
int zepdb_server_env(void) { return g_server_env(); }

int zepdb_join_words(int count, const char* const* words, std::string& joined) {
  joined.clear();
  for (int i = 0; i < count; i++) {
    // The separating blank counts towards the limit. With 4090 characters joined, a 6-character
    // word makes 4097 and fits; a 7-character word makes 4098 and is refused.
    size_t more = strlen(words[i]) + (i > 0 ? 1 : 0);
    if (joined.size() + more > ZEPDB_LINE_MAX) {
      Msg_Print(ZEPDB_ERROR, "Command (%s %s) is too long.\n", joined.c_str(), words[i]);
      return 0;
    }
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return 1;
}

// The result is an exit status, so 1 means failure here, and also follows the bare usage text. The
// other handlers in this group return 1 for success.
int zepdb_upgrade(int count, const char* const* words) {
  if (count == 0) {
    Msg_Print(ZEPDB_NOTE, "%s", zepdb_usage_text(ZEPDB_CMD_UPGRADE));
    return 1;
  }
  if (!zepdb_require_admin("Must be user %s to upgrade a database. \n")) return 1;
  std::string joined;
  if (!zepdb_join_words(count, words, joined)) return 1;
  // All the words travel as one argument, so start_upgrade receives a single string in which the
  // original word boundaries are plain blanks.
  Argv argv = kvi_argv({"termlib.a", "libAPIkv.a", "facelib.a", "upgrade.a"}, "upgrade",
                       "start_upgrade", joined);
  if (argv.empty() || !server_env() || interrupt_IsSet()) return 1;
  int code = run(argv);
  // A child that could not run (-1) becomes 1; otherwise its own code passes through, 0 included.
  return code < 0 ? 1 : code;
}

int zepdb_sa_mdlinst(int count, const char* const* words) {
  if (!zepdb_require_admin("Must be user %s to install model. \n")) return 0;
  std::string joined;
  if (!zepdb_join_words(count, words, joined)) return 0;
  Argv argv = kvi_argv({"sa_mdlinst.a", "zeplib.a", "wirelib.a", "libAPIkv.a"}, "sa_mdlinst",
                       "sa_mdl_install", joined);
  if (argv.empty() || interrupt_IsSet()) return 0;
  return run(argv) == 0;
}

int zepdb_shutdown_db(const char* path) {
  static const char kCanceled[] = "Database shutdown canceled.\n";
  if (!zepdb_require_admin("Must be CM Administrator to shutdown a database.\n")) return 0;
  if (zepdb_canceled(kCanceled)) return 0;
  if (!Path_IsThere(path)) {
    Msg_Print(ZEPDB_ERROR, "Database %s does not exist.\n", path);
    return 0;
  }
  char dbpath[1025];
  // The DBPATH stored in the database replaces the caller's path from here on: protection, the
  // child's argument and the closing messages all use it.
  if (!zepdb_info(path, ZEPDB_INFO_DBPATH, dbpath, sizeof dbpath)) {
    Msg_Print(ZEPDB_ERROR, "zepdb_info() failed.\n");
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "DBPATH=%s\n", dbpath);
  // Protection comes before the shutdown program and nothing below lifts it, so the database stays
  // protected after success, cancellation or a failed run. That is why the final note names
  // unprotect.
  if (!zepdb_protect_db(dbpath)) {
    Msg_Print(ZEPDB_ERROR, "Database protect failed for %s.\n", dbpath);
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "Database is protected.\n");
  if (zepdb_canceled(kCanceled)) return 0;
  Argv argv = kvi_argv({"wirelib.a", "steerlib.a", "libAPIkv.a"}, "rfc_shutdown", "Shutdown_db",
                       dbpath);
  if (argv.empty()) return 0;
  std::string line = line_of(argv);
  // The traced line's length limits the run too: above 4097 characters, quotes included, the child
  // is not started.
  if (line.size() > ZEPDB_LINE_MAX) {
    Msg_Print(ZEPDB_ERROR, "process_create_command failed.\n");
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "About to execute command: %s\n", line.c_str());
  if (zepdb_canceled(kCanceled)) return 0;
  // Any nonzero result counts as failure, both the child's own exit code and the -1 of a child
  // that never ran.
  if (run(argv) != 0) {
    Msg_Print(ZEPDB_ERROR, "Database shutdown failed.\nUsers may still be in the database.\n");
    return 0;
  }
  Msg_Print(ZEPDB_NOTE, "%s database %s is now inactive.\n", PROD_DEFAULT_NAME, dbpath);
  Msg_Print(ZEPDB_NOTE, "Use 'zepdb unprotect' to make it usable again.\n");
  return 1;
}

int zepdb_update_db(const char* path) {
  return run_dbutil_tool(
      "zepdb_update.exe", path,
      "The file %s does not exist.  Cannot continue with the update of database %s.\n", path);
}

int zepdb_auth(const char* mode) {
  if (!zepdb_require_admin("Must be user %s to run this command. \n")) return 0;
  return run_dbutil_tool("zepdb_names_dvn.exe", mode, "The file %s does not exist.\n", "");
}

int zepdb_server_url(const char* path, const char* value) {
  // Only a call with a value needs the administrator; without one the child gets just "-d" and the
  // path, and "-t" is left out.
  if (value && !zepdb_require_admin("Must be user %s to run this command. \n")) return 0;
  const std::string home = prod_GetHome() ? prod_GetHome() : "";
  Argv argv{home + "/jre/bin/java", "-cp", home + "/etc;" + home + "/lib/zepjava.jar",
            "com.brannwick.cm.httpserver.DatabaseAndServerRemoteManager", "-d", path};
  if (value) argv.insert(argv.end(), {"-t", value});
  return run(argv) == 0;
}

int zepdb_prepare_admin_change(const char* user, const char* domain,
                               const std::vector<const char*>& paths) {
  // The databases are handled one at a time and the first failure ends the loop, so those before
  // it stay prepared. An empty list returns 1 with nothing done.
  for (const char* path : paths) {
    if (interrupt_IsSet()) return 0;
    if (!zepdb_require_admin("Must be CM Administrator to prepare to change the admin user.\n"))
      return 0;
    if (!Path_IsThere(path)) {
      Msg_Print(ZEPDB_ERROR, "Database %s does not exist.\n", path);
      return 0;
    }
    zepdb_shutdown_db(path);
    if (interrupt_IsSet() || !Dvndb_prepare_admin_change(path, user, domain)) return 0;
  }
  return 1;
}
