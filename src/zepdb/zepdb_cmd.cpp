// zepdb's subcommands: the keyword table, each subcommand's option table,
// the handler skeleton (usage, parse, argument count, option checks, the
// interrupted flag, the worker) and the program's start-up and dispatch.
#include "zepdb/zepdb_cmd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "norvale/src/norvale.h"
#include "parser/parser.h"
#include "platform/Env.h"
#include "platform/OS.h"
#include "platform/Path.h"
#include "platform/dbutils.h"
#include "platform/etc.h"
#include "platform/platform_errno.h"
#include "platform/prod.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_workers.h"

namespace {

// The subcommand table in its matching order; auth and update_statistics
// exist for one product each.
const Parser_keyword kCommands[] = {
    {ZEPDB_CMD_AUTH, "auth au a"},
    {ZEPDB_CMD_BACKUP, "backup backu back bac ba b"},
    {ZEPDB_CMD_CHECK, "check chec che ch"},
    {ZEPDB_CMD_CLR_BINVALS,
     "clr_binvals clr_binval clr_binva clr_binv clr_bin clr_bi clr_b clr_ clr cl"},
    {ZEPDB_CMD_COPY, "copy cop co"},
    {ZEPDB_CMD_CREATE, "create creat crea cre cr"},
    {ZEPDB_CMD_DELETE, "delete"},
    {ZEPDB_CMD_DROP, "drop"},
    {ZEPDB_CMD_DUMP, "dump dum du"},
    {ZEPDB_CMD_INFO, "info inf in i"},
    {ZEPDB_CMD_LOAD, "load loa lo"},
    {ZEPDB_CMD_PACK, "pack pac pa"},
    {ZEPDB_CMD_PROTECT, "protect protec prote prot pro pr"},
    {ZEPDB_CMD_REFRESH, "refresh refres refre refr ref"},
    {ZEPDB_CMD_REPAIR, "repair repai repa rep re r"},
    {ZEPDB_CMD_SHUTDOWN, "shutdown"},
    {ZEPDB_CMD_UNPACK, "unpack unpac unpa"},
    {ZEPDB_CMD_UNPROTECT, "unprotect unprotec unprote unprot unpro unpr"},
    {ZEPDB_CMD_UPDATE, "update up"},
    {ZEPDB_CMD_UPGRADE, "upgrade"},
    {ZEPDB_CMD_UPDATE_STATISTICS, "update_statistics upds"},
    {ZEPDB_CMD_SA_MDLINST, "sa_mdlinst"},
    {ZEPDB_CMD_PREPARE, "prepare_admin_user_change prepare pauc"},
    {0, nullptr},
};

// Handed to the parser only together with an option table; without a table Parsed passes null, and
// words starting with these characters are plain arguments.
const char kDelimiters[] = "-/";

// In these tables a row holds an option's spellings, separated by spaces, and 1 when a value
// follows or 0 when it stands alone; a null row ends the table. The handlers ask for an option by
// its first spelling, so reordering the spellings of a row breaks the lookup.
const Parser_option kAuth[] = {{"database d", 0}, {"external e", 0}, {nullptr, 0}};
const Parser_option kBackup[] = {{"no_check", 0}, {"no_pack", 0}, {"to t", 1},
                                 {"outfile o", 1}, {"z", 1},      {nullptr, 0}};
const Parser_option kCheck[] = {{"database d", 0}, {"cm c", 0}, {nullptr, 0}};
const Parser_option kCopy[] = {{"space p", 1}, {"url", 1}, {nullptr, 0}};
const Parser_option kCreate[] = {
    {"filelimit f", 1}, {"server s", 1}, {"space p", 1}, {"empty e", 0}, {nullptr, 0}};
const Parser_option kDelete[] = {{"y", 0}, {nullptr, 0}};
const Parser_option kDrop[] = {{"server s", 1}, {"y", 0}, {nullptr, 0}};
const Parser_option kDump[] = {{"to t", 1}, {nullptr, 0}};
const Parser_option kInfo[] = {{"keyword k", 1}, {"value v", 1}, {nullptr, 0}};
const Parser_option kLoad[] = {{"to t", 1},        {"server s", 1},   {"space p", 1},
                               {"overwrite o", 0}, {"nocreate n", 0}, {"url", 1},
                               {nullptr, 0}};
// The same as kLoad plus the user option, whose value load_or_unpack() puts into the environment.
const Parser_option kLoadOracle[] = {{"to t", 1},      {"server s", 1},    {"space p", 1},
                                     {"user u", 1},    {"overwrite o", 0}, {"nocreate n", 0},
                                     {"url", 1},       {nullptr, 0}};
const Parser_option kPack[] = {{"to t", 1}, {"z", 1}, {nullptr, 0}};
// Here the short spellings come first, so prepare() asks for "u" and "d".
const Parser_option kPrepare[] = {{"u user", 1}, {"d domain", 1}, {nullptr, 0}};
const Parser_option kRepair[] = {
    {"repair_index i", 1}, {"repair_table t", 1}, {"y", 0}, {nullptr, 0}};
const Parser_option kUnpack[] = {{"to t", 1},        {"server s", 1}, {"space p", 1},
                                 {"overwrite o", 0}, {"url", 1},      {nullptr, 0}};
const Parser_option kUnpackOracle[] = {{"to t", 1},        {"server s", 1}, {"space p", 1},
                                       {"user u", 1},      {"overwrite o", 0},
                                       {"url", 1},         {nullptr, 0}};
const Parser_option kStatistics[] = {{"low l", 0}, {nullptr, 0}};

// One parse, freed on every path.
struct Parsed {
  // Starts as null so that the destructor has a defined value to pass on even if the parse stores
  // nothing.
  Parser_result* r = nullptr;
  int status = 0;
  Parsed(const Parser_option* table, int count, const char* const* words) {
    status = Parser_parse(table, table ? kDelimiters : nullptr, count, words, &r);
  }
  ~Parsed() { Parser_free(r); }
  // The result belongs to this object; a copy would free it a second time.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  // Null when the option was not given, which has() relies on. Handlers pass that null straight on
  // to the workers as "not set".
  const char* opt(const char* name) const { return Parser_get_option_value(name, r); }
  bool has(const char* name) const { return opt(name) != nullptr; }
  int args() const { return Parser_get_arg_count(r); }
  const char* arg(int n) const { return Parser_get_argument(n + 1, r); }  // from 0
};

// The full name is the first spelling in the table row: for "auth au a" strcspn stops at 4 and
// gives "auth". The static string keeps the text alive after the return, but the next call on the
// same thread overwrites it. An unknown id gives an empty string.
const char* command_name(int id) {
  for (const Parser_keyword* k = kCommands; k->names; k++) {
    if (k->id != id) continue;
    static thread_local std::string first;
    first.assign(k->names, strcspn(k->names, " "));
    return first.c_str();
  }
  return "";
}

// The result is always 0, so that a handler can end with "return usage(id)" and report failure in
// one step.
int usage(int id) {
  if (const char* text = zepdb_usage_text(id)) Msg_Print(ZEPDB_NOTE, "%s", text);
  return 0;
}

// The arguments a subcommand takes: exactly one, or two for copy, none for
// auth; prepare_admin_user_change takes any number.
int wanted_args(int id) {
  if (id == ZEPDB_CMD_COPY) return 2;
  if (id == ZEPDB_CMD_AUTH) return 0;
  return 1;
}

// Prints how many arguments were parsed, then the usage text, and passes on its 0.
int wrong_count(int id, int got) {
  if (id == ZEPDB_CMD_COPY)
    Msg_Print(ZEPDB_ERROR, "zepdb copy takes two arguments. %d arguments parsed.\n", got);
  else if (id == ZEPDB_CMD_AUTH)
    Msg_Print(ZEPDB_ERROR, "zepdb auth takes no argument. %d arguments parsed.\n", got);
  else
    Msg_Print(ZEPDB_ERROR, "zepdb %s takes one argument. %d arguments parsed.\n", command_name(id),
              got);
  return usage(id);
}

// The workers of these subcommands are not part of this program yet: the
// command is checked in full, then refused.
int not_available(int id) {
  // The result is 0; backup(), dump() and pack() drop it and add their own failure message.
  Msg_Print(ZEPDB_ERROR, "zepdb %s is not available in this installation.\n", command_name(id));
  return 0;
}

// "/z": a decimal level from 1 to 9, 6 when absent; 0 when out of range.
int compress_level(int id, const Parsed& p) {
  const char* z = p.opt("z");
  if (!z) return 6;
  char* end = nullptr;
  long level = strtol(z, &end, 10);
  // end == z catches text without digits and *end catches trailing text, so "x", "6x" and "10" are
  // all refused. A number too large for long comes back as its limit and fails the range test.
  if (end == z || *end || level < 1 || level > 9) {
    Msg_Print(ZEPDB_ERROR, "compress level should be in the range of 1 to 9.\n");
    usage(id);
    // 0 can mean failure because valid levels start at 1; callers only test for it, as the message
    // is already out.
    return 0;
  }
  return int(level);
}

bool is_stdout(const char* to) { return to && strcmp(to, "-") == 0; }

// Before copy, create, load and unpack: this host's name is read and a "_"
// in it is warned about; the subcommand goes on in every case.
void check_hostname() {
  // gethostname need not terminate a name it had to cut. The array is zeroed and one byte longer
  // than the size passed, so the last byte stays a terminator.
  char name[ZEPDB_HOSTNAME_MAX + 1] = {};
  if (gethostname(name, ZEPDB_HOSTNAME_MAX) != 0) {
    Msg_Print(ZEPDB_ERROR, "Error in gethostname (%d)\n", int(platform_errno));
    return;
  }
  if (strchr(name, '_'))
    Msg_Print(ZEPDB_WARNING, "current hostname %s containing '_' is not supported\n", name);
}

// When no absolute form can be made the path is used as given, so the result is never a null
// pointer.
std::string absolute(const char* path) {
  if (Path_IsAbsolute(path)) return path;
  const char* abs = Path_MakeAbsolute(path);
  return abs ? abs : path;
}

// The active database list: a new database is registered with its server
// URL; a removed one loses its registration.
void register_db(const char* path, const char* url) {
  static const char kFailed[] =
      "Failed to add the database to the active database list. Use the admin interface on the "
      "server to add this database to the active database list.\n";
  std::string abs = absolute(path);
  // An existing registration is left alone, even when a different url was given.
  if (dbutils_getServer(abs.c_str())) return;
  // Declared outside the block below because url may point into it until the dbutils_setServer
  // call.
  char fallback[DBUTILS_URL_MAX + 1];
  if (!url) {
    int got = dbutils_getDefaultServer(fallback, sizeof fallback);
    if (got != 0) {
      Msg_Print(ZEPDB_TRACE, "dbutils_getDefaultServer failed (%d)", got);
      Msg_Print(ZEPDB_WARNING, "%s", kFailed);
      return;
    }
    url = fallback;
  }
  // A failure here is only a warning: the database has already been made, and the command still
  // counts as successful.
  if (!dbutils_setServer(abs.c_str(), url)) Msg_Print(ZEPDB_WARNING, "%s", kFailed);
}

void unregister_db(const char* path) {
  std::string abs = absolute(path);
  // A database that was not registered is no error and gives no message.
  if (!dbutils_getServer(abs.c_str())) return;
  if (!dbutils_removeServer(abs.c_str()))
    Msg_Print(ZEPDB_WARNING,
              "Failed to remove the database from the active database list. Use the admin "
              "interface on the server to remove this database from the active database list.\n");
}

// The DBPATH value read before a removal, kept past the worker's calls.
std::string dbpath_before(const char* path) {
  const char* p = dbutils_getDbPath(path);
  return p ? p : "";
}

// A database may be listed under the path the user typed and under its DBPATH value. Both entries
// are removed, the second only when it names a different path; an empty dbpath means that there
// was no value.
void unregister_removed(const char* path, const std::string& dbpath) {
  unregister_db(path);
  if (!dbpath.empty() && !Path_IsIdentical(dbpath.c_str(), path)) unregister_db(dbpath.c_str());
}

int backup(const Parsed& p) {
  const int id = ZEPDB_CMD_BACKUP;
  if (p.has("no_check") && p.has("no_pack")) {
    Msg_Print(ZEPDB_WARNING,
              "The backup command will perform no actions since\nboth /no_pack and /no_check "
              "were specified.\n");
    // Having nothing to do is a success, so the program exits with 0 after the warning.
    return 1;
  }
  // With "-" as the target, standard output is reserved for the data, so messages have to be moved
  // before the next one is printed.
  if (is_stdout(p.opt("to"))) zepdb_route_stderr();
  if (const char* file = p.opt("outfile")) {
    if (!zepdb_route_file(file)) {
      Msg_Print(ZEPDB_ERROR, "Cannot redirect output to %s\n", file);
      return 0;
    }
  }
  if (!compress_level(id, p) || interrupt_IsSet()) return 0;
  not_available(id);
  Msg_Print(ZEPDB_ERROR, "The backup of database %s has failed.\n", p.arg(0));
  return 0;
}

int check(const Parsed& p) {
  // Each option keeps one check by switching the other off: database sets ZEP_NO_REF_CHECK and cm
  // sets ZEP_NO_DB_CHECK. Both together would switch off both, so that is answered with the usage
  // text.
  if (p.has("database") && p.has("cm")) return usage(ZEPDB_CMD_CHECK);
  if (p.has("database")) Env_Set("ZEP_NO_REF_CHECK", "TRUE");
  if (p.has("cm")) Env_Set("ZEP_NO_DB_CHECK", "TRUE");
  if (interrupt_IsSet()) return 0;
  return not_available(ZEPDB_CMD_CHECK);
}

int copy(const Parsed& p) {
  check_hostname();
  if (interrupt_IsSet()) return 0;
  if (!zepdb_copy_db(p.arg(0), p.arg(1), p.opt("space"))) {
    Msg_Print(ZEPDB_ERROR, "The copy of database %s to %s has failed.\n", p.arg(0), p.arg(1));
    return 0;
  }
  // Reached only after a successful copy. The destination is registered; the source keeps whatever
  // entry it has. Without a url option, register_db() looks up the default server.
  register_db(p.arg(1), p.opt("url"));
  return 1;
}

int create(const Parsed& p) {
  check_hostname();
  if (interrupt_IsSet()) return 0;
  // Options that were not given arrive as null. There is no register_db() call here, unlike in
  // copy, load and unpack.
  return zepdb_create_db(p.opt("server"), p.arg(0), p.opt("space"), p.opt("filelimit"),
                         p.has("empty") ? 1 : 0, 0);
}

int remove_db(int id, const Parsed& p) {
  if (interrupt_IsSet()) return 0;
  // Has to be read before the worker runs, because the database it is read from may be gone
  // afterwards. The list entries are removed only when the worker succeeds, so a failed removal
  // leaves them in place.
  std::string dbpath = dbpath_before(p.arg(0));
  int ok = id == ZEPDB_CMD_DELETE
               ? zepdb_delete_db(p.arg(0), p.has("y") ? 1 : 0)
               : zepdb_drop_db(p.arg(0), p.opt("server"), p.has("y") ? 1 : 0);
  if (ok) unregister_removed(p.arg(0), dbpath);
  return ok;
}

int dump(const Parsed& p) {
  if (is_stdout(p.opt("to"))) zepdb_route_stderr();
  if (interrupt_IsSet()) return 0;
  not_available(ZEPDB_CMD_DUMP);
  Msg_Print(ZEPDB_ERROR, "The dump of database %s has failed.\n", p.arg(0));
  return 0;
}

int info(const Parsed& p) {
  const char* keyword = p.opt("keyword");
  const char* value = p.opt("value");
  if (interrupt_IsSet()) return 0;
  // Tested before the general set case, so server_url goes to its own worker whether or not a
  // value is given. Otherwise a keyword with a value sets it, and anything else shows; a value
  // without a keyword is ignored.
  if (keyword && strcmp(keyword, "server_url") == 0) return zepdb_server_url(p.arg(0), value);
  if (keyword && value) return zepdb_info_set(p.arg(0), keyword, value);
  return zepdb_info_show(p.arg(0), keyword);
}

int pack(const Parsed& p) {
  const int id = ZEPDB_CMD_PACK;
  if (!compress_level(id, p)) return 0;
  if (is_stdout(p.opt("to"))) zepdb_route_stderr();
  if (interrupt_IsSet()) return 0;
  not_available(id);
  Msg_Print(ZEPDB_ERROR, "The pack of database %s has failed.\n", p.arg(0));
  return 0;
}

// protect, refresh and unprotect: the worker, and its note on success.
int protection(int id, const Parsed& p) {
  // run_body() sends three ids here, so the last branch stands for unprotect.
  if (interrupt_IsSet()) return 0;
  const char* path = p.arg(0);
  if (id == ZEPDB_CMD_PROTECT) {
    if (!zepdb_protect_db(path)) return 0;
    Msg_Print(ZEPDB_NOTE, "%s successfully protected\n", path);
  } else if (id == ZEPDB_CMD_REFRESH) {
    if (!zepdb_refresh_db(path)) return 0;
    Msg_Print(ZEPDB_NOTE, "%s successfully refreshed\n", path);
  } else {
    if (!zepdb_unprotect_db(path)) return 0;
    Msg_Print(ZEPDB_NOTE, "%s successfully unprotected\n", path);
  }
  return 1;
}

int repair(const Parsed& p) {
  const int id = ZEPDB_CMD_REPAIR;
  bool index = p.has("repair_index"), table = p.has("repair_table");
  // Exactly one of the two options is required. Both together print the error and the usage text,
  // neither prints the error alone.
  if (index && table) {
    Msg_Print(ZEPDB_ERROR,
              "zepdb repair cannot have both the repair_index and repair_table options "
              "specified.\nOnly one of these options is allowed.\n");
    return usage(id);
  }
  if (!index && !table) {
    Msg_Print(ZEPDB_ERROR,
              "zepdb repair command must have repair_index [i] or repair_table [t] specified.\n");
    return 0;
  }
  if (interrupt_IsSet()) return 0;
  return not_available(id);
}

// load and unpack: the file or the standard-input marker, the target and
// the worker; the new database joins the active database list.
int load_or_unpack(int id, const Parsed& p, const char* source) {
  const char* to = p.opt("to");
  // The target is an option in the table but required here, since the one plain argument is the
  // source file.
  if (!to) {
    Msg_Print(ZEPDB_ERROR, id == ZEPDB_CMD_LOAD
                               ? "zepdb load must have a database path specified.\n"
                               : "zepdb unpack must have a database path specified.\n");
    return usage(id);
  }
  // The name travels to the worker through the environment, so it must be set before the worker is
  // called. Only the Oracle tables know the user option, hence the product test first.
  if (zepdb_dbms_is(ZEPDB_DBMS_ORACLE) && p.has("user")) Env_Set("ZEP_ORA_USER", p.opt("user"));
  check_hostname();
  if (interrupt_IsSet()) return 0;
  int ok = id == ZEPDB_CMD_LOAD
               ? zepdb_load_db(source, to, p.opt("server"), p.opt("space"),
                               p.has("overwrite") ? 1 : 0, p.has("nocreate") ? 1 : 0)
               : zepdb_unpack_db(source, to, p.opt("server"), p.opt("space"),
                                 p.has("overwrite") ? 1 : 0);
  // Only a database that was really loaded or unpacked joins the list.
  if (ok) register_db(to, p.opt("url"));
  return ok;
}

const Parser_option* options_of(int id) {
  // Load and unpack accept the user option only for Oracle; for another product the plain table is
  // used. The answer depends on choose_dbms() having run.
  const bool oracle = zepdb_dbms_is(ZEPDB_DBMS_ORACLE);
  switch (id) {
    case ZEPDB_CMD_AUTH: return kAuth;
    case ZEPDB_CMD_BACKUP: return kBackup;
    case ZEPDB_CMD_CHECK: return kCheck;
    case ZEPDB_CMD_COPY: return kCopy;
    case ZEPDB_CMD_CREATE: return kCreate;
    case ZEPDB_CMD_DELETE: return kDelete;
    case ZEPDB_CMD_DROP: return kDrop;
    case ZEPDB_CMD_DUMP: return kDump;
    case ZEPDB_CMD_INFO: return kInfo;
    case ZEPDB_CMD_LOAD: return oracle ? kLoadOracle : kLoad;
    case ZEPDB_CMD_PACK: return kPack;
    case ZEPDB_CMD_PREPARE: return kPrepare;
    case ZEPDB_CMD_REPAIR: return kRepair;
    case ZEPDB_CMD_UNPACK: return oracle ? kUnpackOracle : kUnpack;
    case ZEPDB_CMD_UPDATE_STATISTICS: return kStatistics;
    // For protect, then, a path followed by -y counts as two arguments and is refused by the count
    // check.
    default: return nullptr;  // every word is an argument
  }
}

// The body of a subcommand after the skeleton's parse and count checks.
int run_body(int id, const Parsed& p, const char* source) {
  // Relies on run_handler() for a successful parse and, except with standard input, the right
  // number of arguments, so the bodies read p.arg(0) without asking. A result of 1 is success and
  // 0 failure.
  switch (id) {
    case ZEPDB_CMD_BACKUP: return backup(p);
    case ZEPDB_CMD_CHECK: return check(p);
    case ZEPDB_CMD_CLR_BINVALS:
      return interrupt_IsSet() ? 0 : not_available(id);
    case ZEPDB_CMD_COPY: return copy(p);
    case ZEPDB_CMD_CREATE: return create(p);
    case ZEPDB_CMD_DELETE:
    case ZEPDB_CMD_DROP: return remove_db(id, p);
    case ZEPDB_CMD_DUMP: return dump(p);
    case ZEPDB_CMD_INFO: return info(p);
    case ZEPDB_CMD_LOAD:
    case ZEPDB_CMD_UNPACK: return load_or_unpack(id, p, source);
    case ZEPDB_CMD_PACK: return pack(p);
    case ZEPDB_CMD_PROTECT:
    case ZEPDB_CMD_REFRESH:
    case ZEPDB_CMD_UNPROTECT: return protection(id, p);
    case ZEPDB_CMD_REPAIR: return repair(p);
    case ZEPDB_CMD_SHUTDOWN: return interrupt_IsSet() ? 0 : zepdb_shutdown_db(p.arg(0));
    case ZEPDB_CMD_UPDATE: return interrupt_IsSet() ? 0 : zepdb_update_db(p.arg(0));
    case ZEPDB_CMD_UPDATE_STATISTICS:
      return interrupt_IsSet() ? 0 : not_available(id);
    default: return 0;
  }
}

// The handler skeleton of every subcommand but upgrade, sa_mdlinst,
// prepare_admin_user_change and auth.
int run_handler(int id, int count, const char* const* words) {
  // backup started by the system account runs as the administrator, before
  // anything else (an administrator account that is the system account
  // itself runs it here).
  if (id == ZEPDB_CMD_BACKUP && OS_IsSystemAccount() && !zepdb_caller_is_admin()) {
    // words starts after the subcommand, so the program and subcommand names are put back in front
    // for the new run.
    std::vector<const char*> argv{"zepdb", "backup"};
    argv.insert(argv.end(), words, words + count);
    return zepdb_run_as_admin(int(argv.size()), argv.data());
  }
  // Must come before words[0] is read below.
  if (count == 0) return usage(id);
  // load or unpack from "-": the options follow it, the data comes from
  // standard input and every message goes to standard error.
  const char* source = nullptr;
  // The lone "-" is taken off before parsing, as it is also an option delimiter. For "load - -to
  // x", words then starts at -to and count drops from 3 to 2.
  bool from_stdin = (id == ZEPDB_CMD_LOAD || id == ZEPDB_CMD_UNPACK) && strcmp(words[0], "-") == 0;
  if (from_stdin) {
    zepdb_route_stderr();
    Env_Set("ZEP_STDIN", "TRUE");
    // The two workers are given different markers for standard input.
    source = id == ZEPDB_CMD_LOAD ? "stdin" : "-";
    words++, count--;
  }
  Parsed p(options_of(id), count, words);
  if (p.status != PARSER_OK) return usage(id);
  // The usual single argument is the file, and "-" has already taken its place, so the count is
  // checked only for the other form. Once checked, p.arg(0) is known to exist.
  if (!from_stdin) {
    if (p.args() != wanted_args(id)) return wrong_count(id, p.args());
    if (id == ZEPDB_CMD_LOAD || id == ZEPDB_CMD_UNPACK) source = p.arg(0);
  }
  return run_body(id, p, source);
}

// Kept apart from run_handler(), which prints the usage text when no words follow; auth without
// words is valid and asks for "-s".
int auth(int count, const char* const* words) {
  const int id = ZEPDB_CMD_AUTH;
  if (count > 1) return usage(id);
  Parsed p(kAuth, count, words);
  if (p.status != PARSER_OK) return usage(id);
  if (p.args() != 0) return wrong_count(id, p.args());
  if (p.has("database") && p.has("external")) {
    Msg_Print(ZEPDB_ERROR, "Bad options specified.\n");
    return 0;
  }
  if (interrupt_IsSet()) return 0;
  return zepdb_auth(p.has("database") ? "-d" : p.has("external") ? "-e" : "-s");
}

int prepare(int count, const char* const* words) {
  const int id = ZEPDB_CMD_PREPARE;
  // Comes first, so a caller who is not the administrator gets this refusal even for a command
  // with no words.
  if (!zepdb_require_admin("Must be user %s to prepare to change the admin user.\n")) return 0;
  if (count == 0) return usage(id);
  Parsed p(kPrepare, count, words);
  if (p.status != PARSER_OK) return usage(id);
  // Names only the first thing missing, in the order databases, user, domain. With one database
  // and a user but no domain, the message asks for "a domain".
  const char* missing = p.args() == 0 ? "at least one database"
                        : !p.has("u") ? "a user name"
                        : !p.has("d") ? "a domain"
                                      : nullptr;
  if (missing) {
    Msg_Print(ZEPDB_ERROR, "zepdb prepare_admin_user_change must have %s specified.\n", missing);
    return usage(id);
  }
  // Collects every plain argument as a database path. p outlives the worker call, so the pointers
  // stay usable there.
  std::vector<const char*> paths;
  for (int i = 0; i < p.args(); i++) paths.push_back(p.arg(i));
  return zepdb_prepare_admin_change(p.opt("u"), p.opt("d"), paths);
}

// The product from DEFAULT_DBMS, else the first line of lib\DEFAULT_DBMS,
// else "dorvane".
void choose_dbms() {
  const char* name = Env_Get("DEFAULT_DBMS");
  if (!name) name = prod_GetDefaultDbms();
  if (!name) name = ZEPDB_DBMS_DORVANE;
  // Cuts at the first line end, so "oracle\r\n" becomes "oracle"; a line end left in place would
  // spoil the comparisons of the product name.
  std::string first(name, strcspn(name, "\r\n"));
  zepdb_set_dbms(first.c_str());
}

// On a UNIX-family host the product's own program takes these subcommands;
// the program path, or "" when this host keeps the subcommand.  1 in
// *unknown when the product has no program.
std::string handoff_program(int id, const char* program, int count, const char* const* words,
                            bool* unknown) {
  *unknown = false;
  size_t n = strlen(program);
  // The length test guards program + n - 5 against pointing before the string. The comparison
  // looks at the ending, so /x/zepdb matches, while a program started as zepdb_dvn keeps all
  // subcommands itself.
  if (Env_GetOs() != 200 || n < 5 || strcmp(program + n - 5, "zepdb") != 0) return "";
  const bool oracle = zepdb_dbms_is(ZEPDB_DBMS_ORACLE);
  bool handed = false;
  switch (id) {
    case ZEPDB_CMD_UPGRADE: return "";
    case ZEPDB_CMD_COPY:
    case ZEPDB_CMD_DELETE:
    case ZEPDB_CMD_DROP:
    case ZEPDB_CMD_LOAD:
    case ZEPDB_CMD_UNPACK: handed = oracle; break;
    case ZEPDB_CMD_INFO: {
      // Parsed only to look at the keyword: server_url stays with this program, and everything
      // else, a failed parse included, is handed over. The same words are parsed again by
      // whichever program runs the subcommand.
      Parsed p(kInfo, count, words);
      const char* k = p.status == PARSER_OK ? p.opt("keyword") : nullptr;
      handed = !(k && strcmp(k, "server_url") == 0);
      break;
    }
    default: handed = true;
  }
  if (!handed) return "";
  // Tested only for subcommands that would be handed over, so those kept here do not depend on the
  // product being one of the two.
  if (!oracle && !zepdb_dbms_is(ZEPDB_DBMS_DORVANE)) {
    *unknown = true;
    return "";
  }
  const char* bin = prod_GetBindir();
  const char* path = bin ? Path_AddName(bin, oracle ? "zepdb_ora" : "zepdb_dvn") : nullptr;
  // When no path can be built the result is empty, which zepdb_main() takes as "run it here".
  return path ? path : "";
}

}  // namespace

// auth exists only for Oracle and update_statistics only for Dorvane; for another product they
// look like unknown words. Every result that is not positive becomes 0, the value zepdb_main()
// treats as unknown.
int zepdb_find_command(const char* word) {
  int id = Parser_find_keyword(word, kCommands);
  if (id == ZEPDB_CMD_AUTH && !zepdb_dbms_is(ZEPDB_DBMS_ORACLE)) return 0;
  if (id == ZEPDB_CMD_UPDATE_STATISTICS && !zepdb_dbms_is(ZEPDB_DBMS_DORVANE)) return 0;
  return id > 0 ? id : 0;
}

// The four named subcommands have their own rules for words and counts; the rest share
// run_handler(). The result is 1 for success, except for upgrade, whose result is an exit code.
int zepdb_dispatch(int id, int count, const char* const* words) {
  switch (id) {
    case ZEPDB_CMD_UPGRADE: return zepdb_upgrade(count, words);
    case ZEPDB_CMD_SA_MDLINST: return zepdb_sa_mdlinst(count, words);
    case ZEPDB_CMD_AUTH: return auth(count, words);
    case ZEPDB_CMD_PREPARE: return prepare(count, words);
    default: return run_handler(id, count, words);
  }
}

int zepdb_main(int argc, char** argv) {
  // Comes first because the steps below may already print messages.
  zepdb_route_default();
  if (!prod_Init()) {
    Msg_Print(ZEPDB_FATAL, "prod_Init() failed.  Check your path.\n");
    return 1;
  }
  const char* path = Env_Get("PATH");
  Msg_Print(ZEPDB_TRACE, "Path is %s\n", path ? path : "");
  Msg_Print(ZEPDB_TRACE, "Setting signal handler for SIGINT to 'Interrupt_dflt_handler'.\n");
  // Installed before any subcommand runs, since the handlers poll interrupt_IsSet() before
  // starting their workers.
  if (!interrupt_Install(interrupt_Handler)) {
    Msg_Print(ZEPDB_ERROR, "Could not set interrupt handler.\n");
    return 1;
  }
  etc_InitWinsock();
  // Must precede the lookup, the hand-over and the option tables, which all ask for the product.
  // The test of argc that follows keeps argv[1] within bounds and count from going negative.
  choose_dbms();
  if (argc < 2) {
    zepdb_print_general_usage();
    return 1;
  }
  const char* word = argv[1];
  const int count = argc - 2;
  const char* const* words = argv + 2;
  const int id = zepdb_find_command(word);
  if (id == 0) {
    Msg_Print(ZEPDB_ERROR, "zepdb:  unknown command:  %s\n\n", word);
    zepdb_print_general_usage();
    return 1;
  }
  bool unknown = false;
  std::string product = handoff_program(id, argv[0], count, words, &unknown);
  if (unknown) {
    Msg_Print(ZEPDB_ERROR, "Unkown database type: %s.\n", zepdb_dbms());
    return 1;
  }
  if (!product.empty()) {
    // The child gets the product program's path as its first word, then the original words
    // unchanged, subcommand included, and the closing null that an argument vector needs.
    std::vector<const char*> child{product.c_str()};
    child.insert(child.end(), argv + 1, argv + argc);
    child.push_back(nullptr);
    int status = 0;
    if (!norvale_Process_Run(product.c_str(), child.data(), &status, 0)) return 1;
    // The low byte is zero after a normal end and the next byte holds the exit code: 0x0300 gives
    // 3, while 0x0009 has a non-zero low byte and gives 1.
    return (status & 0xff) == 0 ? (status >> 8) & 0xff : 1;
  }
  int result = zepdb_dispatch(id, count, words);
  // upgrade already returns an exit code. The others return 1 for success, which must be turned
  // into exit code 0.
  if (id == ZEPDB_CMD_UPGRADE) return result;
  return result ? 0 : 1;
}
