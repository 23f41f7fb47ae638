// Trusted-client tokens: "TrustedClient:<user>:<seconds>:<mac>", where the
// seconds are the issue time (since 1970) and the mac is the hex text of
// HMAC-SHA256 over "<user>:<seconds>" under the installation's secret.  The
// secret is the hex text of 32 random bytes in an owner-only file in the
// installation's etc directory, made at set-up; there is no built-in one.
#pragma once
#include <cstdint>
#include <string>

#define JH_TOKEN_PREFIX "TrustedClient:"
#define JH_TOKEN_SECRET_FILE "trusted_client.key"

enum class JhToken { valid, malformed, forged, expired };

// <home>/etc/trusted_client.key
std::string jh_token_secret_path(const std::string& home);
// Makes a new secret file (an existing one is replaced).
bool jh_token_make_secret(const std::string& path);
// Reads the secret; false (with why) for a file others may use or a content
// that is not 64 hex digits.
bool jh_token_read_secret(const std::string& path, std::string& secret, std::string& why);

std::string jh_token_make(const std::string& secret, const std::string& user, int64_t seconds);
// The same form under another prefix (ending in ":"); its mac also covers
// the prefix, so a token of one form never passes as the other.
std::string jh_token_make_as(const char* prefix, const std::string& secret,
                             const std::string& user, int64_t seconds);
// Checks the token's form, its mac and that it was issued no more than
// window_ms before or after now_ms; *user receives the user of a valid one.
JhToken jh_token_check(const std::string& secret, const std::string& token, int64_t now_ms,
                       int64_t window_ms, std::string* user = nullptr);
JhToken jh_token_check_as(const char* prefix, const std::string& secret, const std::string& token,
                          int64_t now_ms, int64_t window_ms, std::string* user = nullptr);
