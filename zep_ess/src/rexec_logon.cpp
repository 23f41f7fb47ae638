/*
 * Decides whether a name and password are accepted, and by which form. rexec_logon tries the token
 * forms first and rexec_os_logon last, with the given domain and then with each user domain until
 * one passes. Only that last form yields a W32Token. The repeat guard's count and hash are shared
 * by the whole process and are used under g_guard_lock.
 */
#include "rexec_logon.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "javahelper/jh_token.h"
#include "win32/w32_drive.h"
#include "win32/w32_error.h"

namespace {

// One guard for the whole process: administrator and client logons alike.
std::mutex g_guard_lock;
uint32_t g_count = 0;
uint32_t g_last_failed = 0;

}  // namespace

std::string rexec_time_token_make(const std::string& secret, const std::string& user,
                                  int64_t seconds) {
  return jh_token_make_as(REXEC_TIME_TOKEN_PREFIX, secret, user, seconds);
}

bool rexec_time_token_ok(const std::string& home, const std::string& user,
                         const std::string& password, int64_t now_s) {
  // Tested first, so an ordinary password does not cause the secret to be read.
  if (password.compare(0, strlen(REXEC_TIME_TOKEN_PREFIX), REXEC_TIME_TOKEN_PREFIX) != 0)
    return false;
  std::string secret, why, named, host_home;
  if (!w32_host_path(home.c_str(), host_home) ||
      !jh_token_read_secret(jh_token_secret_path(host_home), secret, why))
    return false;
  // The check works in milliseconds, so the window of 300 seconds is passed as 300000.
  JhToken r = jh_token_check_as(REXEC_TIME_TOKEN_PREFIX, secret, password, now_s * 1000,
                                REXEC_TIME_TOKEN_WINDOW_S * 1000, &named);
  explicit_bzero(secret.data(), secret.size());
  return r == JhToken::valid && named == user;
}

std::string rexec_token_user(const std::string& token) {
  const size_t n = strlen(JH_TOKEN_PREFIX);
  if (token.compare(0, n, JH_TOKEN_PREFIX) != 0) return "";
  // Searches from the end, so a user name may hold colons: after the prefix, "a:b:170:ff" gives
  // "a:b". A separator that falls inside the prefix gives "".
  size_t mac = token.rfind(':');
  size_t secs = mac == std::string::npos || mac <= n ? std::string::npos : token.rfind(':', mac - 1);
  if (secs == std::string::npos || secs < n) return "";
  return token.substr(n, secs - n);
}

uint32_t rexec_guard_hash(const char* domain, const char* user, const char* password) {
  uint32_t h = 0;
  const struct {
    const char* text;
    uint32_t mul;
  } parts[] = {{domain, 23}, {user, 31}, {password, 29}};
  // The hash runs on through the three parts. With no domain, user "ab" and password "c" it goes
  // 97, 97*31+98 = 3105, 3105*29+99 = 90144.
  for (const auto& p : parts)
    for (const char* c = p.text ? p.text : ""; *c; c++)
      h = h * p.mul + uint32_t(int32_t(static_cast<signed char>(*c)));
  return h;
}

void rexec_guard_reset() {
  std::lock_guard<std::mutex> lock(g_guard_lock);
  g_count = 0;
  g_last_failed = 0;
}

int rexec_os_logon(RexecHost& host, const char* domain, const char* user, const char* password,
                   W32Token** token) {
  if (token) *token = nullptr;
  if (!user) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t h = rexec_guard_hash(domain, user, password);
  std::lock_guard<std::mutex> lock(g_guard_lock);
  // The first failure stores the hash and sets the count to 0, the next two raise it to 1 and 2,
  // and the fourth try makes it 3 and is refused. Other credentials still get through.
  if (++g_count > 2 && h == g_last_failed) {
    SetLastError(W32_ERROR_ACCESS_DENIED);
    return 0;
  }
  if (LogonUser(user, domain ? domain : "", password ? password : "", LOGON32_LOGON_INTERACTIVE,
                LOGON32_PROVIDER_DEFAULT, token)) {
    g_count = 0;
    return 1;
  }
  // Saved because the debug call may change the last error, and put back before returning.
  uint32_t err = GetLastError();
  rexec_debugf(host, "LogonUser failed. Domain:%s USER:%s (%u)", domain ? domain : "", user, err);
  if (h != g_last_failed) {
    g_count = 0;
    g_last_failed = h;
  }
  SetLastError(err);
  return 0;
}

RexecLogonForm rexec_logon(RexecHost& host, const std::string& home, const std::string& domain,
                           const std::string& user_domains, const std::string& user,
                           const std::string& password, W32Token** token) {
  *token = nullptr;
  rexec_debugf(host, "user domains: %s", user_domains.c_str());
  if (rexec_time_token_ok(home, user, password, host.now_seconds()))
    return RexecLogonForm::time_token;
  if (password.compare(0, strlen(JH_TOKEN_PREFIX), JH_TOKEN_PREFIX) == 0 &&
      host.verify_trusted(user.c_str(), password.c_str()))
    return RexecLogonForm::trusted_client;
  // The Java helper checks the token itself; the user it names must be the
  // one logging on.
  if (password.size() >= REXEC_JAVA_TOKEN_MIN && rexec_token_user(password) == user) {
    bool passed = host.java_check(password.c_str());
    rexec_debugf(host, "MacUtilities %s", passed ? "passed" : "failed");
    if (passed) return RexecLogonForm::java_token;
  }
  if (rexec_os_logon(host, domain.c_str(), user.c_str(), password.c_str(), token))
    return RexecLogonForm::os_logon;
  // Each domain gives its own hash, so trying the next one is not taken for a repeat.
  std::istringstream words(user_domains);
  std::string d;
  while (words >> d) {
    rexec_debugf(host, "pszDomainName: %s", d.c_str());
    if (rexec_os_logon(host, d.c_str(), user.c_str(), password.c_str(), token))
      return RexecLogonForm::os_logon;
  }
  return RexecLogonForm::none;
}
