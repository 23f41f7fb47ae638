// Logons, tokens and impersonation of the Win32 stand-in.  LogonUser checks
// a password through PAM (service "zep_ess"); a token is the account's ids;
// impersonation makes the calling thread use the token's ids for file
// access (fsuid, fsgid and the supplementary groups, all per thread).
// Processes started as a token's user may start suspended: the child waits
// on a close-on-exec gate just before it runs the program.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t LOGON32_LOGON_INTERACTIVE = 2;
constexpr uint32_t LOGON32_PROVIDER_DEFAULT = 0;
constexpr uint32_t W32_ERROR_LOGON_FAILURE = 1326;
constexpr uint32_t W32_ERROR_NO_SUCH_DOMAIN = 1355;
#define W32_PAM_SERVICE "zep_ess"

struct W32Token {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string user;
  std::string domain;
};

// Checks user and password; returns a W32 error code (0 when they hold).
// The default asks PAM; tests put in their own.
typedef uint32_t (*w32_logon_backend_fn)(const char* user, const char* password);
void w32_logon_set_backend(w32_logon_backend_fn backend);  // null: PAM again
uint32_t w32_logon_pam(const char* user, const char* password);

// The domain must be empty, "." or this computer's name (case ignored), else
// 1355; a wrong password or an unknown user is 1326.  1 with a new token in
// *token (null: none is wanted), or 0 with the last error.
int LogonUser(const char* user, const char* domain, const char* password, uint32_t type,
              uint32_t provider, W32Token** token);
// The token of a local account without a password (the service's own use,
// tests); null with the last error 1326 when there is no such account.
W32Token* w32_token_for_user(const char* user);
void w32_close_token(W32Token* token);

// The calling thread accesses files as the token's user until RevertToSelf.
// 1, or 0 with the last error.
int ImpersonateLoggedOnUser(const W32Token* token);
int RevertToSelf();

// A started child.  gate is the write end of its start gate while it waits
// (-1 once resumed or when it was not started suspended).
struct W32Child {
  int pid = -1;
  int gate = -1;
};

// Starts a program (found by w32_find_program) with the vector and the
// environment (entries NAME=value, given as they stand) as the token's user
// (null: as this process), in a new session when a token is given.  in, out,
// err become the child's 0, 1, 2 (-1: /dev/null); nothing else is inherited.
// Suspended: the child runs the program only at w32_resume_child.  1, or 0
// with the last error (2 for a missing program).
int w32_start_child(const W32Token* token, const char* program,
                    const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    int in, int out, int err, bool suspended, W32Child* child);
// Lets a suspended child run the program; 1, or 0 when it was not waiting.
int w32_resume_child(W32Child* child);
// Ends a child that was never resumed (or any child) and reaps it.
void w32_kill_child(W32Child* child);
