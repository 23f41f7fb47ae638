// Logons of the remote-execution server: the five forms in their order and
// the repeat guard in front of every operating-system logon.
#pragma once
#include <cstdint>
#include <string>

#include "rexec_host.h"
#include "win32/w32_logon.h"

// The time token: "ZTMK:<user>:<seconds>:<mac>" under the installation's
// trusted-client secret; valid for the logon name only, within 300 seconds
// of the server's clock.  Without a secret the form is off.
#define REXEC_TIME_TOKEN_PREFIX "ZTMK:"
constexpr int64_t REXEC_TIME_TOKEN_WINDOW_S = 300;
constexpr size_t REXEC_JAVA_TOKEN_MIN = 21;  // characters of a Java-checked token

std::string rexec_time_token_make(const std::string& secret, const std::string& user,
                                  int64_t seconds);
bool rexec_time_token_ok(const std::string& home, const std::string& user,
                         const std::string& password, int64_t now_s);
// The user a trusted-client token names ("" when it is not of that form).
std::string rexec_token_user(const std::string& token);

// The repeat guard's hash of a set of credentials.
uint32_t rexec_guard_hash(const char* domain, const char* user, const char* password);
// Operating-system logon behind the guard: the same failing credentials
// reach the system at most three times in a row.  1 with the token (when
// wanted), or 0 with the last error (5 when the guard refused).
int rexec_os_logon(RexecHost& host, const char* domain, const char* user, const char* password,
                   W32Token** token);
void rexec_guard_reset();  // for tests

enum class RexecLogonForm { none, time_token, trusted_client, java_token, os_logon };

// Tries the forms in order; an operating-system logon leaves its token in
// *token.
RexecLogonForm rexec_logon(RexecHost& host, const std::string& home, const std::string& domain,
                           const std::string& user_domains, const std::string& user,
                           const std::string& password, W32Token** token);
