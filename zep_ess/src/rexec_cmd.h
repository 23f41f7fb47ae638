// The commands of the remote-execution server, each giving the integer
// that answers it.  Start commands leave a suspended child in the
// connection's process record; the caller resumes it once the answer has
// reached the client.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rexec_host.h"
#include "rexec_proc.h"
#include "win32/w32_logon.h"

constexpr size_t REXEC_ARG_MAX = 8000;  // a start command's text and command line
constexpr size_t REXEC_PATH_BUF = 261;  // the home's bin directory with its NUL

// What a command sees of the server and of its connection.
struct RexecCmdCtx {
  RexecHost& host;
  std::string home;                    // Windows form
  const W32Token* admin_token;         // the administrator's logon
  int sock;                            // the client's socket
  std::string user;                    // the logon name
  const std::string* password;         // the logon's password or token
  const W32Token* user_token;          // null after a token logon
  std::unique_ptr<RexecProc>* proc;    // the connection's record
};

// The one DBINFO line reader: the value of the first line that begins with
// the key (the key with its "="), up to the line end (a CR before it is not
// part of it); the tail of an over-long line is skipped.  1 found, 0 not
// there, -1 the file cannot be read.
int rexec_dbinfo_value(const std::string& dir, const char* key, std::string& value);

int rexec_validate_db_dir(RexecHost& host, const std::string& dir);

// Whether a variable would change what a started program loads or runs;
// such "SetEnv:" entries are ignored.
bool rexec_env_is_guarded(std::string_view name);
int rexec_set_env(RexecCmdCtx& c, std::string_view arg);

// The engine's words: the database directory (word 3) and the two passed
// on (empty when missing).  0, 8 (no directory) or 10 (too long, a quote or
// control character, or a switch-like passed word).
struct RexecEngineWords {
  std::string dir, w4, w5;
};
int rexec_engine_words(std::string_view arg, RexecEngineWords& w);
// The engine's command line as text, and the vector it is started with.
std::string rexec_engine_cmdline(const std::string& home, const RexecEngineWords& w,
                                 const std::string& host);
std::vector<std::string> rexec_engine_argv(const std::string& home, const RexecEngineWords& w,
                                           const std::string& host);
// A name the web session may use as a directory.
bool rexec_web_user_ok(const std::string& user);

int rexec_start_engine(RexecCmdCtx& c, std::string_view arg);
int rexec_start_cmd(RexecCmdCtx& c, std::string_view arg);
int rexec_start_web_client(RexecCmdCtx& c, std::string_view arg);
