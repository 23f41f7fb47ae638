// The user's rc file of host passwords, "~/.zeprc": one line per host, the
// host name (lower case), a tab and the hex text of the password sealed
// under the key in "~/.zeprc.key" (made on first use).  Both files are the
// user's own and readable by nobody else; a file others may read is refused.
#include <openssl/crypto.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "javahelper/jh_classes.h"
#include "javahelper/jh_crypto.h"
#include "javahelper/jh_frame.h"

namespace {

constexpr size_t kMax = 1024;

std::string user_home() {
  const char* h = getenv("HOME");
  if (h && *h) return h;
  struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

// The file's content, empty when it does not exist yet.
bool read_or_empty(const std::string& path, std::string& content) {
  std::string why;
  content.clear();
  if (!exists(path)) return true;
  if (jh_read_private_file(path, content, why)) return true;
  fprintf(stderr, "%s %s\n", path.c_str(), why.c_str());
  return false;
}

bool load_key(const std::string& path, std::string& key) {
  std::string hex;
  if (!read_or_empty(path, hex)) return false;
  if (hex.empty()) {
    std::string fresh;
    if (!jh_random(JH_KEY_BYTES, fresh) || !jh_write_private_file(path, jh_hex(fresh) + "\n"))
      return false;
    key = fresh;
    return true;
  }
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  return jh_unhex(hex, key) && key.size() == JH_KEY_BYTES;
}

std::map<std::string, std::string> parse(const std::string& text) {
  std::map<std::string, std::string> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
    pos = end + 1;
  }
  return entries;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int jh_rcfile(const std::string& command) {
  std::string host, password, key, text;
  const std::string home = user_home();
  const std::string file = home + "/.zeprc", key_file = home + "/.zeprc.key";
  if (home.empty() || !jh_read_frame(0, host, kMax) || !jh_read_frame(0, password, kMax)) return 1;
  host = lower(host);
  bool ok = host.find_first_of("\t\n") == std::string::npos && load_key(key_file, key) &&
            read_or_empty(file, text);
  auto entries = parse(text);
  if (ok && command == "zeprc_write") {
    std::string sealed;
    ok = jh_seal(key, password, sealed);
    if (ok) {
      entries[host] = jh_hex(sealed);
      std::string out;
      for (const auto& [h, v] : entries) out += h + "\t" + v + "\n";
      ok = jh_write_private_file(file, out);
    }
  } else if (ok && command == "zeprc_read") {
    std::string sealed, plain;
    auto it = entries.find(host);
    ok = it != entries.end() && jh_unhex(it->second, sealed) && jh_open(key, sealed, plain) &&
         jh_write_frame(1, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
  } else {
    ok = false;
  }
  OPENSSL_cleanse(password.data(), password.size());
  OPENSSL_cleanse(key.data(), key.size());
  return ok ? 0 : 1;
}
