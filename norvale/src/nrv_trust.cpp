// nrv_ruserok: the trusted-hosts check over the hosts-equivalence file and
// the user's RHOSTS file.  A file is believed only when it is private (see
// nrv_userfile_open); lines are read whole, and an over-long one never
// grants.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_userfile.h"
#include "win32/w32_drive.h"

namespace {

constexpr size_t kLineMax = 64;
constexpr char kHostsEquiv[] = "C:\\ETC\\HOSTS.EQV";

enum class Verdict { none, allow, refuse };

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The local domain: the host name from its first "." on, without the dot.
std::string local_domain() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const char* dot = strchr(name, '.');
  return dot ? dot + 1 : "";
}

// A host token ending in "." names a host of the local domain.
std::string complete(std::string token, const std::string& domain) {
  if (!token.empty() && token.back() == '.') {
    token.pop_back();
    if (!domain.empty()) token += "." + domain;
  }
  return token;
}

struct Request {
  const char* host;
  const char* remote_user;
  const char* local_user;
  std::string domain;
};

// One line: a host token, then optional user tokens.
Verdict judge(const std::string& line, const Request& r) {
  std::vector<std::string> t;
  size_t i = 0;
  while ((i = line.find_first_not_of(" \t", i)) != std::string::npos) {
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string::npos) j = line.size();
    t.emplace_back(line, i, j - i);
    i = j;
  }
  if (t.empty()) return Verdict::none;
  const std::string& host = t[0];
  if (host[0] == '-')  // "-host" refuses that host
    return host.size() > 1 && same(complete(host.substr(1), r.domain), r.host) ? Verdict::refuse
                                                                               : Verdict::none;
  if (host != "+" && !same(complete(host, r.domain), r.host)) return Verdict::none;
  if (t.size() == 1)
    return strcasecmp(r.remote_user, r.local_user) == 0 ? Verdict::allow : Verdict::none;
  for (size_t k = 1; k < t.size(); k++) {
    const std::string& u = t[k];
    if (u[0] == '-') {
      if (same(u.substr(1), r.remote_user)) return Verdict::refuse;
    } else if (u == "+" || same(u, r.remote_user)) {
      return Verdict::allow;
    }
  }
  return Verdict::none;
}

// The first line that decides, or none; a file that is not private counts
// as missing.
Verdict scan(const std::string& host_path, const Request& r) {
  bool is_private = false;
  FILE* f = nrv_userfile_open(host_path, NRV_USERFILE_NO_WRITE, &is_private);
  if (!f) return Verdict::none;
  Verdict v = Verdict::none;
  std::string line;
  int got;
  while (is_private && v == Verdict::none && (got = nrv_userfile_line(f, line, kLineMax)) != 0)
    if (got == 1) v = judge(line, r);
  fclose(f);
  return v;
}

}  // namespace

int nrv_ruserok(const char* remote_host, int superuser, const char* remote_user,
                const char* local_user) {
  if (!remote_host || !remote_user || !local_user) return -1;
  Request r{remote_host, remote_user, local_user, local_domain()};
  std::string path;
  if (!superuser && w32_host_path(kHostsEquiv, path) && scan(path, r) == Verdict::allow) return 0;
  if (nrv_userfile_home("RHOSTS", path) && scan(path, r) == Verdict::allow) return 0;
  return -1;
}
