// javaw: stands in for the Java runtime that the system starts under its
// installation home (<home>/jre/bin/javaw) with the product's helper
// classes.  Command line: -cp <class path> <class> <arguments>.  The class
// path is not used: the home is the directory two levels above the
// program's own.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "javahelper/jh_classes.h"

namespace {

std::string home_of_program() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  for (int i = 0; i < 3; i++) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    path.resize(slash);
  }
  return path.empty() ? "/" : path;
}

// The server class's answers: "<home>/etc/zep_server.answers" may give
// "protocol=", "keystore=" and "java.option.additional=" lines.
std::string server_answer(const std::string& home, const std::string& key,
                          const std::string& fallback) {
  std::ifstream f(home + "/etc/zep_server.answers");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return fallback;
}

int zep_server(const std::vector<std::string>& rest, const std::string& home) {
  std::string q = rest.empty() ? "" : rest[0];
  if (q == "getServerProtocol") {
    printf("%s\n", server_answer(home, "protocol", "http").c_str());
  } else if (q == "getLocalKeyStore") {
    printf("%s\n", server_answer(home, "keystore", home + "/etc/keystore").c_str());
  } else if (q == "getPreference" && rest.size() > 1) {
    printf("%s\n", server_answer(home, rest[1], "").c_str());
  } else {
    fprintf(stderr, "ZepServer: unknown query %s\n", q.c_str());
    return 1;
  }
  return 0;
}

// The web server: prints its user id and arguments, then serves until it is ended
// (at most an hour).
int web_server(const std::vector<std::string>& all) {
  printf("web server (uid %u):", unsigned(getuid()));
  for (const std::string& a : all) printf(" [%s]", a.c_str());
  printf("\n");
  fflush(stdout);
  for (int i = 0; i < 3600; i++) sleep(1);
  return 0;
}

// The remote manager of databases and servers: "-d <database>" shows the
// server URL kept for the database, "-t <url>" with it keeps a new one.
// The URLs live in "<home>/etc/server_urls" as "<database>=<url>" lines.
// It first prints its arguments, each in brackets, on one line.
int remote_manager(const std::vector<std::string>& rest, const std::string& home) {
  printf("DatabaseAndServerRemoteManager:");
  for (const std::string& a : rest) printf(" [%s]", a.c_str());
  printf("\n");
  std::string db, url;
  bool setting = false;
  for (size_t k = 0; k + 1 < rest.size(); k += 2) {
    if (rest[k] == "-d") db = rest[k + 1];
    else if (rest[k] == "-t") url = rest[k + 1], setting = true;
    else return 1;
  }
  if (db.empty() || db.find('\n') != std::string::npos || url.find('\n') != std::string::npos) {
    fprintf(stderr, "DatabaseAndServerRemoteManager: bad arguments\n");
    return 1;
  }
  const std::string file = home + "/etc/server_urls";
  std::vector<std::string> kept;
  std::string line, found;
  std::ifstream in(file);
  while (std::getline(in, line)) {
    if (line.compare(0, db.size() + 1, db + "=") == 0) found = line.substr(db.size() + 1);
    else kept.push_back(line);
  }
  if (!setting) {
    if (found.empty()) return 1;
    printf("%s\n", found.c_str());
    return 0;
  }
  kept.push_back(db + "=" + url);
  const std::string temp = file + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const std::string& k : kept) out << k << "\n";
    if (!out.flush()) return 1;
  }
  return rename(temp.c_str(), file.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv + 1, argv + argc);
  // Options before the class: -cp <path>, and -X... / -D... switches.
  size_t i = 0;
  bool have_cp = false;
  while (i < all.size() && !all[i].empty() && all[i][0] == '-') {
    if (all[i] == "-cp" && i + 1 < all.size()) {
      have_cp = true;
      i += 2;
    } else {
      i++;
    }
  }
  if (!have_cp || i >= all.size()) {
    fprintf(stderr, "Usage: javaw -cp <class path> <class> [args...]\n");
    return 1;
  }
  const std::string& cls = all[i];
  std::vector<std::string> rest(all.begin() + long(i) + 1, all.end());
  auto arg = [&](size_t k) { return k < rest.size() ? rest[k] : std::string(); };
  // KVNP and ZepRCFile get the verbose flag first, then the command.
  if (cls == "com.brannwick.cm.util.KVNP") return jh_kvnp(arg(1));
  if (cls == "com.brannwick.cm.util.ZepRCFile") return jh_rcfile(arg(1));
  if (cls == "com.brannwick.cm.util.MacUtilities") return jh_mac(arg(0), home_of_program());
  if (cls == "com.brannwick.cm.server.ZepServer") return zep_server(rest, home_of_program());
  if (cls == "com.brannwick.cm.httpserver.DatabaseAndServerRemoteManager")
    return remote_manager(rest, home_of_program());
  if (cls == "org.mortbay.jetty.Server") return web_server(all);
  fprintf(stderr, "Error: Could not find or load main class %s\n", cls.c_str());
  return 1;
}
