/*
 * Makes and checks tokens that bind a user name and an issue time to a shared secret by an HMAC. A
 * check takes the token apart from its right end, recomputes the mac over the user and time text
 * as they stand, and looks at the age last. Making and checking both get the covered text from
 * mac_of, so a change there alters both. The secret handed around is the 32 raw bytes; the file
 * holds their hex text, which jh_token_read_secret converts.
 */
#include "javahelper/jh_token.h"

#include <cstring>

#include "javahelper/jh_crypto.h"

namespace {

constexpr size_t kSecretBytes = 32;
// Twelve digits keep the milliseconds below 10^15, so stoll and the product with 1000 in
// jh_token_check_as cannot overflow.
constexpr size_t kSecondsMax = 12;  // digits of an issue time

bool all_digits(const std::string& s) {
  if (s.empty() || s.size() > kSecondsMax) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string mac_of(const char* prefix, const std::string& secret, const std::string& user,
                   const std::string& secs) {
  std::string covered = strcmp(prefix, JH_TOKEN_PREFIX) == 0 ? "" : prefix;
  return jh_hmac(secret, covered + user + ":" + secs);
}

}  // namespace

std::string jh_token_secret_path(const std::string& home) {
  return home + "/etc/" JH_TOKEN_SECRET_FILE;
}

bool jh_token_make_secret(const std::string& path) {
  std::string bytes;
  return jh_random(kSecretBytes, bytes) && jh_write_private_file(path, jh_hex(bytes) + "\n");
}

bool jh_token_read_secret(const std::string& path, std::string& secret, std::string& why) {
  std::string text;
  if (!jh_read_private_file(path, text, why)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() != 2 * kSecretBytes || !jh_unhex(text, secret)) {
    why = "does not hold a secret";
    return false;
  }
  return true;
}

std::string jh_token_make(const std::string& secret, const std::string& user, int64_t seconds) {
  return jh_token_make_as(JH_TOKEN_PREFIX, secret, user, seconds);
}

std::string jh_token_make_as(const char* prefix, const std::string& secret,
                             const std::string& user, int64_t seconds) {
  std::string secs = std::to_string(seconds);
  return prefix + user + ":" + secs + ":" + jh_hex(mac_of(prefix, secret, user, secs));
}

JhToken jh_token_check(const std::string& secret, const std::string& token, int64_t now_ms,
                       int64_t window_ms, std::string* user) {
  return jh_token_check_as(JH_TOKEN_PREFIX, secret, token, now_ms, window_ms, user);
}

JhToken jh_token_check_as(const char* form, const std::string& secret, const std::string& token,
                          int64_t now_ms, int64_t window_ms, std::string* user) {
  const size_t prefix = strlen(form);
  if (secret.size() != kSecretBytes || token.compare(0, prefix, form) != 0)
    return JhToken::malformed;
  // The user may hold colons; the time and the mac are the last two fields.
  size_t mac_sep = token.rfind(':');
  if (mac_sep == std::string::npos || mac_sep < prefix) return JhToken::malformed;
  size_t time_sep = token.rfind(':', mac_sep - 1);
  if (time_sep == std::string::npos || time_sep < prefix + 1) return JhToken::malformed;
  // For "TrustedClient:a:b:7:<mac>" the prefix is 14 long, time_sep is 17 and mac_sep is 19, which
  // gives the name "a:b" and the seconds "7".
  std::string name = token.substr(prefix, time_sep - prefix);
  std::string secs = token.substr(time_sep + 1, mac_sep - time_sep - 1);
  std::string mac;
  if (!all_digits(secs) || !jh_unhex(token.substr(mac_sep + 1), mac) || mac.size() != 32)
    return JhToken::malformed;
  // The mac is compared before the age, so a wrong mac yields forged however old the token is.
  if (!jh_equal(mac, mac_of(form, secret, name, secs))) return JhToken::forged;
  int64_t issued_ms = std::stoll(secs) * 1000;
  int64_t age = now_ms - issued_ms;
  // Both ends are included: issued at 10 s with a window of 5000 ms, now_ms from 5000 to 15000
  // passes.
  if (window_ms < 0 || age > window_ms || -age > window_ms) return JhToken::expired;
  if (user) *user = name;
  return JhToken::valid;
}
