// The NETRC file: login names and passwords per host from the user's home
// directory, and the token reader it shares with other readers of such files.
#include "norvale/src/nrv_netrc.h"

#include <strings.h>

#include <cstdio>

#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_userfile.h"

namespace {

bool is_word(const std::string& token, const char* word) {
  return strcasecmp(token.c_str(), word) == 0;
}

}  // namespace

int nrv_netrc_tokens(const std::string& host, std::vector<std::string>& tokens, bool* is_private) {
  tokens.clear();
  FILE* f = nrv_userfile_open(host, NRV_USERFILE_NO_READ, is_private);
  if (!f) return 0;
  std::string line;
  int got;
  while ((got = nrv_userfile_line(f, line, NRV_NETRC_LINE_MAX)) == 1) {
    size_t i = 0;
    while (i < line.size()) {
      i = line.find_first_not_of(" \t", i);
      if (i == std::string::npos) break;
      size_t j = line.find_first_of(" \t", i);
      if (j == std::string::npos) j = line.size();
      tokens.emplace_back(line, i, j - i);
      i = j;
    }
  }
  fclose(f);
  if (got == 2) {
    tokens.clear();
    return 0;
  }
  return 1;
}

bool nrv_netrc_trusted(const std::vector<std::string>& tokens, bool is_private) {
  if (is_private) return true;
  for (const std::string& t : tokens)
    if (is_word(t, "password")) return false;
  return true;
}

void nrv_ReadNetrc(const char* host, const char** login, const char** password) {
  std::string path;
  std::vector<std::string> t;
  bool is_private = false;
  if (!nrv_userfile_home("NETRC", path) || !nrv_netrc_tokens(path, t, &is_private) ||
      !nrv_netrc_trusted(t, is_private))
    return;

  // A later applicable value overwrites an earlier one.
  bool applies = false;  // the current entry is for this host
  bool matched = false;  // a machine entry for this host came before
  const std::string* found_login = nullptr;
  const std::string* found_password = nullptr;
  for (size_t i = 0; i < t.size(); i++) {
    if (is_word(t[i], "machine")) {
      if (++i == t.size()) break;
      applies = host && strcasecmp(t[i].c_str(), host) == 0;
      matched = matched || applies;
    } else if (is_word(t[i], "default")) {
      applies = !matched;
    } else if (is_word(t[i], "login") || is_word(t[i], "password")) {
      bool is_login = is_word(t[i], "login");
      if (++i == t.size()) break;
      if (applies) (is_login ? found_login : found_password) = &t[i];
    }
  }

  // The texts handed out live in one buffer each, until the next call.
  thread_local std::string login_buf, password_buf;
  if (found_login && login) {
    login_buf = *found_login;
    *login = login_buf.c_str();
  }
  if (found_password && password) {
    password_buf = *found_password;
    *password = password_buf.c_str();
  }
}
