// Signed messages and the single sign-on check.
//
// -m (repeated until the input ends): key, message -> the signed message,
//    the hex text of the message, a dot and the hex text of its
//    HMAC-SHA256 under the key; only printable characters, so that the
//    caller's transform of it can be undone.
// -r (repeated): key, signed message as the caller keeps it (transformed),
//    the room for the message with its terminator -> the message.  A
//    signature that does not verify, or a message that does not fit, ends
//    the helper without an answer.
// -c: router port, text, validity window in milliseconds -> exit status 0
//    only when the text is a valid trusted-client token under the
//    installation's secret.
#include <time.h>

#include <cstdio>

#include "javahelper/jh_classes.h"
#include "javahelper/jh_crypto.h"
#include "javahelper/jh_frame.h"
#include "javahelper/jh_token.h"

namespace {

constexpr size_t kFieldMax = 4096;

// The caller reverses the signed message, then combines every byte with the
// byte at one third of its length unless that would give a control
// character.  For printable input each byte has one origin, found here.
std::string untransform(const std::string& t) {
  std::string r = t;
  if (!t.empty()) {
    unsigned char m = static_cast<unsigned char>(t[t.size() / 3]);
    for (char& c : r) {
      unsigned char x = static_cast<unsigned char>(c) ^ m;
      if (x >= 32) c = static_cast<char>(x);
    }
  }
  return std::string(r.rbegin(), r.rend());
}

bool sign(const std::string& key, const std::string& message, std::string& out) {
  out = jh_hex(message) + "." + jh_hex(jh_hmac(key, message));
  return out.size() <= JH_FRAME_MAX;
}

bool verify(const std::string& key, const std::string& kept, size_t max, std::string& message) {
  std::string signed_text = untransform(kept), mac;
  size_t dot = signed_text.rfind('.');
  return dot != std::string::npos && jh_unhex(signed_text.substr(0, dot), message) &&
         jh_unhex(signed_text.substr(dot + 1), mac) && jh_equal(mac, jh_hmac(key, message)) &&
         message.size() < max;
}

bool parse_count(const std::string& text, long long& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int sso_check(const std::string& home) {
  std::string port, text, window, secret, why;
  long long window_ms = 0;
  if (!jh_read_frame(0, port, kFieldMax) || !jh_read_frame(0, text, JH_FRAME_MAX) ||
      !jh_read_frame(0, window, kFieldMax) || !parse_count(window, window_ms))
    return 1;
  if (!jh_token_read_secret(jh_token_secret_path(home), secret, why)) {
    fprintf(stderr, "single sign-on: the installation's secret %s\n", why.c_str());
    return 1;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return jh_token_check(secret, text, now_ms, window_ms) == JhToken::valid ? 0 : 1;
}

}  // namespace

int jh_mac(const std::string& option, const std::string& home) {
  if (option == "-c") return sso_check(home);
  if (option != "-m" && option != "-r") return 1;
  std::string key, text, limit, out;
  while (jh_read_frame(0, key) && jh_read_frame(0, text)) {
    long long max = 0;
    bool ok = option == "-m" ? sign(key, text, out)
                             : jh_read_frame(0, limit, kFieldMax) && parse_count(limit, max) &&
                                   verify(key, text, static_cast<size_t>(max), out);
    if (!ok || !jh_write_frame(1, out)) return 1;
  }
  return 0;
}
