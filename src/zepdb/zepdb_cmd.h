// zepdb's command frame: the subcommand table, each subcommand's grammar
// and usage text, its handler, and the subcommands that only start another
// program.  zepdb_main is the whole program.
#pragma once

#include <string>
#include <vector>

// Subcommand ids (15 is not used).
enum {
  ZEPDB_CMD_BACKUP = 1,
  ZEPDB_CMD_CHECK = 2,
  ZEPDB_CMD_CLR_BINVALS = 3,
  ZEPDB_CMD_COPY = 4,
  ZEPDB_CMD_CREATE = 5,
  ZEPDB_CMD_DELETE = 6,
  ZEPDB_CMD_DROP = 7,
  ZEPDB_CMD_DUMP = 8,
  ZEPDB_CMD_INFO = 9,
  ZEPDB_CMD_LOAD = 10,
  ZEPDB_CMD_PACK = 11,
  ZEPDB_CMD_PROTECT = 12,
  ZEPDB_CMD_REFRESH = 13,
  ZEPDB_CMD_REPAIR = 14,
  ZEPDB_CMD_SHUTDOWN = 16,
  ZEPDB_CMD_UNPACK = 17,
  ZEPDB_CMD_UNPROTECT = 18,
  ZEPDB_CMD_UPDATE = 19,
  ZEPDB_CMD_UPGRADE = 20,
  ZEPDB_CMD_UPDATE_STATISTICS = 21,
  ZEPDB_CMD_SA_MDLINST = 22,
  ZEPDB_CMD_PREPARE = 23,
  ZEPDB_CMD_AUTH = 24,
};

constexpr size_t ZEPDB_LINE_MAX = 4097;  // characters of a joined or re-run command line
constexpr int ZEPDB_HOSTNAME_MAX = 64;

// The program: start-up, dispatch, exit status.
int zepdb_main(int argc, char** argv);

// The subcommand's id for the word (0 when unknown, or when it does not
// exist for the current product).
int zepdb_find_command(const char* word);
// The subcommand's usage text (nullptr for sa_mdlinst), and the general
// usage printed as standard-output messages.
const char* zepdb_usage_text(int id);
void zepdb_print_general_usage(void);

// Runs one subcommand's handler on the words after it: 1 success, 0
// failure (upgrade: the exit status to end with).
int zepdb_dispatch(int id, int count, const char* const* words);

// The words joined by single blanks: 1, or 0 after "Command (%s %s) is
// too long.\n" when they pass ZEPDB_LINE_MAX (nothing is run then).
int zepdb_join_words(int count, const char* const* words, std::string& joined);

// The subcommands that start another program.
int zepdb_upgrade(int count, const char* const* words);  // the exit status
int zepdb_sa_mdlinst(int count, const char* const* words);
int zepdb_shutdown_db(const char* path);
int zepdb_update_db(const char* path);
int zepdb_auth(const char* mode);  // "-d", "-e" or "-s"
int zepdb_server_url(const char* path, const char* value);
int zepdb_prepare_admin_change(const char* user, const char* domain,
                               const std::vector<const char*>& paths);

// The database product's server environment, set before a child program
// runs: 1 when it is set.  Until the server tools exist the environment is
// taken as it stands; tests put in their own.
typedef int (*zepdb_server_env_fn)(void);
void zepdb_set_server_env(zepdb_server_env_fn fn);
int zepdb_server_env(void);
